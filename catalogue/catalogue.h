// The SQLite catalogue of a collection, kept up to date run by run.
//
// A run is one transaction. The caller asks, for each archive it finds,
// whether the archive is unchanged since the last run (the same real host
// path, size, modification and change time, device and inode): then it is
// not opened and keeps its rows. A new or changed one is read, its records
// handed over one by one, and its rows replace the old ones. A file that
// another archive's row knows by its device, inode, size and modification
// time, and whose old path no longer names it, has moved: it keeps its row.
// At the end the archives that this run did not see are absent when their
// path-list line was offline (it could not be searched, or was empty),
// else removed: a removed archive keeps its row, as history, and loses its
// members. A run that fails or is killed leaves the catalogue as it was
// before it; a new catalogue appears only when its first run is complete.
//
//   Catalogue cat;
//   if (!StartCatalogueRun(cat, file, {.PathList = ..., .Reader = ...})) fail;
//   ReadAgainInCatalogue(cat, path) for each archive to be read again (--reread)
//   for each path-list line: BeginCatalogueLine(cat, line, dir), then
//     for each archive found:
//       verdict = LookUpArchive(cat, hostPath, statBefore, line, stored);
//       new or changed: AddCatalogueMember(cat, m)...; EndCatalogueArchive(cat, result, statAfter);
//       unchanged or seen: use stored's figures
//     MarkCatalogueLineOffline(cat) when its search failed or found nothing;
//     StoreCatalogueDirectory(cat, d);
//   FinishCatalogueRun(cat, counts);   then CatalogueRunLine(file, counts) on standard error
//   CloseCatalogue(cat);               always; undoes a run not finished
//
// The calls are the caller's, from one thread. The member and archive rows
// handed over are stored by a thread of the catalogue's own beside it
// (catalogue_store.cpp), every one of them before any later statement.
//
// On any false (or kCatalogueFailed), the run stops: CatalogueFailureLine
// says why and CatalogueExitCode gives the exit code; CloseCatalogue then
// leaves the catalogue as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
// What stores a run's member and archive rows beside the walk (catalogue_store.cpp).
struct CatalogueStorer;

// Exit codes of a run whose catalogue failed, beside the lister's 0 (all
// listed), 1 (usage) and 2 (some file refused).
constexpr int kExitCatalogueRefused = 3;  // refused before the run began: nothing read, nothing changed
constexpr int kExitCatalogueFailed = 4;   // the update failed and was undone

// What the host says of an archive's file.
struct CatalogueFileStat {
    std::int64_t Size = 0;
    std::int64_t MtimeNs = 0;  // modification time, nanoseconds since 1970
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t CtimeNs = 0;  // change time (0: not known, not compared)
    friend bool operator==(const CatalogueFileStat&, const CatalogueFileStat&) = default;
};


// An archive as the run read it, or as the catalogue holds it.
struct CatalogueArchive {
    // The path-list line it was found under, from 1 (as LookUpArchive was told).
    std::int64_t Line = 0;
    std::uint32_t Type = 0;      // 0 none, 1 ARC, 2 ZIP, 3 ZOO, 4 LZH, 5 DWC, ...
    std::string_view Reason;     // why it was not read as an archive; empty when it was
    std::uint64_t Entries = 0;   // what the run counts in it
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
    // The read was cut short by the host (cannot be opened, I/O error): what
    // was read is kept, and the next run reads it again.
    bool ReadAgain = false;
    // The host's clock when the read ended, nanoseconds since 1970, and the
    // grain of the file system's time stamps. A file whose change time (its
    // modification time when that is not known) lies within a grain of its
    // read may be written again in the same tick, unseen by the change
    // test: the next run reads it again. ReadAtNs 0: no such test.
    std::int64_t ReadAtNs = 0;
    std::int64_t TimeGrainNs = 0;
};

// One directory record of an archive: the fields of the lister's JSON form.
// Texts are the stored bytes; integers are wide enough for any format's.
struct CatalogueMember {
    std::string_view Record;  // "local", "central", "end", "member", "extension", or another the reader names
    std::uint32_t Kind = 0;
    std::string_view Name;
    std::string_view Path;
    std::string_view Extra;
    std::string_view Comment;
    std::string_view FullName;
    std::string_view FullComment;
    std::uint64_t OriginalSize = 0;
    std::uint64_t PackedSize = 0;
    std::uint32_t DateTime = 0;  // the raw DOS value
    std::string_view When;       // "YYYY-MM-DD HH:MM:SS"
    std::uint32_t Crc = 0;
    std::uint32_t Attr = 0;
    std::int64_t HeaderPos = 0;
    std::int64_t RecordLen = 0;
    std::uint32_t InternalAttr = 0;
    std::uint32_t Flags = 0;
    // A record that names the host system that made it gives that system's
    // number in its format's numbering, and its method; HostOs -1: the
    // record names none, and neither is stored.
    std::uint32_t Method = 0;
    std::int32_t HostOs = -1;
};

// One line of the path list, as the directory summary file shows it.
struct CatalogueDirectory {
    std::int64_t Line = 0;  // from 1
    std::string_view Dir;   // the path as used
    std::uint64_t Files = 0;
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
    std::uint64_t Entries = 0;   // the entries the run counts under the line
    std::uint64_t Archives = 0;  // the files it counts as archives
};

struct CatalogueRunStart {
    std::string_view PathList;  // the path list as named
    // What reads the archives: the program's version and the options that
    // change the records it yields. An archive read under another is read again.
    std::string_view Reader;
    unsigned WaitMs = 10000;  // how long a lock held by another program is waited for
    std::int64_t MaxPages = 0;  // test seam: the catalogue's page limit (0: none of ours)
};

struct CatalogueRunCounts {
    std::int64_t Run = 0;  // the run's id
    std::int64_t New = 0;
    std::int64_t Changed = 0;
    std::int64_t Removed = 0;
    std::int64_t Unchanged = 0;
    std::int64_t ReadAgain = 0;  // kept, but to be read again by the next run
    std::int64_t Moved = 0;      // found at another path, their rows kept
    std::int64_t Absent = 0;     // kept as absent after the run
    std::int64_t Returned = 0;   // absent before the run, found again by it
};

// The answer of LookUpArchive.
enum CatalogueVerdict : std::uint8_t {
    kCatalogueNew,        // read it: hand over its records, then EndCatalogueArchive
    kCatalogueChanged,    // the same
    kCatalogueUnchanged,  // do not open it: stored holds what the catalogue keeps
    kCatalogueSeen,       // already found by this run (a second line names it): stored as above
    kCatalogueFailed,
};

enum class CatalogueProblem : std::uint8_t {
    None,
    NotCatalogue,  // the file is not a Talvorn catalogue
    NewerSchema,   // a catalogue of a newer Talvorn
    Damaged,       // a Talvorn catalogue that SQLite finds damaged
    ReadOnly,      // the file, its directory or its medium cannot be written
    Locked,        // another program held it past the wait
    CannotMake,    // a new catalogue cannot be made there
    DiskFull,
    IoError,
    Misuse,        // the calls came out of order
    Stopped,       // the caller's stop flag was raised (a signal)
};

// The catalogue and the run in progress: owned by the caller, a plain record.
struct Catalogue {
    sqlite3* Db = nullptr;
    std::string File;       // the catalogue as named
    // A new catalogue is made in Temporary and moved to Target when complete:
    // both absolute, so the caller may change its directory meanwhile.
    std::string Temporary;
    std::string Target;
    // The new file opened again to start its write-back, held until SQLite
    // has closed it: a close before then would drop SQLite's locks on it.
    int WriteBack = -1;
    bool Fresh = false;     // no catalogue existed before this run
    bool LogFilesBefore = false;  // its log's files lay beside it when it was opened
    bool InRun = false;     // the run's transaction is open
    CatalogueProblem Problem = CatalogueProblem::None;
    bool Refused = false;   // the problem came before the run changed anything
    std::string Detail;     // the problem in a few words
    unsigned WaitMs = 0;

    sqlite3_stmt* LookUp = nullptr;
    sqlite3_stmt* MarkSeen = nullptr;
    sqlite3_stmt* DropMembers = nullptr;
    sqlite3_stmt* PutArchive = nullptr;
    sqlite3_stmt* PutDirectory = nullptr;
    sqlite3_stmt* FindMoved = nullptr;
    sqlite3_stmt* MoveArchive = nullptr;
    sqlite3_stmt* RecordMove = nullptr;
    sqlite3_stmt* Touch = nullptr;
    sqlite3_stmt* MarkOffline = nullptr;
    sqlite3_stmt* LastMember = nullptr;

    CatalogueRunCounts Counts;
    std::int64_t NextArchive = 1;
    std::int64_t ArchivesAtStart = 0;
    std::int64_t MembersAtStart = 0;
    // Member rows written and deleted so far by this run.
    std::int64_t MembersAdded = 0;
    std::int64_t MembersDeleted = 0;
    // The member indexes are dropped once the rows rewritten are many and
    // made again at the end, which costs less than keeping them up.
    bool IndexesDeferred = false;
    // The path-list line being searched, as BeginCatalogueLine named it.
    std::int64_t LineNumber = 0;
    std::string LineDir;
    // The archive whose records are being handed over (0: none).
    std::int64_t Current = 0;
    std::int64_t CurrentFirstRun = 0;
    std::int64_t NextSeq = 0;
    std::string CurrentPath;
    CatalogueFileStat CurrentStat;
    std::int64_t CurrentLine = 0;
    // Texts as stored (each byte b as the character U+00bb), reused from call
    // to call; StoredReason backs the Reason that LookUpArchive returns.
    std::string TextBuffer[9];
    std::string StoredReason;
    // The member and archive rows handed over and not yet stored, and the
    // thread that stores them; null outside a run.
    CatalogueStorer* Storer = nullptr;
    // A new catalogue holds only what this run stored: the real host paths
    // looked up so far, by a 64-bit hash (open addressing, 0 empty), tell a
    // path never seen, which is new without asking SQLite.
    std::vector<std::uint64_t> PathHashes;
    std::size_t PathCount = 0;
    // The archive LookUpArchive last answered for, new or catalogued: the
    // one whose test results are read or kept (catalogue_tests.h).
    std::int64_t LastArchive = 0;
    sqlite3_stmt* TestStatements[6] = {};
};

// Opens the catalogue file, or prepares a new one when it does not exist,
// takes the write lock (waiting up to WaitMs) and begins the run. Refuses a
// file that is not a Talvorn catalogue, or one of a newer schema, without
// writing anything to it or beside it.
bool StartCatalogueRun(Catalogue& cat, const std::string& file, const CatalogueRunStart& start);

// Tells what to do with an archive found at hostPath with stat (taken before
// it is read); line is the path-list line it was found under. For
// kCatalogueUnchanged and kCatalogueSeen, stored is filled with what the
// catalogue holds (Reason valid until the next call). For kCatalogueNew and
// kCatalogueChanged the archive's records follow, ended by EndCatalogueArchive.
CatalogueVerdict LookUpArchive(Catalogue& cat, std::string_view hostPath, const CatalogueFileStat& stat,
                               std::int64_t line, CatalogueArchive& stored);
// The path-list line whose archives follow: its number and its directory as
// Talvorn.dat shows it, which the absent archives are kept under.
bool BeginCatalogueLine(Catalogue& cat, std::int64_t line, std::string_view dir);
// The line being searched was offline: its directory could not be searched
// or was empty (the mount point of a volume not mounted). Its archives
// not found are kept, marked absent, instead of removed.
bool MarkCatalogueLineOffline(Catalogue& cat);
// Makes the run read an archive again whatever its stat says: the archive
// at hostPath (its real host path), or every archive when hostPath is
// empty. found is false when the catalogue has no such archive.
bool ReadAgainInCatalogue(Catalogue& cat, std::string_view hostPath, bool& found);
// The next record of the archive being read, in the reader's order.
bool AddCatalogueMember(Catalogue& cat, const CatalogueMember& m);
// Ends the archive being read: read is what the run found in it, after the
// stat taken when the reading was done. A file that changed while it was
// read keeps what was read and is read again by the next run.
bool EndCatalogueArchive(Catalogue& cat, const CatalogueArchive& read, const CatalogueFileStat& after);

// A path-list line's summary, once its archives are done.
bool StoreCatalogueDirectory(Catalogue& cat, const CatalogueDirectory& d);

// Removes the archives this run did not see, records the run's counts and
// commits; a new catalogue is then moved into place.
bool FinishCatalogueRun(Catalogue& cat, CatalogueRunCounts& counts);

// From now on the catalogue's work stops at its next step once *flag is
// not 0 (set by a signal handler, read by the thread that stores rows too):
// the run fails as Stopped and is undone.
void StopCatalogueOn(Catalogue& cat, const std::atomic<int>* flag);

// Closes the catalogue. A run not finished is undone; the file of a new
// catalogue not finished is removed.
void CloseCatalogue(Catalogue& cat);

// The line for standard error after a finished run:
// "talvorn-list: FILE: run 3: 2 new, 1 changed, 2 removed, 17 unchanged\n",
// then ", N moved", ", N back", ", N absent" when there are any.
std::string CatalogueRunLine(std::string_view file, const CatalogueRunCounts& counts);
// The line for standard error after a failure, and the exit code it gives.
std::string CatalogueFailureLine(const Catalogue& cat);
int CatalogueExitCode(const Catalogue& cat);

// ---- Questions a keeper asks, answered from the catalogue alone ----
//
// The catalogue opened read-only: no archive is opened, nothing is written,
// and a run going on meanwhile is neither waited for nor held up.
struct CatalogueReader {
    sqlite3* Db = nullptr;
    std::string File;
    CatalogueProblem Problem = CatalogueProblem::None;
    std::string Detail;
};
bool OpenCatalogueToRead(CatalogueReader& reader, const std::string& file);
void CloseCatalogueReader(CatalogueReader& reader);
// "talvorn-list: FILE: ...\n" for a reader's problem.
std::string CatalogueReaderFailureLine(const CatalogueReader& reader);

// A member as the questions give it, with its archive.
struct FoundMember {
    std::int64_t Archive = 0;  // the archive's row id; with Seq, the member's identity
    std::int64_t Seq = 0;
    std::string HostPath;      // the archive's
    std::string Dir;           // its path-list line, as Talvorn.dat shows it
    std::string State;         // "present" or "absent"
    std::string Record;
    std::string FullName;
    std::string When;
    std::uint64_t Size = 0;
    std::uint64_t Packed = 0;
    std::uint32_t Crc = 0;
};

// Members whose base name (or, for a pattern holding '/' or '\', whose whole
// name) is pattern, ignoring ASCII case; '*', '?' and [...] as in a shell.
// One for each name of each archive (a ZIP's local and central records of
// one file are one).
bool FindCatalogueMembers(CatalogueReader& reader, std::string_view pattern, std::vector<FoundMember>& out);

// Members with the same CRC and size in more than one archive; Saving is
// what removing every copy but one would free: (Archives - 1) * Size.
struct DuplicateGroup {
    std::uint32_t Crc = 0;
    std::uint64_t Size = 0;
    std::int64_t Archives = 0;
    std::uint64_t Saving = 0;
    std::vector<FoundMember> Members;
};
// Largest saving first; each group is handed to each as it is complete.
bool FindCatalogueDuplicates(CatalogueReader& reader, bool (*each)(const DuplicateGroup&, void*), void* context);

// What happened to an archive since a run.
struct ArchiveChange {
    std::string Kind;      // "new", "changed", "moved", "removed", "absent"
    std::string HostPath;  // for a move, where it is now
    std::string FromPath;  // for a move, where it was
    std::int64_t Run = 0;  // the run that did it (for "absent": since which it is)
};
// Since run since (0 and below: the run before the last, so that the last
// run's work shows); lastRun is the last finished run.
bool FindCatalogueChanges(CatalogueReader& reader, std::int64_t& since, std::int64_t& lastRun,
                          std::vector<ArchiveChange>& out);

// A path-list line's figures as the last run stored them.
struct DirectoryTotal {
    std::int64_t Line = 0;
    std::string Dir;
    std::uint64_t Files = 0, Entries = 0, Archives = 0, Original = 0, Packed = 0;
};
bool ReadCatalogueTotals(CatalogueReader& reader, std::vector<DirectoryTotal>& out);

// An archive's members in their order, by its real host path; found false
// when the catalogue holds no archive there.
bool ListCatalogueArchive(CatalogueReader& reader, std::string_view hostPath, bool& found,
                          std::vector<FoundMember>& out);
