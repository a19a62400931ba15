// talvorn-list: every directory record that the archive reader yields, for
// each named file, as aligned text or as one JSON object per line; with
// --from, for every file a report run reads for a path list, with what the
// run counts (lister/list_collection.cpp).
//
// It uses only the reader's interface and its walker table, so each format
// the reader learns is listed with no change here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "archive/names.h"
#include "archive/walker_table.h"
#include "codec/side_test.h"
#include "lister/ask_catalogue.h"
#include "lister/list_collection.h"
#include "lister/listing.h"
#include "lister/test_run.h"
#include "platform/host_error.h"
#include "platform/host_path.h"

#ifndef TALVORN_VERSION
#define TALVORN_VERSION "unknown"
#endif

namespace {

// The usage text, its formats as the reader's walker table lists them.
std::string Usage() {
    std::string formats;
    for (const WalkerRow* row : WalkerTable) {
        if (!formats.empty()) formats += ", ";
        formats += row->Formats;
    }
    return "Usage: talvorn-list [--scan] [--central] [--json] ARCHIVE...\n"
           "       talvorn-list --from PATHLIST [--every-file] [--db FILE [--reread [ARCHIVE...]]]\n"
           "                    [--scan] [--json]\n"
           "       talvorn-list --db FILE [--json] --find NAME|GLOB | --dups | --changes [RUN]\n"
           "                    | --totals | --ls ARCHIVE\n"
           "       talvorn-list --test [--scan] [--strict] [--json] ARCHIVE...\n"
           "       talvorn-list --from PATHLIST --test [--every-file] [--db FILE [--retest]]\n"
           "                    [--scan] [--strict] [--json]\n"           "Lists every directory record of each archive (" +
           formats +
           ").\n"
           "Each ARCHIVE is a path, opened as typed; one that does not exist is looked\n"
           "up the DOS way (upper-cased, then case-insensitively).\n"
           "  --scan        also find archives inside other files (self-extracting programs)\n"
           "  --json        one JSON object per line per entry instead of aligned text\n"
           "  --central     read a ZIP whose end record vouches for it from its end, as\n"
           "                the report run does: its central records and end record only\n"
           "  --from PATHLIST  every file the report run reads for the path list, in its\n"
           "                order and read as it reads them, with what it counts in each,\n"
           "                in each directory (Talvorn.dat's lines) and in all\n"
           "  --every-file  with --from: every regular file of the listed directories\n"
           "  --test        decode every member's data and check it against its CRC: a\n"
           "                line per member that is not ok and one per archive (with\n"
           "                --json: each member record's \"Test\", a \"test\" record per\n"
           "                archive and one for the run)\n"
           "  --strict      with --test: a member that could not be tested counts (exit 6)\n"
           "  --retest      with --test and --db: test the archives tested before too\n"
           "  --db FILE     with --from: keep the records in the SQLite catalogue FILE,\n"
           "                reading only the archives that changed since its last run\n"
           "  --reread      with --db: read again every archive, or each one named\n"
           "  --find NAME   members whose name (or, with a / or \\, whole name) is NAME,\n"
           "                ignoring ASCII case; *, ? and [...] match as in a shell\n"
           "  --dups        members with the same CRC and size in more than one\n"
           "                archive, the most bytes to save first\n"
           "  --changes [RUN]  archives new, changed, moved, removed since RUN (by\n"
           "                default what the last run did) and those absent\n"
           "  --totals      each path-list line's figures and the total, from the last run\n"
           "  --ls ARCHIVE  an archive's members as the catalogue holds them\n"
           "  --version     show the version\n"
           "  --help        show this text\n"
           "Exit status: 0 all files listed, 1 usage error, 2 a file was no archive or\n"
           "could not be opened (with --from: a file could not be opened or read, a\n"
           "directory searched or the path list read), 3 the catalogue was refused and\n"
           "left as it was (or cannot be read, for a question), 4 its update failed\n"
           "and was undone, 5 (--test) a member's data or an archive are bad, 6 (--test\n"
           "--strict) none bad but a member not tested; 129, 130, 143 stopped by\n"
           "SIGHUP, SIGINT, SIGTERM (the catalogue as it was).\n";
}

// A usage error: its reason, then the usage text.
int UsageError(const std::string& reason) {
    std::fprintf(stderr, "talvorn-list: %s\n", reason.c_str());
    std::fputs(Usage().c_str(), stderr);
    return 1;
}

// Why a failed open or read leaves a file unlisted: a missing file in the
// lister's words, anything else as the run's notes say it.
const char* ErrnoReason(int err) {
    switch (err) {
        case ENOENT: return "no such file";
        case ENOTDIR: return "no such file (a part of its path is not a directory)";
        default: return HostErrorReason(err);
    }
}

// Opens a host path without waiting (a FIFO would hold a plain open until a
// writer came) and checks that it names a regular file that can be read.
// Returns nullptr when it does, else the reason; missing tells a path that
// does not exist.
const char* ProbeHostPath(const std::string& path, bool& missing) {
    missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return ErrnoReason(errno);
    }
    const char* reason = nullptr;
    struct stat st {};
    unsigned char probe = 0;
    if (fstat(fd, &st) != 0) {
        reason = ErrnoReason(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (pread(fd, &probe, 1, 0) < 0) {
        reason = ErrnoReason(errno);
    } else if (st.st_size == 0) {
        reason = "empty file, not an archive";
    }
    close(fd);
    return reason;
}

// The host path of a name from the command line: the name as typed when
// that exists, else the name looked up the DOS way. Returns nullptr, or why
// the file cannot be listed.
const char* FindArchive(const std::string& name, std::string& hostPath) {
    bool missing = false;
    hostPath = name;
    const char* reason = ProbeHostPath(hostPath, missing);
    if (!missing || name.size() > Text::Capacity()) return reason;
    const char* typedReason = reason;
    if (ResolveHostPath(UpperCaseText(Text(name)), hostPath) != 0) return typedReason;
    return ProbeHostPath(hostPath, missing);
}

// The reader takes names of at most 255 characters. A longer host path is
// reached from inside its directory, by its last component, which a host
// file name never makes longer than that; home is where to come back to.
const char* EnterDirectoryOf(std::string& hostPath, int home) {
    if (hostPath.size() <= Text::Capacity()) return nullptr;
    const std::size_t slash = hostPath.rfind('/');
    if (home < 0 || slash == std::string::npos || hostPath.size() - slash - 1 > Text::Capacity())
        return "name longer than 255 characters";
    // A failed change leaves the current directory where it was.
    if (chdir(slash == 0 ? "/" : hostPath.substr(0, slash).c_str()) != 0) return ErrnoReason(errno);
    hostPath.erase(0, slash + 1);
    return nullptr;
}

// Lists one named file; false when it is no archive or cannot be opened.
bool ListArchive(ArchiveWalk& walk, const std::string& name, ArchiveEntry& entry, int home) {
    static std::string hostPath;
    ListedFile listed;
    listed.Name = name;
    const char* error = FindArchive(name, hostPath);
    const bool moved = error == nullptr && hostPath.size() > Text::Capacity();
    if (error == nullptr) error = EnterDirectoryOf(hostPath, home);
    if (error == nullptr) {
        const Text archiveName(hostPath);
        listed.Type = DetectArchiveType(walk, archiveName);
        if (listed.Type == kTypeNoMemory) {
            error = "not enough memory";
        } else if (listed.Type == kTypeNone) {
            error = "not an archive of a known type";
        } else if (!OpenArchive(walk, archiveName, listed.Type)) {
            error = "cannot be opened";
        }
    }
    // The archive stays open by its descriptor; later names are relative to
    // where the lister was started.
    if (moved && fchdir(home) != 0 && error == nullptr) {
        CloseArchive(walk);
        error = "cannot come back to the current directory";
    }
    if (error != nullptr) {
        ListRefusal(listed, error);
        EndListing();
        std::fprintf(stderr, "talvorn-list: %s: %s\n", EscapedName(name).c_str(), error);
        return false;
    }
    ListFileHeader(listed, true);
    const ReaderWholeTexts& whole = WalkWholeTexts(walk);
    while (ReadNextEntry(walk, entry)) ListRecord(listed, entry, whole);
    CloseArchive(walk);
    return true;
}

// Why a file from the command line cannot be listed or tested: resolved
// into hostPath, or the reason. The test passes the host path to the reader
// whole, however long.
struct NamedFile {
    std::string Name;
    std::string HostPath;
    const char* Error = nullptr;
};

void SayRefusal(const NamedFile& n, ArchiveType type, const char* error) {
    ListedFile listed;
    listed.Name = n.Name;
    listed.Type = type;
    HideTestProgress();
    ListRefusal(listed, error);
    EndListing();
    std::fprintf(stderr, "talvorn-list: %s: %s\n", EscapedName(n.Name).c_str(), error);
}

// The JSON listing of an archive just tested: its records, each member's
// with its result, read again as the test read them.
void ListTestedRecords(ArchiveWalk& walk, ArchiveEntry& entry, const ListedFile& listed, const std::string& hostPath,
                       const ArchiveTest& t) {
    if (DetectArchiveType(walk, hostPath) != t.Type || !OpenArchive(walk, hostPath, t.Type)) return;
    const ReaderWholeTexts& whole = WalkWholeTexts(walk);
    std::size_t cursor = 0;
    for (std::uint64_t ordinal = 0; ReadNextEntry(walk, entry); ++ordinal)
        ListRecord(listed, entry, whole, TestOfRecord(t, ordinal, cursor));
    CloseArchive(walk);
}

// talvorn-list --test ARCHIVE...: the archives tested side by side, their
// results written in the order named.
int TestArchives(const std::vector<std::string>& names, bool strict) {
    std::vector<NamedFile> files(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        files[i].Name = names[i];
        files[i].Error = FindArchive(names[i], files[i].HostPath);
    }
    TestWorkspace own;
    const int testers = PlanSideTesters();
    // The text form names only the members that are not ok.
    const bool keepOk = ListJson;
    StartSideTesters(testers, TestWindow(testers, keepOk), keepOk);
    own.KeepOk = keepOk;
    StartTestProgress();
    ArchiveWalk walk;
    ArchiveEntry entry;
    TestTally run;
    bool allListed = true;
    std::size_t handed = 0;
    for (const NamedFile& n : files) {
        for (; handed < files.size() && SideTestRoom() > 0; ++handed)
            if (files[handed].Error == nullptr) HandToSideTesters(files[handed].HostPath);
        if (n.Error != nullptr) {
            SayRefusal(n, kTypeNone, n.Error);
            allListed = false;
            continue;
        }
        std::string_view tested;
        const ArchiveTest* t = TakeSideTested(own, tested);
        if (t == nullptr) break;
        const char* error = t->Type == kTypeNoMemory ? "not enough memory"
                            : t->Type == kTypeNone   ? "not an archive of a known type"
                            : !t->Opened             ? "cannot be opened"
                                                     : nullptr;
        if (error != nullptr) {
            SayRefusal(n, t->Type == kTypeNoMemory ? kTypeNone : t->Type, error);
            allListed = false;
            continue;
        }
        ListedFile listed;
        listed.Name = n.Name;
        listed.Type = t->Type;
        if (ListJson) ListTestedRecords(walk, entry, listed, n.HostPath, *t);
        ListTestedArchive(listed, *t, run);
    }
    StopSideTesters();
    HideTestProgress();
    ListTestRun(run);
    if (!EndListing()) {
        std::fprintf(stderr, "talvorn-list: cannot write the listing\n");
        return 2;
    }
    return TestExitCode(allListed ? 0 : 2, run, strict);
}

}  // namespace

int main(int argc, char** argv) {
    bool scan = false;
    bool central = false;
    bool from = false;
    CollectionListing collection;
    bool everyFile = false;
    bool db = false;
    bool test = false;
    bool strict = false;
    bool retest = false;
    bool reread = false;
    bool asked = false;
    CatalogueAsking asking;
    std::vector<std::string> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        } else if (options && arg == "--version") {
            std::fputs("talvorn-list " TALVORN_VERSION "\n", stdout);
            return 0;
        } else if (options && arg == "--json") {
            ListJson = true;
        } else if (options && arg == "--scan") {
            scan = true;
        } else if (options && arg == "--central") {
            central = true;
        } else if (options && arg == "--every-file") {
            everyFile = true;
        } else if (options && arg == "--test") {
            test = true;
        } else if (options && arg == "--strict") {
            strict = true;
        } else if (options && arg == "--retest") {
            retest = true;
        } else if (options && arg == "--reread") {
            reread = true;
        } else if (options && (arg == "--find" || arg == "--ls")) {
            if (i + 1 == argc) return UsageError(std::string(arg) + (arg == "--find" ? " needs a name" : " needs an archive"));
            if (asked) return UsageError("one question at a time");
            asked = true;
            asking.Question = arg == "--find" ? CatalogueQuestion::Find : CatalogueQuestion::Archive;
            asking.Argument = argv[++i];
        } else if (options && (arg == "--dups" || arg == "--totals" || arg == "--changes")) {
            if (asked) return UsageError("one question at a time");
            asked = true;
            asking.Question = arg == "--dups"     ? CatalogueQuestion::Duplicates
                              : arg == "--totals" ? CatalogueQuestion::Totals
                                                  : CatalogueQuestion::Changes;
            if (arg == "--changes" && i + 1 < argc) {
                const std::string_view next = argv[i + 1];
                if (!next.empty() && next.size() < 18 && next.find_first_not_of("0123456789") == std::string_view::npos) {
                    asking.Since = std::stoll(std::string(next));
                    ++i;
                }
            }
        } else if (options && (arg == "--from" || arg == "--db")) {
            if (i + 1 == argc) return UsageError(std::string(arg) + (arg == "--from" ? " needs a path list" : " needs a file"));
            (arg == "--from" ? collection.PathList : collection.Catalogue) = argv[++i];
            (arg == "--from" ? from : db) = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + std::string(arg));
        } else {
            names.emplace_back(arg);
        }
    }
    if (asked) {
        if (!db) return UsageError("a question needs --db FILE");
        if (from || reread || test || !names.empty() || everyFile || scan || central)
            return UsageError(
                "a question reads the catalogue only: no --from, --reread, --test, --scan, --central or ARCHIVE");
        asking.Catalogue = collection.Catalogue;
        return AskCatalogue(asking);
    }
    if (reread && !db) return UsageError("--reread goes with --from and --db");
    if (from && !names.empty() && !reread)
        return UsageError("--from lists the files of its path list: name no ARCHIVE beside it");
    if (!from && (everyFile || db)) return UsageError(std::string(everyFile ? "--every-file" : "--db") + " goes with --from");
    if (db && collection.Catalogue.empty()) return UsageError("--db needs a file");
    if (!test && (strict || retest)) return UsageError(std::string(strict ? "--strict" : "--retest") + " goes with --test");
    if (retest && !db) return UsageError("--retest goes with --db: without a catalogue every archive is tested");
    if (!from && names.empty()) {
        std::fputs(Usage().c_str(), stderr);
        return 1;
    }

    StartArchiveReader();
    // A listing of many records is written a large block at a time.
    if (isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (from) {
        collection.EveryFile = everyFile;
        collection.Scan = scan;
        collection.Test = test;
        collection.Retest = retest;
        collection.Strict = strict;
        collection.Reread = reread;
        collection.RereadNames = names;
        return ListCollection(collection);
    }
    ReaderSettings.ScanExecutables = scan;
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ReadZipFromEnd = central;
    if (test) {
        // The text form lists no records: a ZIP is read from its end, as
        // its directory vouches for it, the quickest way to its members.
        if (!ListJson) ReaderSettings.ReadZipFromEnd = true;
        return TestArchives(names, strict);
    }
    ArchiveWalk walk;
    ArchiveEntry entry;
    bool allListed = true;
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : names) {
        if (!ListArchive(walk, name, entry, home)) allListed = false;
    }
    if (home >= 0) close(home);
    if (!EndListing()) {
        std::fprintf(stderr, "talvorn-list: cannot write the listing\n");
        return 2;
    }
    return allListed ? 0 : 2;
}
