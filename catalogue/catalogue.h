// The SQLite catalogue of a collection, kept up to date run by run.
//
// A run is one transaction. The caller asks, for each archive it finds,
// whether the archive is unchanged since the last run (the same host path,
// size, modification time, device and inode): then it is not opened and
// keeps its rows. A new or changed one is read, its records handed over one
// by one, and its rows replace the old ones. At the end the archives that
// this run did not see are removed. A run that fails or is killed leaves
// the catalogue as it was before it; a new catalogue appears only when its
// first run is complete.
//
//   Catalogue cat;
//   if (!StartCatalogueRun(cat, file, {.PathList = ..., .Reader = ...})) fail;
//   for each archive found:
//       verdict = LookUpArchive(cat, hostPath, statBefore, line, stored);
//       new or changed: AddCatalogueMember(cat, m)...; EndCatalogueArchive(cat, result, statAfter);
//       unchanged or seen: use stored's figures
//   StoreCatalogueDirectory(cat, d) for each path-list line;
//   FinishCatalogueRun(cat, counts);   then CatalogueRunLine(file, counts) on standard error
//   CloseCatalogue(cat);               always; undoes a run not finished
//
// On any false (or kCatalogueFailed), the run stops: CatalogueFailureLine
// says why and CatalogueExitCode gives the exit code; CloseCatalogue then
// leaves the catalogue as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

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
};

// The catalogue and the run in progress: owned by the caller, a plain record.
struct Catalogue {
    sqlite3* Db = nullptr;
    std::string File;       // the catalogue as named
    // A new catalogue is made in Temporary and moved to Target when complete:
    // both absolute, so the caller may change its directory meanwhile.
    std::string Temporary;
    std::string Target;
    bool Fresh = false;     // no catalogue existed before this run
    bool InRun = false;     // the run's transaction is open
    CatalogueProblem Problem = CatalogueProblem::None;
    bool Refused = false;   // the problem came before the run changed anything
    std::string Detail;     // the problem in a few words
    unsigned WaitMs = 0;

    sqlite3_stmt* LookUp = nullptr;
    sqlite3_stmt* MarkSeen = nullptr;
    sqlite3_stmt* MoveLine = nullptr;
    sqlite3_stmt* DropMembers = nullptr;
    sqlite3_stmt* PutArchive = nullptr;
    sqlite3_stmt* PutMember = nullptr;
    sqlite3_stmt* PutDirectory = nullptr;

    CatalogueRunCounts Counts;
    std::int64_t NextArchive = 1;
    std::int64_t ArchivesAtStart = 0;
    // The name and CRC indexes are dropped while many archives are rewritten
    // and made again at the end, which costs less than keeping them up.
    bool IndexesDeferred = false;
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

// Closes the catalogue. A run not finished is undone; the file of a new
// catalogue not finished is removed.
void CloseCatalogue(Catalogue& cat);

// The line for standard error after a finished run:
// "talvorn-list: FILE: run 3: 2 new, 1 changed, 2 removed, 17 unchanged\n".
std::string CatalogueRunLine(std::string_view file, const CatalogueRunCounts& counts);
// The line for standard error after a failure, and the exit code it gives.
std::string CatalogueFailureLine(const Catalogue& cat);
int CatalogueExitCode(const Catalogue& cat);
