#include "lister/list_collection.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "archive/detect.h"
#include "archive/walker_table.h"
#include "catalogue/catalogue.h"
#include "collection/collection_walk.h"
#include "lister/listing.h"
#include "platform/byte_file.h"
#include "platform/host_error.h"
#include "platform/host_path.h"
#include "platform/note_text.h"
#include "platform/read_ahead.h"
#include "report/count_policy.h"

#ifndef TALVORN_VERSION
#define TALVORN_VERSION "unknown"
#endif

namespace {

// Why the run does not count a file among its archives.
constexpr std::string_view kNoArchive = "not an archive of a known type";
constexpr std::string_view kEmptyFile = "empty file, not an archive";
constexpr std::string_view kNotZipName = "not a *.zip: the report run does not search for it";
constexpr std::string_view kFoundInside = "an archive inside another file: the report run does not look for it";

// How long a catalogue that another program holds is waited for.
constexpr unsigned kCatalogueWaitMs = 10000;

// A file found, as it was read or as the catalogue holds it.
struct FoundFile {
    ListedFile Listed;
    std::string_view Reason;  // empty: the run counts it among its archives
    CountedFigures Figures;
    bool ReadAgain = false;  // the host cut the read short
};

// The listing's state, owned by ListCollection.
struct CollectionRun {
    bool Db = false;
    bool Scan = false;
    CollectionWalk Walk;
    ArchiveWalk Archive;
    ArchiveEntry Entry;
    Catalogue Cat;
    std::string Here;  // the current directory, for the catalogue's absolute host paths
    std::string Name;  // the run's name of the file being read: its line, then the name found
    std::string Absolute;
    std::string Reason;  // the text of a reason made for the file being read
    CountedFigures Total;
    std::uint64_t Archives = 0;
    // The line's directory by its real host path ("." and "..", links
    // resolved), on which every archive it finds is known, and the grain of
    // its file system's time stamps.
    std::string RealDir;
    std::int64_t TimeGrainNs = 0;
    bool RereadMissing = false;  // --reread named an archive the catalogue does not hold
};

// The signal that asked the lister to stop, or 0.
volatile sig_atomic_t gStopSignal = 0;

void AskToStop(int signal) { gStopSignal = signal; }

// SIGTERM, SIGINT and SIGHUP end the run between two files, or the
// catalogue's work at its next step, with the catalogue as it was. Not
// restarted: a read that waits on a slow device gives up at once.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "SIGTERM";
    }
}

std::int64_t Nanoseconds(const timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

CatalogueFileStat StatOf(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return {};
    return {st.st_size, Nanoseconds(st.st_mtim), st.st_dev, st.st_ino, Nanoseconds(st.st_ctim)};
}

std::int64_t ClockNow() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// How far apart two writes must be for a file system to stamp them apart.
// FAT keeps two seconds, and a network or FUSE file system may hold another
// host's clock or cached times: two seconds too. A local file system stamps
// nanoseconds from the kernel's coarse clock, which moves a tick at a time:
// two ticks.
std::int64_t TimeGrainOf(const std::string& dir) {
    constexpr std::int64_t kTwoSeconds = 2'000'000'000;
    struct statfs fs {};
    if (statfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return kTwoSeconds;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44:      // FAT
        case 0x2011BAB0:  // exFAT
        case 0x65735546:  // FUSE
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x9660:      // ISO 9660
            return kTwoSeconds;
        default: break;
    }
    timespec tick {};
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return kTwoSeconds;
    return 2 * Nanoseconds(tick);
}

// True when the directory ("" the current one) has an entry of any kind;
// false when it is empty or cannot be read.
bool HoldsAnything(const std::string& dir) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            any = true;
            break;
        }
    }
    closedir(d);
    return any;
}

// The real host path of a file found in the line's directory: a symbolic
// link to an archive is known by the archive's own path.
void RealPathOf(CollectionRun& run, const std::string& hostPath, std::string_view name) {
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && RealHostPath(hostPath, run.Absolute)) return;
    if (!run.RealDir.empty()) {
        run.Absolute.assign(run.RealDir).append(run.RealDir.ends_with('/') ? "" : "/").append(name);
    } else if (hostPath.starts_with('/') || run.Here.empty()) {
        run.Absolute = hostPath;
    } else {
        run.Absolute.assign(run.Here).append("/").append(hostPath);
    }
}

// The reason of a file that could not be opened or read: the run counts it
// as a file found, and not as an archive.
std::string_view FailureReason(CollectionRun& run, const ByteFileFailure& failure) {
    run.Reason.assign(failure.AtOpen ? "cannot be opened (" : "cannot be read (");
    run.Reason.append(HostErrorReason(failure.HostError)).append(")");
    return run.Reason;
}

// One record, listed or kept in the catalogue.
bool TakeRecord(CollectionRun& run, const ListedFile& listed, const ArchiveEntry& e, const ReaderWholeTexts& whole) {
    if (!run.Db) {
        ListRecord(listed, e, whole);
        return true;
    }
    char when[20];
    WhenText(e, when);
    CatalogueMember m;
    m.Record = RecordName(e.Record);
    m.Kind = e.Kind;
    m.Name = e.Name;
    m.Path = e.Path;
    m.Extra = e.Extra;
    m.Comment = e.Comment;
    m.FullName = whole.Name;
    m.FullComment = whole.Comment;
    m.OriginalSize = e.FullOriginalSize;
    m.PackedSize = e.FullPackedSize;
    m.DateTime = e.DateTime;
    m.When = when;
    m.Crc = e.Crc;
    m.Attr = e.Attr;
    m.HeaderPos = e.HeaderPos;
    m.RecordLen = e.RecordLen;
    m.InternalAttr = e.InternalAttr;
    m.Flags = e.Flags;
    if (e.HostOs != kNoHostOs) {
        m.Method = e.Method;
        m.HostOs = e.HostOs;
    }
    return AddCatalogueMember(run.Cat, m);
}

// Reads a file found as the run reads it: detected with the run's settings,
// opened when the run opens it, its records counted by the row's rule.
// Files the run passes over are still read for their records: an archive of
// a type it does not read, one inside another file (with --scan), one that
// is no *.zip (with --every-file). False on a catalogue failure only.
bool ReadFoundFile(CollectionRun& run, const std::string& hostPath, bool runSearches, FoundFile& file) {
    ArchiveWalk& walk = run.Archive;
    ReaderSettings.ScanExecutables = false;
    ArchiveType type = DetectArchiveType(walk, hostPath);
    ByteFileFailure failure = TakeByteFileFailure();
    bool inside = false;
    if (type == kTypeNone && run.Scan && failure.HostError == 0) {
        ReaderSettings.ScanExecutables = true;
        type = DetectArchiveType(walk, hostPath);
        ReaderSettings.ScanExecutables = false;
        inside = type != kTypeNone;
    }
    file.Listed.Type = type;
    const WalkerRow* row = FindWalker(type);
    bool counts = false;
    if (!runSearches) {
        file.Reason = kNotZipName;
    } else if (type == kTypeNone) {
        // A failure that left the type unknown is said below, after the walk.
    } else if (inside) {
        file.Reason = kFoundInside;
    } else if (row != nullptr && !RunPolicyOf(type).Reads) {
        run.Reason.assign("the report run does not read ").append(row->Name).append(" archives");
        file.Reason = run.Reason;
    } else {
        counts = true;
    }
    bool opened = false;
    if (type != kTypeNone) opened = OpenArchive(walk, hostPath, type);
    if (!run.Db) ListFileHeader(file.Listed, opened && row != nullptr);
    if (opened) {
        const ReaderWholeTexts& whole = WalkWholeTexts(walk);
        ArchiveEntry& e = run.Entry;
        while (ReadNextEntry(walk, e)) {
            if (!TakeRecord(run, file.Listed, e, whole)) {
                CloseArchive(walk);
                return false;
            }
            if (counts && row != nullptr && RunCountOf(RunPolicyOf(type).Counts, e).Verdict == RunCount::Counted) {
                ++file.Figures.Entries;
                AddHeldSize(file.Figures.Original, e.FullOriginalSize);
                AddHeldSize(file.Figures.Packed, e.FullPackedSize);
            }
        }
        CloseArchive(walk);
    }
    if (failure.HostError == 0) failure = TakeByteFileFailure();
    NoteFileFailure(run.Walk, hostPath, failure);
    file.ReadAgain = failure.HostError != 0 || type == kTypeNoMemory;
    if ((counts && !opened) || (type == kTypeNone && runSearches && failure.HostError != 0)) {
        file.Reason = FailureReason(run, failure);
    } else if (type == kTypeNone && runSearches) {
        file.Reason = StatOf(hostPath).Size == 0 ? kEmptyFile : kNoArchive;
    }
    return true;
}

// One file of the line's search: its figures in file.
bool TakeFoundFile(CollectionRun& run, FoundFile& file) {
    const CollectionWalk& walk = run.Walk;
    const std::string& hostPath = walk.Search.HostPath;
    run.Name.assign(walk.Line.Path.View()).append(walk.Search.Name);
    file = FoundFile{};
    file.Listed.Name = run.Name;
    file.Listed.Found = true;
    file.Listed.Dir = walk.Line.Path.View();
    file.Listed.File = hostPath;
    if (!run.Db) {
        ReadFoundFile(run, hostPath, walk.RunReads, file);
        ListFileFigures(file.Listed, file.Reason, file.Figures);
        return true;
    }
    // The catalogue knows a file by its real host path, wherever the run is
    // started from and however the line spells its directory.
    RealPathOf(run, hostPath, walk.Search.Name);
    const CatalogueFileStat before = StatOf(hostPath);
    CatalogueArchive stored;
    const CatalogueVerdict verdict = LookUpArchive(run.Cat, run.Absolute, before, walk.Line.Number, stored);
    if (verdict == kCatalogueFailed) return false;
    if (verdict == kCatalogueUnchanged || verdict == kCatalogueSeen) {
        // Not opened: the figures the run counted when it was read.
        file.Listed.Type = static_cast<ArchiveType>(stored.Type);
        file.Reason = stored.Reason;
        file.Figures = {stored.Entries, stored.Original, stored.Packed};
        return true;
    }
    if (!ReadFoundFile(run, hostPath, walk.RunReads, file)) return false;
    CatalogueArchive read;
    read.Line = walk.Line.Number;
    read.Type = file.Listed.Type;
    read.Reason = file.Reason;
    read.Entries = file.Figures.Entries;
    read.Original = file.Figures.Original;
    read.Packed = file.Figures.Packed;
    read.ReadAgain = file.ReadAgain;
    read.ReadAtNs = ClockNow();
    read.TimeGrainNs = run.TimeGrainNs;
    return EndCatalogueArchive(run.Cat, read, StatOf(hostPath));
}

// What reads the catalogue's archives: the program, the options that change
// their records, and the time zone that their Unix time stamps are shown in.
std::string ReaderName(bool scan) {
    return std::string("talvorn-list " TALVORN_VERSION " --from") + (scan ? " --scan" : "") + " TZ " +
           std::to_string(ReaderSettings.TzOffsetSeconds) + (ReaderSettings.DaylightSaving ? " DST" : "");
}

const char* PathListProblem(int code) {
    switch (code) {
        case 2: return "no such file";
        case 3: return "no such directory";
        case 4: return "too many open files";
        case 5: return "permission denied, or a directory";
        default: return "I/O error";
    }
}

void SayNotes(const CollectionNotes& notes) {
    std::vector<std::string> lines;
    AddCollectionNoteLines(lines, notes);
    AddPathListNoteLines(lines, notes);
    for (const std::string& line : lines) std::fprintf(stderr, "talvorn-list: %s\n", line.c_str());
}

// The walk over the path list, a line and its files at a time; false when
// it stopped early (readError set for the path list, else the catalogue).
bool WalkCollection(CollectionRun& run, int& readError) {
    CollectionWalk& walk = run.Walk;
    FoundFile file;
    while (gStopSignal == 0 && NextCollectionLine(walk, readError)) {
        CountedFigures directory;
        std::uint64_t files = 0, archives = 0;
        if (run.Db && !BeginCatalogueLine(run.Cat, walk.Line.Number, walk.Line.Path.View())) return false;
        bool first = true;
        while (gStopSignal == 0 && NextCollectionFile(walk)) {
            if (first && run.Db) {
                first = false;
                if (!RealHostPath(walk.Search.HostDir, run.RealDir)) run.RealDir.clear();
                run.TimeGrainNs = TimeGrainOf(walk.Search.HostDir);
            }
            if (!TakeFoundFile(run, file)) return false;
            if (!walk.RunReads) continue;
            // What Talvorn.dat and the bulletin count: every file the *.zip
            // search finds, the archives the run opens, the entries it counts.
            ++files;
            if (file.Reason.empty()) ++archives;
            AddFigures(directory, file.Figures);
        }
        if (gStopSignal != 0) return false;
        run.Archives += archives;
        AddFigures(run.Total, directory);
        ListDirectory(walk.Line.Number, walk.Line.Path.View(), files, directory);
        if (!run.Db) continue;
        // A directory that could not be searched, or held nothing at all
        // (the empty mount point of a volume not mounted), is offline.
        const bool offline =
            walk.Search.HostError != 0 || (walk.Found == 0 && (walk.Missing || !HoldsAnything(walk.Search.HostDir)));
        if (offline && !MarkCatalogueLineOffline(run.Cat)) return false;
        if (!StoreCatalogueDirectory(run.Cat, {walk.Line.Number, walk.Line.Path.View(), files, directory.Original,
                                               directory.Packed, directory.Entries, archives}))
            return false;
    }
    if (gStopSignal != 0) return false;
    return readError == 0;
}

// A signal stopped the run: nothing of it is kept. Exit code 128 plus the
// signal's number, as a shell gives for a program that the signal ended.
int Stopped(CollectionRun& run) {
    const int signal = gStopSignal;
    CloseCatalogue(run.Cat);
    std::fprintf(stderr, "talvorn-list: stopped by %s%s\n", SignalName(signal),
                 run.Db ? "; the catalogue is as it was before this run" : "");
    return 128 + signal;
}

// --reread: every archive, or each one named, is read again by this run.
bool MarkToReadAgain(CollectionRun& run, const CollectionListing& listing) {
    if (!listing.Reread) return true;
    bool found = false;
    if (listing.RereadNames.empty()) return ReadAgainInCatalogue(run.Cat, "", found);
    for (const std::string& name : listing.RereadNames) {
        std::string real;
        if (!RealHostPath(name, real)) real = name.starts_with('/') || run.Here.empty() ? name : run.Here + "/" + name;
        if (!ReadAgainInCatalogue(run.Cat, real, found)) return false;
        if (!found) {
            std::fprintf(stderr, "talvorn-list: %s: not in the catalogue, nothing to read again\n",
                         PrintableName(name).c_str());
            run.RereadMissing = true;
        }
    }
    return true;
}

}  // namespace

int ListCollection(const CollectionListing& listing) {
    // Read as the run reads: a ZIP from its end when its end record vouches
    // for it, each file by the host path its search found.
    ReaderSettings.ReadZipFromEnd = true;
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    static CollectionRun run;
    CatchStopSignals();
    run.Db = !listing.Catalogue.empty();
    run.Scan = listing.Scan;
    run.Walk.EveryFile = listing.EveryFile;
    const int opened = OpenCollection(run.Walk, listing.PathList);
    if (opened != 0) {
        std::fprintf(stderr, "talvorn-list: cannot open the path list %s (%s)\n",
                     PrintableName(listing.PathList).c_str(), PathListProblem(opened));
        return 2;
    }
    if (run.Db) {
        if (char* here = getcwd(nullptr, 0); here != nullptr) {
            run.Here = here;
            std::free(here);
        }
        const std::string reader = ReaderName(listing.Scan);
        if (!StartCatalogueRun(run.Cat, listing.Catalogue,
                               {.PathList = listing.PathList, .Reader = reader, .WaitMs = kCatalogueWaitMs}) ||
            !MarkToReadAgain(run, listing)) {
            CloseCollection(run.Walk);
            std::fputs(CatalogueFailureLine(run.Cat).c_str(), stderr);
            const int code = CatalogueExitCode(run.Cat);
            CloseCatalogue(run.Cat);
            return code;
        }
        StopCatalogueOn(run.Cat, &gStopSignal);
    } else {
        // Reading ahead fetches what the next archives' reads need; with a
        // catalogue most archives are not read at all.
        StartReadAhead();
    }

    int readError = 0;
    const bool walked = WalkCollection(run, readError);
    if (walked) ListTotal(run.Total, run.Archives);
    CloseCollection(run.Walk);
    StopReadAhead();
    const bool listed = EndListing();
    if (gStopSignal != 0) return Stopped(run);
    SayNotes(run.Walk.Notes);
    int code = run.Walk.Notes.Files.First.empty() && run.Walk.Notes.Directories.First.empty() ? 0 : 2;
    if (!listed) {
        std::fputs("talvorn-list: cannot write the listing\n", stderr);
        code = 2;
    }
    if (readError != 0) {
        std::fprintf(stderr, "talvorn-list: cannot read the path list %s (%s)%s\n",
                     PrintableName(listing.PathList).c_str(), PathListProblem(readError),
                     run.Db ? "; the catalogue is as it was before this run" : "");
        code = 2;
    }
    if (run.Db && walked && gStopSignal == 0) {
        CatalogueRunCounts counts;
        if (FinishCatalogueRun(run.Cat, counts)) std::fputs(CatalogueRunLine(listing.Catalogue, counts).c_str(), stderr);
    }
    if (run.Db && run.RereadMissing && code == 0) code = 2;
    // Stopped in the catalogue's last steps, before its commit.
    if (gStopSignal != 0 && run.Db && run.Cat.Problem == CatalogueProblem::Stopped) return Stopped(run);
    if (run.Db && CatalogueExitCode(run.Cat) != 0) {
        std::fputs(CatalogueFailureLine(run.Cat).c_str(), stderr);
        code = CatalogueExitCode(run.Cat);
    }
    CloseCatalogue(run.Cat);
    return code;
}
