#include "lister/list_collection.h"

#include <sys/stat.h>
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
};

CatalogueFileStat StatOf(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return {};
    return {st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_dev, st.st_ino};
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
    // The catalogue knows a file by its absolute host path, wherever the run
    // is started from.
    if (hostPath.starts_with('/') || run.Here.empty()) {
        run.Absolute = hostPath;
    } else {
        run.Absolute.assign(run.Here).append("/").append(hostPath);
    }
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
    while (NextCollectionLine(walk, readError)) {
        CountedFigures directory;
        std::uint64_t files = 0;
        while (NextCollectionFile(walk)) {
            if (!TakeFoundFile(run, file)) return false;
            if (!walk.RunReads) continue;
            // What Talvorn.dat and the bulletin count: every file the *.zip
            // search finds, the archives the run opens, the entries it counts.
            ++files;
            if (file.Reason.empty()) ++run.Archives;
            AddFigures(directory, file.Figures);
        }
        AddFigures(run.Total, directory);
        ListDirectory(walk.Line.Number, walk.Line.Path.View(), files, directory);
        if (run.Db && !StoreCatalogueDirectory(run.Cat, {walk.Line.Number, walk.Line.Path.View(), files,
                                                         directory.Original, directory.Packed}))
            return false;
    }
    return readError == 0;
}

}  // namespace

int ListCollection(const CollectionListing& listing) {
    // Read as the run reads: a ZIP from its end when its end record vouches
    // for it, each file by the host path its search found.
    ReaderSettings.ReadZipFromEnd = true;
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    static CollectionRun run;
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
                               {.PathList = listing.PathList, .Reader = reader, .WaitMs = kCatalogueWaitMs})) {
            CloseCollection(run.Walk);
            std::fputs(CatalogueFailureLine(run.Cat).c_str(), stderr);
            const int code = CatalogueExitCode(run.Cat);
            CloseCatalogue(run.Cat);
            return code;
        }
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
    if (run.Db && walked) {
        CatalogueRunCounts counts;
        if (FinishCatalogueRun(run.Cat, counts)) std::fputs(CatalogueRunLine(listing.Catalogue, counts).c_str(), stderr);
    }
    if (run.Db && CatalogueExitCode(run.Cat) != 0) {
        std::fputs(CatalogueFailureLine(run.Cat).c_str(), stderr);
        code = CatalogueExitCode(run.Cat);
    }
    CloseCatalogue(run.Cat);
    return code;
}
