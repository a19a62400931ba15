#include "lister/list_collection.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "archive/detect.h"
#include "archive/record_table.h"
#include "archive/walker_table.h"
#include <deque>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_tests.h"
#include "codec/side_test.h"
#include "collection/collection_walk.h"
#include "lister/listing.h"
#include "lister/test_run.h"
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
    // Where the run's count of an archive it counts ended on damage, as its
    // note says it (empty when it did not): the figures stand as counted.
    std::string Damage;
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
    // The run's notes on archives whose count ended on damage.
    NoteList Damaged;
    // The line's directory by its real host path ("." and "..", links
    // resolved), on which every archive it finds is known, and the grain of
    // its file system's time stamps.
    std::string RealDir;
    std::int64_t TimeGrainNs = 0;
    bool RereadMissing = false;  // --reread named an archive the catalogue does not hold
    // A test run: the archive's test whose results go with its records
    // (JSON), and where in its members the listing stands.
    const ArchiveTest* Test = nullptr;
    std::uint64_t Ordinal = 0;
    std::size_t Cursor = 0;
};

// The signal that asked the lister to stop, or 0: lock-free, so that a
// signal handler may set it, and atomic, for the catalogue's thread that
// stores rows reads it too.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void AskToStop(int signal) { gStopSignal.store(signal, std::memory_order_relaxed); }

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

// The run's words for an archive whose walk ended on damage: where, and
// how many members it counted before.
std::string DamageText(std::int64_t at, bool inDirectory, std::uint64_t entries) {
    return std::string(inDirectory ? "directory damaged" : "walk ended on damage") + " at byte " +
           std::to_string(at) + ", " + std::to_string(entries) + (entries == 1 ? " member" : " members") +
           " counted";
}

// One record, listed or kept in the catalogue.
bool TakeRecord(CollectionRun& run, const ListedFile& listed, const ArchiveEntry& e, const ReaderWholeTexts& whole) {
    if (!run.Db) {
        const std::uint64_t ordinal = run.Ordinal++;
        ListRecord(listed, e, whole, run.Test != nullptr ? TestOfRecord(*run.Test, ordinal, run.Cursor) : nullptr);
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
    // The reader's options stay as they are: testers read them on their
    // threads. A file is searched only when it is no archive from its start.
    ArchiveType type = DetectArchiveTypeScanning(walk, hostPath, false);
    ByteFileFailure failure = TakeByteFileFailure();
    bool inside = false;
    if (type == kTypeNone && run.Scan && failure.HostError == 0) {
        type = DetectArchiveTypeScanning(walk, hostPath, true);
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
        std::int64_t at = 0;
        bool inDirectory = false;
        if (counts && WalkDamage(walk, at, inDirectory)) {
            file.Damage = DamageText(at, inDirectory, file.Figures.Entries);
            AddNote(run.Damaged, NoteName(hostPath) + ": " + file.Damage);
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
// Ends a read archive's rows in the catalogue with what the run counted in
// it and when it was read.
bool KeepReadArchive(CollectionRun& run, std::int64_t line, const std::string& hostPath, const FoundFile& file) {
    CatalogueArchive read;
    read.Line = line;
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
        ListFileFigures(file.Listed, file.Reason, file.Figures, file.Damage);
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
    return ReadFoundFile(run, hostPath, walk.RunReads, file) && KeepReadArchive(run, walk.Line.Number, hostPath, file);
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

// The run's notes, in its order, on what this run read.
void SayNotes(const CollectionNotes& notes, const NoteList& damaged) {
    std::vector<std::string> lines;
    AddCollectionNoteLines(lines, notes);
    AddNoteLines(lines, damaged, "damaged archives");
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

// ---- The test run -------------------------------------------------------

// A file of the walk waiting for its turn while the testers work on the
// files after it.
struct PendingItem {
    std::string HostPath;
    std::string SearchName;  // as the search found it
    std::string Name;        // the run's name: the line's path and the name found
    std::string Dir;
    bool RunReads = true;
    std::int64_t Line = 0;
    bool Handed = false;  // to the testers, whose result it must take
};

struct TestState {
    bool Retest = false;
    bool TextOnly = false;  // the text form: the test's lines and nothing else
    std::deque<PendingItem> Pending;
    TestWorkspace Own;
    ArchiveTest OwnTest;
    TestTally Tally;
    CountedFigures Directory;  // of the line whose files are being taken
    std::uint64_t Files = 0;
    std::uint64_t Archives = 0;
    std::vector<CatalogueMemberTest> Stored;
    std::vector<CatalogueMemberTest> Results;
};

// The archive's test: the testers', when it was handed to them (taken even
// when it is not needed, which keeps the order), else made now.
const ArchiveTest* TestOf(TestState& ts, const PendingItem& item, bool needed) {
    const ArchiveTest* t = nullptr;
    if (item.Handed) {
        std::string_view hostPath;
        t = TakeSideTested(ts.Own, hostPath);
    }
    if (!needed) return nullptr;
    if (t == nullptr) {
        TestArchiveFile(ts.Own, item.HostPath, ts.OwnTest);
        t = &ts.OwnTest;
    }
    return t;
}

// Keeps a test in the catalogue for the archive last looked up.
bool KeepTest(CollectionRun& run, TestState& ts, const ArchiveTest& t) {
    CatalogueArchiveTest summary;
    summary.Members = t.MemberCount;
    summary.Ok = t.Ok;
    summary.Bad = t.Bad;
    summary.NotTested = t.NotTested;
    summary.Decoded = t.Decoded;
    summary.Result = ArchiveTestText(t);
    if (t.Damage != nullptr) summary.Damage = t.Damage;
    ts.Results.resize(t.Members.size());
    for (std::size_t i = 0; i < t.Members.size(); ++i) {
        const TestedMember& m = t.Members[i];
        ts.Results[i].Seq = static_cast<std::int64_t>(m.Ordinal);
        ts.Results[i].Result = TestResultName(m.Test.Result);
        TestDetailText(m.Test, ts.Results[i].Detail);
    }
    return PutArchiveTest(run.Cat, summary, ts.Results);
}

// A file that the run would count as an archive but the test could not
// open: its line says why, and it counts in no tally.
void ListUntested(const ListedFile& f, std::string_view reason) {
    HideTestProgress();
    ListArchiveTest(f, TestTally{}, reason);
}

// One file's turn: its records listed or kept as without a test, and its
// test's lines. False on a catalogue failure.
bool TakeTestedFile(CollectionRun& run, TestState& ts, const PendingItem& item) {
    FoundFile file;
    file.Listed.Name = item.Name;
    file.Listed.Found = true;
    file.Listed.Dir = item.Dir;
    file.Listed.File = item.HostPath;
    const ArchiveTest* t = nullptr;
    bool stored = false;
    CatalogueArchiveTest summary;
    if (run.Db) {
        RealPathOf(run, item.HostPath, item.SearchName);
        const CatalogueFileStat before = StatOf(item.HostPath);
        CatalogueArchive kept;
        const CatalogueVerdict verdict = LookUpArchive(run.Cat, run.Absolute, before, item.Line, kept);
        if (verdict == kCatalogueFailed) return false;
        if (verdict == kCatalogueSeen) {
            // A second line that finds the same file: its test went with the first.
            TestOf(ts, item, false);
            file.Listed.Type = static_cast<ArchiveType>(kept.Type);
            file.Reason = kept.Reason;
            file.Figures = {kept.Entries, kept.Original, kept.Packed};
        } else if (verdict == kCatalogueUnchanged) {
            file.Listed.Type = static_cast<ArchiveType>(kept.Type);
            file.Reason = kept.Reason;
            file.Figures = {kept.Entries, kept.Original, kept.Packed};
            if (!ts.Retest && !StoredArchiveTest(run.Cat, stored, summary, ts.Stored)) return false;
            t = TestOf(ts, item, !stored);
            if (t != nullptr && t->Opened && !KeepTest(run, ts, *t)) return false;
        } else {
            t = TestOf(ts, item, true);
            if (!ReadFoundFile(run, item.HostPath, item.RunReads, file)) return false;
            if (!KeepReadArchive(run, item.Line, item.HostPath, file)) return false;
            if (t->Opened && !KeepTest(run, ts, *t)) return false;
        }
    } else {
        t = TestOf(ts, item, true);
        if (ts.TextOnly) {
            // Nothing of the listing is written: the test's own walk stands
            // for the run's, its failures noted as the run notes them.
            file.Listed.Type = t->Type;
            NoteFileFailure(run.Walk, item.HostPath, t->Failure);
            if (item.RunReads && !t->Opened) {
                if (t->Failure.HostError != 0)
                    file.Reason = FailureReason(run, t->Failure);
                else if (t->Type == kTypeNone)
                    file.Reason = StatOf(item.HostPath).Size == 0 ? kEmptyFile : kNoArchive;
                else
                    file.Reason = t->Type == kTypeNoMemory ? "not enough memory" : "cannot be opened";
            }
        } else {
            run.Test = t;
            run.Ordinal = 0;
            run.Cursor = 0;
            ReadFoundFile(run, item.HostPath, item.RunReads, file);
            run.Test = nullptr;
            ListFileFigures(file.Listed, file.Reason, file.Figures, file.Damage);
        }
    }
    if (stored) {
        HideTestProgress();
        // An archive whose format has no row says so on its own line alone.
        if (!summary.Result.starts_with("not tested: "))
            for (const CatalogueMemberTest& m : ts.Stored) ListMemberTest(file.Listed, m.Name, m.Result, m.Detail);
        const TestTally tally{.Archives = 1,
                              .BadArchives = summary.Bad != 0 || !summary.Damage.empty() ? 1U : 0U,
                              .Members = summary.Members,
                              .Ok = summary.Ok,
                              .Bad = summary.Bad,
                              .NotTested = summary.NotTested,
                              .Decoded = 0};
        ListArchiveTest(file.Listed, tally, summary.Result, summary.Damage);
        AddTestTally(ts.Tally, tally);
    } else if (t != nullptr && t->Opened) {
        ListTestedArchive(file.Listed, *t, ts.Tally);
    } else if (t != nullptr && item.RunReads && !file.Reason.empty()) {
        ListUntested(file.Listed, file.Reason);
    }
    if (!item.RunReads) return true;
    ++ts.Files;
    if (file.Reason.empty()) ++ts.Archives;
    AddFigures(ts.Directory, file.Figures);
    return true;
}

bool TakeOldest(CollectionRun& run, TestState& ts) {
    const PendingItem item = std::move(ts.Pending.front());
    ts.Pending.pop_front();
    return TakeTestedFile(run, ts, item);
}

// A line's end, once its files have had their turns: as WalkCollection ends
// a line.
bool TakeLineEnd(CollectionRun& run, TestState& ts) {
    CollectionWalk& walk = run.Walk;
    run.Archives += ts.Archives;
    AddFigures(run.Total, ts.Directory);
    if (!ts.TextOnly) ListDirectory(walk.Line.Number, walk.Line.Path.View(), ts.Files, ts.Directory);
    const CountedFigures directory = ts.Directory;
    const std::uint64_t files = ts.Files, archives = ts.Archives;
    ts.Directory = {};
    ts.Files = ts.Archives = 0;
    if (!run.Db) return true;
    const bool offline =
        walk.Search.HostError != 0 || (walk.Found == 0 && (walk.Missing || !HoldsAnything(walk.Search.HostDir)));
    if (offline && !MarkCatalogueLineOffline(run.Cat)) return false;
    return StoreCatalogueDirectory(run.Cat, {walk.Line.Number, walk.Line.Path.View(), files, directory.Original,
                                             directory.Packed, directory.Entries, archives});
}

// The walk over the path list with a test of every archive: the files are
// handed to the testers as the walk finds them, a window ahead, and take
// their turns in the walk's order. False as WalkCollection.
bool TestCollection(CollectionRun& run, TestState& ts, int& readError) {
    CollectionWalk& walk = run.Walk;
    // Every item waiting holds its names, not the testers' results: the
    // window bounds what is in hand, this the names.
    const std::size_t most = 4 * TestWindow(PlanSideTesters(), false) + 16;
    while (gStopSignal == 0 && NextCollectionLine(walk, readError)) {
        if (run.Db && !BeginCatalogueLine(run.Cat, walk.Line.Number, walk.Line.Path.View())) return false;
        bool first = true;
        while (gStopSignal == 0 && NextCollectionFile(walk)) {
            if (first && run.Db) {
                first = false;
                if (!RealHostPath(walk.Search.HostDir, run.RealDir)) run.RealDir.clear();
                run.TimeGrainNs = TimeGrainOf(walk.Search.HostDir);
            }
            PendingItem& item = ts.Pending.emplace_back();
            item.HostPath = walk.Search.HostPath;
            item.SearchName = walk.Search.Name;
            item.Name.assign(walk.Line.Path.View()).append(walk.Search.Name);
            item.Dir.assign(walk.Line.Path.View());
            item.RunReads = walk.RunReads;
            item.Line = walk.Line.Number;
            bool current = false;
            if (run.Db && !ts.Retest) {
                RealPathOf(run, item.HostPath, item.SearchName);
                if (!IsArchiveTestCurrent(run.Cat, run.Absolute, StatOf(item.HostPath), current)) return false;
            }
            // The testers' window full: the oldest takes its turn first.
            while (!current && SideTestRoom() == 0)
                if (!TakeOldest(run, ts)) return false;
            if (!current) {
                HandToSideTesters(item.HostPath);
                // The item may have moved while the oldest took their turns.
                ts.Pending.back().Handed = true;
            }
            while (ts.Pending.size() > most)
                if (!TakeOldest(run, ts)) return false;
        }
        // The line's files all take their turns before its end: the
        // catalogue keeps one line at a time.
        while (!ts.Pending.empty())
            if (!TakeOldest(run, ts)) return false;
        if (gStopSignal != 0) return false;
        if (!TakeLineEnd(run, ts)) return false;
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
    // The testers detect with the reader's options: searching every file
    // that is no archive from its start finds what the listing's second look
    // finds, which the listing asks for file by file.
    ReaderSettings.ScanExecutables = listing.Scan;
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
    } else if (!listing.Test) {
        // Reading ahead fetches what the next archives' reads need; with a
        // catalogue most archives are not read at all. A test reads each
        // archive whole on the testers' threads, which run ahead themselves.
        StartReadAhead();
    }

    int readError = 0;
    bool walked = false;
    static TestState ts;
    if (listing.Test) {
        ts.Retest = listing.Retest;
        ts.TextOnly = !ListJson;
        const int testers = PlanSideTesters();
        // The text form with no catalogue names only the members not ok.
        const bool keepOk = !ts.TextOnly || run.Db;
        ts.Own.KeepOk = keepOk;
        StartSideTesters(testers, TestWindow(testers, keepOk), keepOk);
        StartTestProgress();
        walked = TestCollection(run, ts, readError);
        StopSideTesters();
        ts.Pending.clear();
        HideTestProgress();
        if (walked && !ts.TextOnly) ListTotal(run.Total, run.Archives);
        if (walked) ListTestRun(ts.Tally);
    } else {
        walked = WalkCollection(run, readError);
        if (walked) ListTotal(run.Total, run.Archives);
    }
    CloseCollection(run.Walk);
    StopReadAhead();
    const bool listed = EndListing();
    if (gStopSignal != 0) return Stopped(run);
    SayNotes(run.Walk.Notes, run.Damaged);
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
    return listing.Test ? TestExitCode(code, ts.Tally, listing.Strict) : code;
}
