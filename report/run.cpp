#include "report/run.h"

#include <cstdio>
#include <span>
#include <string>

#include "archive/detect.h"
#include "archive/names.h"
#include "archive/walker_table.h"
#include "collection/collection_walk.h"
#include "platform/byte_file.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/file_identity.h"
#include "platform/host_error.h"
#include "platform/host_path.h"
#include "platform/note_text.h"
#include "platform/output_pair.h"
#include "platform/process.h"
#include "platform/read_ahead.h"
#include "platform/text_file.h"
#include "report/bulletin.h"
#include "report/progress_screen.h"
#include "report/side_walk.h"
#include "report/summary_file.h"

RunTallies Tallies;

namespace {

constexpr std::string_view kUsage[] = {
    "Syntax ERROR:",
    "   TALVORN PathFile.Ext Report.ext",
    "     Where PathFile.ext is the name of the path file list to process.",
    "     Where Report.ext is the output name of the Bulletin File.",
    "",
    "                      PLEASE READ TALVORN.DOC at this time!",
    "",
    "Talvorn Program Execution Halted.          ErrorLevel:1",
};

constexpr int kBeepHz = 220;
constexpr int kBeepMs = 200;

// What the run could not read besides what its walk of the collection
// notes, for the notes on standard error once the screen is done.
struct RunNotes {
    bool PairPutBack = false;  // a killed run's half-moved outputs were undone
    std::string PairWithoutJournal;  // why the outputs moved without the pair's journal
    std::string PairNotSynced;       // an output's directory that could not be synced, and why
    NoteList UncountedMethods;
    NoteList HeldSizes;
    NoteList Damaged;
};

RunNotes gNotes;
// The walk over the path list and its directories, with its own notes.
CollectionWalk gCollection;

const char* Reason(int code) {
    switch (code) {
        case 2: return "file not found";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "access denied";
        case 101: return "disk full or write error";
        default: return "I/O error";
    }
}

// Another run writes the same outputs: this one waits for it so long, then
// stops before it makes any file.
constexpr int kPairBusy = 32;
constexpr int kPairLockWaitMs = 5000;
OutputPairLock gPairLock;

// A failure of the run's own files stops the program with the error number.
[[noreturn]] void StopRun(int code, std::string_view what, std::string_view file,
                          std::string_view reason) {
    std::string message = "Error " + std::to_string(code) + ": cannot " + std::string(what) + " " +
                          std::string(file) + " (" + std::string(reason) + ")";
    if (CursorColumn() != 1) WriteScreenLineEnd();
    WriteScreen(message);
    WriteScreenLineEnd();
    if (!ConsoleIsTerminal()) std::fprintf(stderr, "talvorn: %s\n", message.c_str());
    EndProcess(code);
}

void Check(int code, std::string_view what, std::string_view file) {
    if (code != 0) StopRun(code, what, file, Reason(code));
}

// An output that would replace an input ends the run as access denied.
constexpr int kAccessDenied = 5;
// The run wrote its outputs, but a listed directory that exists could not be
// searched: its figures are missing from them.
constexpr int kDirectoryNotSearched = 100;

// A file the run writes: its name, what a refusal calls it, and whether it is
// made before the path list is opened, so that its creation must not make the
// path list either.
struct RunOutput {
    const ResolvedName& Name;
    std::string_view Role;
    bool MadeBeforePathList;
};

// True when creating output replaces the file that name opens, or, for an
// output made first, makes the file that name would open afterwards.
bool Replaces(const ResolvedName& output, const ResolvedName& name, bool madeFirst) {
    return IsSameFile(output, name) || (madeFirst && CreationWouldName(output, name));
}

// An output never replaces an input nor another output: a report that is the
// path list or the summary file, or a path list that is the summary file,
// stops the run before any file is created or truncated. Of two outputs that
// are one file, the one made first is refused.
void CheckOutputsSpareInputs(const ResolvedName& pathList, std::span<const RunOutput> outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const RunOutput& output = outputs[i];
        if (Replaces(output.Name, pathList, output.MadeBeforePathList))
            StopRun(kAccessDenied, "create", output.Name.Name, "it is the path list");
        for (const RunOutput& later : outputs.subspan(i + 1))
            if (Replaces(output.Name, later.Name, true))
                StopRun(kAccessDenied, "create", output.Name.Name, "it is " + std::string(later.Role));
    }
}

// True when some line of the path list searches the report's directory
// for a pattern that its name matches. Read only from a regular file: a
// pipe's lines are read once, by the run.
bool PathListSearchesFind(const ResolvedName& pathList, const std::string& reportHost) {
    if (pathList.LookUp != 0 || !IsRegularHostFile(pathList.Host)) return false;
    std::string realReport;
    if (!RealHostPath(reportHost, realReport)) return false;
    // Every search ends in "*.zip": a report named otherwise is never found.
    if (!WildcardMatch("*.zip", reportHost.substr(reportHost.rfind('/') + 1)) &&
        !WildcardMatch("*.zip", realReport.substr(realReport.rfind('/') + 1)))
        return false;
    // The lines as the run reads them, each searched as the run spells it.
    CollectionWalk walk;
    if (OpenCollection(walk, pathList.Name) != 0) return false;
    bool found = false;
    int readError = 0;
    while (!found && NextCollectionLine(walk, readError)) {
        const std::string pattern = walk.Line.Typed + "*.zip";
        // The search follows a link; a link of the report's name is found too.
        found = SearchWouldFind(pattern, reportHost) || SearchWouldFind(pattern, realReport);
    }
    CloseCollection(walk);
    return found;
}

// A report that is an archive of any type the reader knows (also one the
// run does not count), found as the lister's --scan finds one (inside a
// self-extractor, behind a prefix), or a file that the run would read as
// one, holds what the bulletin over it would lose. The run stops before it
// makes any file.
void CheckReportIsNoInput(ArchiveWalk& walk, const ResolvedName& pathList, const ResolvedName& report) {
    if (report.LookUp != 0) return;  // a new file
    const std::string& host = report.Host;
    const std::string& reportName = report.Name;
    // No walk is under way yet: the search inside files is on for this one
    // detection alone.
    ReaderSettings.ScanExecutables = true;
    const ArchiveType type = DetectArchiveType(walk, host);
    CloseArchive(walk);  // the file detection kept for an opening
    ReaderSettings.ScanExecutables = false;
    if (type != kTypeNone && type != kTypeNoMemory)
        StopRun(kAccessDenied, "create", reportName, "it is an archive");
    if (PathListSearchesFind(pathList, host))
        StopRun(kAccessDenied, "create", reportName, "it is a file the run reads");
}

void WriteUsage() {
    for (std::string_view line : kUsage) {
        WriteScreen(line);
        WriteScreenLineEnd();
    }
}

// A method as a note names it: by its row's name for it, else its number.
std::string MethodName(const WalkerRow& row, std::uint16_t method) {
    const std::string_view name = row.MethodName != nullptr ? row.MethodName(method) : std::string_view{};
    return name.empty() ? "method " + std::to_string(method) : std::string(name);
}

std::string UncountedNote(const WalkerRow& row, std::string_view hostPath, const UncountedMethods& members) {
    std::string note = NoteName(hostPath) + ": " + std::to_string(members.Total) +
                       (members.Total == 1 ? " member not counted for its method ("
                                           : " members not counted for their method (");
    for (int i = 0; i < members.Methods; ++i)
        note += (i > 0 ? ", " : "") + std::to_string(members.Count[i]) + " " + MethodName(row, members.Method[i]);
    if (members.Other > 0) note += ", " + std::to_string(members.Other) + " of other methods";
    return note + "); only methods 0 to 8 count";
}

// ---- The walkers beside the run ----

// A directory of no more archives than this is walked by the run alone:
// starting the walkers would cost more than they save.
constexpr int kFewArchives = 4;
constexpr int kMostWalkers = 16;
// Walkers at work once their walks have waited on the device.
constexpr int kColdWalkers = 2;

// How many walkers, and how many archives a directory must hold beyond the
// one at the run's turn before they start.
struct WalkerPlan {
    int Walkers = 0;
    int StartAhead = kFewArchives;
};

// TALVORN_WORKERS forces the number (0: none), and the walkers then start at
// the first directory with an archive beyond the first: a test and tuning
// knob. Otherwise the number is fitted to the cores the process may use:
// none on one, as many as there are up to six. On two cores two walkers
// beside the run took 0.86 of the time of none, one walker no less than
// none (a walker woken on the run's core waits there); past six the
// kernel's own work on the opens, which the threads share, is what they
// wait for.
WalkerPlan PlanWalkers() {
    WalkerPlan plan;
    std::int32_t forced = 0;
    const Text setting = EnvironmentValue(Text("TALVORN_WORKERS"));
    if (!setting.Empty() && TextToInteger(setting, forced) && forced >= 0) {
        plan.Walkers = forced < kMostWalkers ? forced : kMostWalkers;
        plan.StartAhead = 1;
        return plan;
    }
    const int cores = UsableCores();
    plan.Walkers = cores <= 1 ? 0 : cores < 6 ? cores : 6;
    return plan;
}

// The run's side of the walkers: the line's search finds the archives a
// window ahead of the run's turn, and hands them over as it finds them.
struct SideFeed {
    WalkerPlan Plan;
    bool Tried = false;  // the walkers were started (or failed to start)
    bool Cold = false;   // the walkers found the collection's files on the device
    bool Begun = false;  // the walkers have the current line's archives
    bool Left = false;   // and its search has more to find ahead
    std::int64_t ReadAgain = 0;
};

SideFeed gFeed;
void (*gTurnHook)(std::string_view hostPath) = nullptr;

// The last line is done: the walkers end while the outputs are written.
void EndSideFeed() {
    AskSideWalkersToStop();
    ReadAheadJudgeTurns(true);
}

// True when the line holds at least n archives beyond the one found: found
// ahead by the search, which returns them in their turn.
bool ArchivesBeyond(SearchRec& search, int n) {
    std::uint32_t at = 0;
    while (search.AheadCount < static_cast<std::uint32_t>(n))
        if (!FindAhead(search, at)) return false;
    return true;
}

// Hands the archives after the one at the run's turn to the walkers, up to
// the window, as the search finds them ahead; at a line's first archive
// those it found ahead already go first. The walkers start with the first
// line that holds more than a few archives.
void FeedSideWalkers(SearchRec& search) {
    SideFeed& feed = gFeed;
    if (!feed.Begun) {
        if (!feed.Tried) {
            if (feed.Plan.Walkers == 0 || !ArchivesBeyond(search, feed.Plan.StartAhead)) return;
            feed.Tried = true;
            const int walkers = feed.Plan.Walkers;
            // The run's turns now wait on the walkers, slow for what they
            // count as much as for the device: the walkers' own reads say
            // when the read-ahead is due.
            if (StartSideWalkers(walkers, static_cast<std::size_t>(walkers < 2 ? 8 : 4 * walkers),
                                 UsableCores() > walkers + 1))
                ReadAheadJudgeTurns(false);
        }
        if (!SideWalkersRunning()) return;
        feed.Begun = true;
        feed.Left = true;
        HandSideWalkDirectory(search.Read);
        for (std::uint32_t i = 0; i < search.AheadCount; ++i)
            HandToSideWalkers(search.Ahead[(search.AheadFirst + i) % kSearchAhead]);
    }
    std::uint32_t at = 0;
    for (std::size_t room = feed.Left ? SideWalkRoom() : 0; room > 0; --room) {
        feed.Left = FindAhead(search, at);
        if (!feed.Left) break;
        HandToSideWalkers(at);
    }
}

// True when the name at the archive's turn still names the file that was
// walked before it: same device and inode, size, modification and change
// time. Looked up once, by its host path as it resolves now, as the run
// alone would open it: a directory moved away and another put in its place
// (a refreshed copy) gives the new one's file, which a walker that read the
// old one did not see.
bool StillAsWalked(const SearchRec& found, const ArchiveTurn& turn) {
    if (!turn.Identified) return false;
    FileIdentity now;
    return IdentityAt(-1, found.HostPath, now) && now == turn.Identity;
}

// The archive at its turn: as a walker found it, when it is still that file;
// else, and when no walker had it, walked now into own. The first archive
// of a line is the run's: the walkers have the ones after it.
const ArchiveTurn& TakeTurn(ArchiveWalk& walk, SearchRec& found, bool lineBegins, ArchiveTurn& own) {
    SideFeed& feed = gFeed;
    if (lineBegins) {
        DropSideWalked();
        feed.Begun = false;
    }
    const bool handed = feed.Begun;
    // A collection that comes from the device is read at its pace with the
    // read-ahead's hints far ahead of the run; the walkers' reads that
    // waited on the device start the hints, and more than two walkers
    // reading beside the hints stand in each other's way (six took 1.3
    // times the time of one or two, cold).
    if (!feed.Cold && SideWalksWaitOnTheDevice()) {
        feed.Cold = true;
        ReadAheadStartReaders();
        SetSideWalkersAtWork(kColdWalkers);
    }
    FeedSideWalkers(found);
    if (gTurnHook != nullptr) gTurnHook(found.HostPath);
    if (handed) {
        const ArchiveTurn* turn = nullptr;
        switch (TakeSideWalked(walk, found.At, found.HostPath, own, turn)) {
            case SideTurn::WalkedNow: return *turn;
            case SideTurn::WalkedAhead:
                if (StillAsWalked(found, *turn)) return *turn;
                ++feed.ReadAgain;
                break;
            case SideTurn::NotHanded:
                // Not the archive handed first: the walkers begin again
                // after it, with the next line at the latest.
                feed.Begun = false;
                break;
        }
    }
    WalkArchiveForTurn(walk, found.HostPath, own, false);
    return own;
}

// Everything the run does with an archive at its turn: the tallies, the
// last counted entry on the screen, the note of members left uncounted.
void CountTurn(const ArchiveTurn& turn, std::string_view hostPath, DirectorySummary& directory) {
    if (turn.Opened) ++Tallies.ArchivesOpened;
    const ArchiveCount& count = turn.Count;
    TallyArchive(count, directory);
    if (count.Entries > 0) {
        NoteCountedEntry(count.LastKind, KeptName(count.LastName));
        ShowCountedEntry();
    }
    if (count.DamagedAt >= 0)
        AddNote(gNotes.Damaged, NoteName(hostPath) + ": " +
                                    (count.DamageInDirectory ? "directory damaged" : "walk ended on damage") +
                                    " at byte " + std::to_string(count.DamagedAt) + ", " +
                                    std::to_string(count.Entries) + (count.Entries == 1 ? " member" : " members") +
                                    " counted");
    if (count.Uncounted.Total > 0 && turn.Row != nullptr)
        AddNote(gNotes.UncountedMethods, UncountedNote(*turn.Row, hostPath, count.Uncounted));
}

// A path list that cannot be opened ends the run before it makes any file,
// with the error number: yesterday's report and Talvorn.dat stay, and a
// nightly job sees the failure.
void CheckPathListOpens(std::string_view name) {
    static ByteFile probe;
    TakeByteFileFailure();
    const bool opened = OpenByteFile(probe, name);
    CloseByteFile(probe);
    const int code = TakeIoResult();
    const ByteFileFailure failure = TakeByteFileFailure();
    if (opened && code == 0) return;
    const char* reason = code == 3                ? "path not found"
                         : failure.HostError != 0 ? HostErrorReason(failure.HostError)
                                                  : Reason(code);
    StopRun(code != 0 ? code : kAccessDenied, "open the path list", name, reason);
}

// A directory whose sizes were held at 2^64 - 1, for a note.
void NoteHeldSizes(const DirectorySummary& directory) {
    AddNote(gNotes.HeldSizes, "the sizes counted in " + NoteName(directory.Path.View()) + " add up past " +
                                  std::to_string(kHeldSize) + " bytes: Talvorn.dat holds them at that value");
}

}  // namespace

void TallyArchive(const ArchiveCount& count, DirectorySummary& directory) {
    // Sizes from damaged Zip64 extras reach 2^64 - 1: each sum is held there.
    Tallies.SizesHeld |= count.Held;
    Tallies.SizesHeld |= AddHeldSize(Tallies.TotalPacked, count.Packed);
    Tallies.SizesHeld |= AddHeldSize(Tallies.TotalOriginal, count.Original);
    Tallies.EntriesCounted += count.Entries;
    directory.SizesHeld |= count.Held;
    directory.SizesHeld |= AddHeldSize(directory.Packed, count.Packed);
    directory.SizesHeld |= AddHeldSize(directory.Original, count.Original);
}

int RunTalvorn(const std::vector<std::string>& args) {
    gNotes = RunNotes{};
    gFeed = SideFeed{};
    gCollection.Notes = CollectionNotes{};
    // What the run counts is in the central directory: a ZIP is read from
    // its end whenever its end record vouches for it.
    ReaderSettings.ReadZipFromEnd = true;
    // The reader opens what the searches found by its host path.
    ReaderSettings.HostPathNames = true;
    // The screen shows one counted name now and then: the walk leaves each
    // stored name as it lies, for the screen to split when it shows one.
    ReaderSettings.UnsplitNames = true;
    DrawProgressFrame();
    WatchTotals(&Tallies.TotalPacked, &Tallies.TotalOriginal);
    if (args.size() != 2) {
        WriteUsage();
        return 1;
    }
    const std::string& pathListName = args[0];
    const std::string& reportName = args[1];

    // One run at a time writes a pair of outputs: a second one in the same
    // directories waits for the first, then gives up, its outputs untouched.
    // The run's two outputs, each resolved once: the lock, the recovery,
    // every check and the outputs' creation take these values.
    ResolvedName reportFile = ResolveName(reportName);
    ResolvedName summaryFile = ResolveName(kSummaryFileName);
    std::string_view busy;
    if (LockOutputPair(summaryFile, reportFile, kPairLockWaitMs, gPairLock, busy) != 0)
        StopRun(kPairBusy, "write", busy, "another run is writing it");
    // Before anything else: a run killed between the moves of its two
    // outputs left a new Talvorn.dat beside an old report.
    SetInterruptsHeld(true);
    bool journal = false;
    gNotes.PairPutBack = RecoverOutputPair(summaryFile, reportFile, gPairLock.Held, journal);
    SetInterruptsHeld(false);
    // A recovery moves and removes files of the pair's names: they are
    // looked up again as it left them.
    if (journal) {
        reportFile = ResolveName(reportName);
        summaryFile = ResolveName(kSummaryFileName);
    }
    const ResolvedName pathList = ResolveName(pathListName);
    // The outputs in the order the run makes them.
    const RunOutput outputs[] = {
        {reportFile, "the report", true},
        {summaryFile, "the summary file Talvorn.dat", false},
    };
    CheckOutputsSpareInputs(pathList, outputs);
    // The run's one walk: an archive at a time.
    ArchiveWalk walk;
    CheckReportIsNoInput(walk, pathList, reportFile);

    CheckPathListOpens(pathListName);

    // The outputs are written beside the old ones and installed at the end;
    // one written in place is opened once every other file is.
    TextFile report;
    Check(BeginOutput(report, reportFile), "create", reportName);
    Tallies = RunTallies{};

    TextFile summary;
    Check(BeginOutput(summary, summaryFile), "create", kSummaryFileName);
    Check(OpenCollection(gCollection, pathListName), "open", pathListName);
    Check(OpenOutputInPlace(report), "create", reportName);
    Check(OpenOutputInPlace(summary), "create", kSummaryFileName);
    ShowPathFile(pathListName);
    ShowReportFile(reportName);
    gFeed.Plan = PlanWalkers();
    ArchiveTurn own;
    int readError = 0;
    while (NextCollectionLine(gCollection, readError)) {
        DirectorySummary directory{.Path = gCollection.Line.Path};
        ShowDirectory(directory);
        bool lineBegins = true;
        while (NextCollectionFile(gCollection)) {
            SearchRec& found = gCollection.Search;
            ShowProcessingFile(found.Name);
            // The very file found: no second resolution of the name, which
            // could name its case twin, or a file that the line and the name
            // only spell together.
            const ArchiveTurn& turn = TakeTurn(walk, found, lineBegins, own);
            lineBegins = false;
            CountTurn(turn, found.HostPath, directory);
            // One that cannot be opened, by the type test or the reader,
            // rings the bell.
            if (turn.Failure.AtOpen) Beep(kBeepHz, kBeepMs);
            NoteFileFailure(gCollection, found.HostPath, turn.Failure);
            ++directory.Files;
        }
        if (directory.SizesHeld) NoteHeldSizes(directory);
        Check(WriteSummaryLine(summary, directory), "write", kSummaryFileName);
    }
    EndSideFeed();
    Check(readError, "read", pathListName);

    EndProgressScreen();
    Check(CloseTextFile(summary), "write", kSummaryFileName);
    // A report written in place holds today's lines as soon as they are
    // written: Talvorn.dat is on the disk before the report is touched.
    if (report.Temporary.empty()) Check(SyncReplacement(summary), "write", kSummaryFileName);
    CloseCollection(gCollection);
    Check(WriteBulletinReport(report, static_cast<std::uint64_t>(Tallies.EntriesCounted),
                              static_cast<std::uint64_t>(Tallies.ArchivesOpened), Tallies.TotalPacked,
                              Tallies.TotalOriginal),
          "write", reportName);
    Check(CloseTextFile(report), "write", reportName);
    // Both complete: on the disk with the pair's journal, and only then do
    // they replace yesterday's, as a pair, so neither a failure nor an
    // interrupt leaves a new Talvorn.dat beside an old report.
    PairEnd end;
    const int ready = ReadyOutputPair(summary, report, end);
    Check(ready, "write", end.Failed);
    SetInterruptsHeld(true);
    const int installed = InstallOutputPair(summary, report, end);
    Check(installed, "write", end.Failed);
    if (end.JournalError != 0) gNotes.PairWithoutJournal = HostErrorReason(end.JournalError);
    if (end.SyncError != 0)
        gNotes.PairNotSynced = std::string(end.SyncFailed) + " (" + HostErrorReason(end.SyncError) + ")";
    // Both in place: the run has succeeded, whatever signal comes now.
    LetInterruptsPass();
    SetInterruptsHeld(false);
    // No walker outlives the run.
    StopSideWalkers();
    UnlockOutputPair(gPairLock);
    const NoteList& unsearched = gCollection.Notes.Directories;
    return unsearched.First.empty() && unsearched.More == 0 ? 0 : kDirectoryNotSearched;
}

void SetTurnHookForTests(void (*hook)(std::string_view hostPath)) { gTurnHook = hook; }

std::int64_t ArchivesReadAgainForTests() { return gFeed.ReadAgain; }

std::vector<std::string> RunNoteLines() {
    std::vector<std::string> lines;
    if (gNotes.PairPutBack)
        lines.push_back(
            "a run stopped between moving Talvorn.dat and its report into place: its Talvorn.dat was taken "
            "back, and the one before it put back, before this run began");
    if (!gNotes.PairWithoutJournal.empty())
        lines.push_back("Talvorn.dat and its report were moved into place without the journal that lets the next "
                        "run put the old pair back after a stop between the two moves (the journal could not be "
                        "made: " + gNotes.PairWithoutJournal + ")");
    if (!gNotes.PairNotSynced.empty())
        lines.push_back("the directory of " + gNotes.PairNotSynced +
                        " could not be synced: the outputs are in place, but a power cut soon after may bring "
                        "the old ones back");
    AddCollectionNoteLines(lines, gCollection.Notes);
    AddNoteLines(lines, gNotes.Damaged, "damaged archives");
    AddNoteLines(lines, gNotes.UncountedMethods, "archives with members not counted for their method");
    AddNoteLines(lines, gNotes.HeldSizes, "directories whose sizes were held");
    if (Tallies.SizesHeld)
        lines.push_back("the sizes counted add up past " + std::to_string(kHeldSize) +
                        " bytes: the screen and the report hold them at that value");
    AddPathListNoteLines(lines, gCollection.Notes);
    return lines;
}

int RunProgram(int argc, char** argv) {
    StartProcess(argc, argv);
    StartConsole();
    WatchInterrupts();
    StartArchiveReader();
    // Without its threads (a host that refuses them) the run reads one
    // archive after the other, as the device answers.
    StartReadAhead();
    const int code = RunTalvorn(ProgramArguments());
    StopReadAhead();
    FinishConsole();
    // After the screen. On the terminal that shows it the cursor may stand
    // inside the frame: the notes begin below the last row written instead.
    const std::vector<std::string> notes = RunNoteLines();
    if (!notes.empty() && ConsoleIsTerminal() && StandardErrorIsTerminal())
        for (int row = CursorRow(); row <= LastRowWritten(); ++row) std::fputc('\n', stderr);
    for (const std::string& line : notes) std::fprintf(stderr, "talvorn: %s\n", line.c_str());
    return code;
}
