// The catalogue file: telling a Talvorn catalogue from any other file before
// SQLite touches it, making a new one beside its name and moving it into
// place when its first run is complete, and what a failure is called.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue_sql.h"
#include "catalogue/catalogue_tests.h"
#include "platform/host_error.h"
#include "platform/note_text.h"
#include "platform/text_file.h"

namespace {

// One thread uses a catalogue's connection: SQLite need not lock its own
// structures for every call.
constexpr int kOneThread = SQLITE_OPEN_NOMUTEX;

// The first 100 bytes of an SQLite database file are its header:
//   0  16  "SQLite format 3\0"
//  60   4  user version (big-endian): the schema version
//  68   4  application id (big-endian)
constexpr std::size_t kHeaderSize = 100;
constexpr char kSqliteMagic[] = "SQLite format 3";  // with its NUL, 16 bytes

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. The bytes 00 00 01 02 give 258.
std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Purely textual: "a/b.db" gives "a", "b.db" gives "." and "/b.db" gives "/", so the result is
// never empty when the file sits in the root or the working directory.
std::string DirectoryOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// lstat does not follow a symbolic link, so a link that leads nowhere still counts as existing.
// OpenCatalogueFile relies on this to tell such a link from a free name. A failure of any kind
// reads as absent.
bool FileExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

const char* WriteProblemWords(int err) { return err == EROFS ? "read-only file system" : HostErrorReason(err); }

// Looks at an existing file's header without SQLite, which would roll back
// a journal beside it or make files of its own before saying that the file
// is none of its.
bool CheckCatalogueHeader(Catalogue& cat, const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CatalogueFail(cat, CatalogueProblem::IoError, HostErrorReason(errno));
    struct stat st {};
    unsigned char header[kHeaderSize];
    ssize_t got = 0;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
        got = pread(fd, header, kHeaderSize, 0);
        if (got < 0) err = errno;
    }
    close(fd);
    if (err != 0) return CatalogueFail(cat, CatalogueProblem::IoError, HostErrorReason(err));
    if (S_ISDIR(st.st_mode)) return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "a directory");
    if (!S_ISREG(st.st_mode)) return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "not a regular file");
    if (st.st_size == 0) return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "an empty file");
    if (got < static_cast<ssize_t>(kHeaderSize) || std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0)
        return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "not an SQLite database");
    if (Be32(header + 68) != static_cast<std::uint32_t>(kCatalogueApplicationId))
        return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "an SQLite database of another program");
    // A newer schema is refused before SQLite makes its log beside it.
    if (Be32(header + 60) > static_cast<std::uint32_t>(kCatalogueSchemaVersion))
        return CatalogueFail(cat, CatalogueProblem::NewerSchema, std::to_string(Be32(header + 60)));
    return true;
}

// The schema as the open transaction sees it, after SQLite has rolled back
// whatever a killed run left in its journal.
bool CheckSchemaVersion(Catalogue& cat, int& version) {
    std::int64_t values[2] = {0, 0};
    const char* const pragmas[2] = {"PRAGMA application_id", "PRAGMA user_version"};
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(cat.Db, pragmas[i], -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) values[i] = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW) return CatalogueFailSql(cat, rc, "reading its schema version");
    }
    if (values[0] != kCatalogueApplicationId)
        return CatalogueFail(cat, CatalogueProblem::NotCatalogue, "an SQLite database of another program");
    if (values[1] > kCatalogueSchemaVersion)
        return CatalogueFail(cat, CatalogueProblem::NewerSchema, std::to_string(values[1]));
    if (values[1] < 1) return CatalogueFail(cat, CatalogueProblem::Damaged, "it has no schema version");
    version = static_cast<int>(values[1]);
    return true;
}

// The log and its index stay beside the catalogue when the last program
// closes it, the log emptied: a reader that may not write (another user, a
// read-only page) cannot make them, and without them it could not read the
// catalogue at all.
bool KeepLogFiles(Catalogue& cat) {
    int persist = 1;
    const int rc = sqlite3_file_control(cat.Db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    return rc == SQLITE_OK || CatalogueFailSql(cat, rc, "opening it");
}

// A new catalogue in place gets its log's two files, so that its first
// reader finds them. The catalogue is complete already: should this fail,
// the next run makes them.
void MakeLogFiles(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | kOneThread, nullptr) == SQLITE_OK) {
        int persist = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        sqlite3_exec(db, "PRAGMA journal_size_limit = 0; SELECT count(*) FROM runs", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// An existing catalogue, written in place under a write-ahead log: readers
// go on reading the state before the run while it writes, and a run killed
// leaves frames in the log that no reader takes, so a reader that may not
// write (sqlite3 -readonly) finds the catalogue as it was, where a rollback
// journal left behind would have to be rolled back by a writer first.
bool OpenExisting(Catalogue& cat, const std::string& file) {
    if (!CheckCatalogueHeader(cat, file)) return false;
    if (access(file.c_str(), W_OK) != 0)
        return CatalogueFail(cat, CatalogueProblem::ReadOnly, WriteProblemWords(errno));
    if (access(DirectoryOf(file).c_str(), W_OK) != 0)
        return CatalogueFail(cat, CatalogueProblem::ReadOnly,
                             std::string("its journal cannot be made beside it: ") + WriteProblemWords(errno));
    cat.LogFilesBefore = FileExists(file + "-wal") || FileExists(file + "-shm");
    const int rc = sqlite3_open_v2(file.c_str(), &cat.Db, SQLITE_OPEN_READWRITE | kOneThread, nullptr);
    if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "opening it");
    if (sqlite3_db_readonly(cat.Db, "main") == 1)
        return CatalogueFail(cat, CatalogueProblem::ReadOnly, "opened read-only");
    sqlite3_busy_timeout(cat.Db, static_cast<int>(cat.WaitMs));
    // A catalogue of an older Talvorn is turned to the log once: that takes
    // a moment with no other program reading it, waited for like the lock.
    if (!CatalogueExec(cat, "PRAGMA journal_mode = WAL; PRAGMA temp_store = FILE; PRAGMA journal_size_limit = 0") ||
        !KeepLogFiles(cat))
        return false;
    // The write lock first: the schema is read under it, so no other run can
    // change the file between the check and the update.
    int version = 0;
    return CatalogueExec(cat, "BEGIN IMMEDIATE") && CheckSchemaVersion(cat, version) &&
           BringSchemaUpToDate(cat, version);
}

// A new catalogue, made in a file of its own beside its name: nothing else
// can see it, so it needs no journal on disk and no sync until it is moved
// into place.
bool OpenFresh(Catalogue& cat, const std::string& file) {
    cat.Fresh = true;
    const std::string dir = DirectoryOf(file);
    if (access(dir.c_str(), W_OK) != 0) {
        const int err = errno;
        return CatalogueFail(cat, err == EROFS ? CatalogueProblem::ReadOnly : CatalogueProblem::CannotMake,
                             err == ENOENT ? "no such directory" : WriteProblemWords(err));
    }
    // SQLite would take a journal left beside the name for the new file's own.
    for (const char* suffix : {"-journal", "-wal"}) {
        if (FileExists(file + suffix))
            return CatalogueFail(cat, CatalogueProblem::CannotMake,
                                 "a journal " + PrintableName(file + suffix) + " lies beside it");
    }
    cat.Target = file;
    if (file.front() != '/') {
        char* here = getcwd(nullptr, 0);
        if (here == nullptr) return CatalogueFail(cat, CatalogueProblem::CannotMake, HostErrorReason(errno));
        cat.Target = std::string(here) + "/" + file;
        std::free(here);
    }
    cat.Temporary = TemporaryBeside(cat.Target);
    unlink(cat.Temporary.c_str());
    const int rc =
        sqlite3_open_v2(cat.Temporary.c_str(), &cat.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kOneThread, nullptr);
    if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "making it");
    const std::string pragmas = "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;"
                                "PRAGMA locking_mode = EXCLUSIVE; PRAGMA temp_store = FILE; PRAGMA application_id = " +
                                std::to_string(kCatalogueApplicationId) +
                                "; PRAGMA user_version = 1;";
    cat.IndexesDeferred = true;
    return CatalogueExec(cat, pragmas.c_str()) && CatalogueExec(cat, "BEGIN") && CatalogueExec(cat, kCatalogueTables) &&
           BringSchemaUpToDate(cat, 1);
}

// Picks the way in by what stands under the name: something stat can reach goes to OpenExisting, a
// name that is really free goes to OpenFresh, the rest is refused. On failure the connection may
// stay open in cat, and CloseCatalogue releases it.
bool OpenCatalogueFile(Catalogue& cat, const std::string& file) {
    if (file.empty()) return CatalogueFail(cat, CatalogueProblem::CannotMake, "an empty name");
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) return OpenExisting(cat, file);
    const int err = errno;
    // stat follows links and lstat does not, so ENOENT from stat has two meanings: no entry at
    // all, or a link whose target is missing. Only the first leads to a new catalogue.
    if (err == ENOENT && !FileExists(file)) return OpenFresh(cat, file);
    if (err == ENOENT) return CatalogueFail(cat, CatalogueProblem::CannotMake, "a symbolic link that leads nowhere");
    return CatalogueFail(cat, err == ENOTDIR ? CatalogueProblem::CannotMake : CatalogueProblem::IoError,
                         HostErrorReason(err));
}

// Moves a complete new catalogue into place, never over a file that another
// program made under the name meanwhile.
bool InstallFresh(Catalogue& cat) {
    const int fd = open(cat.Temporary.c_str(), O_RDONLY | O_CLOEXEC);
    // The file was written with synchronous = OFF, so this is where its contents are forced to
    // disk. It has to come before the rename, or a power cut could leave the final name on an
    // incomplete file.
    const bool synced = fd >= 0 && fsync(fd) == 0;
    const int syncErr = errno;
    if (fd >= 0) close(fd);
    if (!synced) return CatalogueFail(cat, CatalogueProblem::IoError, HostErrorReason(syncErr));
    // RENAME_NOREPLACE makes the test for a taken name and the move one step. A separate check
    // followed by a plain rename would leave a gap in which another program's file could be
    // overwritten.
    if (renameat2(AT_FDCWD, cat.Temporary.c_str(), AT_FDCWD, cat.Target.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        // A file system without the no-replace rename: a hard link fails
        // just as surely when the name is taken.
        if (err == EINVAL || err == ENOSYS) {
            err = link(cat.Temporary.c_str(), cat.Target.c_str()) == 0 ? 0 : errno;
            if (err == 0) unlink(cat.Temporary.c_str());
        }
        if (err == EEXIST)
            return CatalogueFail(cat, CatalogueProblem::CannotMake, "another program made the file meanwhile");
        if (err != 0) return CatalogueFail(cat, CatalogueProblem::IoError, HostErrorReason(err));
    }
    // From here the file belongs to its final name. CloseCatalogue unlinks whatever Temporary
    // names, so the field is emptied once the move has succeeded, and stays set on the failures
    // above so that the file is cleaned up.
    cat.Temporary.clear();
    // The rename is a change to the directory, which has its own data to sync; syncing the file
    // does not cover its new name.
    const int dirFd = open(DirectoryOf(cat.Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// Making an index sorts every member's key, which takes longer than storing
// the members did. The keys are sorted in pieces of a megabyte, side by side
// on the cores the process may use (up to four helpers), then merged:
// measured on 1.6 million members, 1.9 s instead of 3.5.
std::string IndexSortPragmas() {
    cpu_set_t cores;
    int helpers = 0;
    // One core is left to the thread that runs the statement: 1 core gives 0 helpers, 4 give 3,
    // and 16 are capped at 4. If the affinity cannot be read, the sort runs without helpers. The
    // negative cache_size counts KiB, so -1024 is the megabyte.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) helpers = std::clamp(CPU_COUNT(&cores) - 1, 0, 4);
    return "PRAGMA cache_size = -1024; PRAGMA threads = " + std::to_string(helpers) + ";";
}

// A new catalogue's rows are all in: its pages go to the file now and the
// device starts taking them while the indexes are sorted, so that the sync
// before it is moved into place waits for the indexes' pages alone. Only a
// head start: the sync still makes it whole.
void StartWritingBack(Catalogue& cat) {
    if (sqlite3_db_cacheflush(cat.Db) != SQLITE_OK || cat.WriteBack >= 0) return;
    cat.WriteBack = open(cat.Temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (cat.WriteBack >= 0) sync_file_range(cat.WriteBack, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Once SQLite has let go of the new file.
void EndWritingBack(Catalogue& cat) {
    if (cat.WriteBack < 0) return;
    close(cat.WriteBack);
    cat.WriteBack = -1;
}

// Fresh is asked first: for a new catalogue there is no earlier state to speak of, whether the
// failure came before or during the run.
std::string CatalogueEnding(const Catalogue& cat) {
    if (cat.Fresh) return "; no catalogue made";
    return cat.Refused ? "; left as it is" : "; the catalogue is as it was before this run";
}

}  // namespace

bool CatalogueFail(Catalogue& cat, CatalogueProblem problem, std::string detail) {
    // Only the first problem is kept, since later ones tend to follow from it. Refused records
    // whether the run had begun at that moment, which decides both the ending of the message and
    // the exit code. The result is always false, so callers can return the call itself.
    if (cat.Problem == CatalogueProblem::None) {
        cat.Problem = problem;
        cat.Detail = std::move(detail);
        cat.Refused = !cat.InRun;
    }
    return false;
}

bool CatalogueFailSql(Catalogue& cat, int rc, std::string_view what) {
    const int err = cat.Db != nullptr ? sqlite3_system_errno(cat.Db) : 0;
    return CatalogueFailSqlAs(cat, rc, what, err, cat.Db != nullptr ? sqlite3_errmsg(cat.Db) : sqlite3_errstr(rc));
}

bool CatalogueFailSqlAs(Catalogue& cat, int rc, std::string_view what, int err, const std::string& message) {
    const std::string detail = std::string(what) + ": " + (err != 0 ? HostErrorReason(err) : message);
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return CatalogueFail(cat, CatalogueProblem::Locked, detail);
        case SQLITE_READONLY: return CatalogueFail(cat, CatalogueProblem::ReadOnly, detail);
        case SQLITE_FULL: return CatalogueFail(cat, CatalogueProblem::DiskFull, detail);
        case SQLITE_CANTOPEN:
            return CatalogueFail(cat, cat.Fresh ? CatalogueProblem::CannotMake : CatalogueProblem::IoError, detail);
        case SQLITE_IOERR:
        case SQLITE_NOMEM: return CatalogueFail(cat, CatalogueProblem::IoError, detail);
        case SQLITE_MISUSE: return CatalogueFail(cat, CatalogueProblem::Misuse, detail);
        case SQLITE_INTERRUPT: return CatalogueFail(cat, CatalogueProblem::Stopped, detail);
        // A missing table or column, a broken page: not what this program wrote.
        default: return CatalogueFail(cat, CatalogueProblem::Damaged, detail);
    }
}

// sql may hold several statements; sqlite3_exec stops at the first that fails. The earlier ones
// are not undone here: that is left to the rollback in CloseCatalogue.
bool CatalogueExec(Catalogue& cat, const char* sql) {
    const int rc = sqlite3_exec(cat.Db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || CatalogueFailSql(cat, rc, "updating it");
}

bool StartCatalogueRun(Catalogue& cat, const std::string& file, const CatalogueRunStart& start) {
    CloseCatalogue(cat);
    cat = Catalogue{};
    cat.File = file;
    cat.WaitMs = start.WaitMs;
    if (!OpenCatalogueFile(cat, file)) return false;
    // A bounded page cache keeps the run's memory flat in the collection's
    // size. The old rows of an archive read again, and indexes dropped to be
    // made anew, free their pages: zeroing them would write every one of
    // them to the log for nothing (a catalogue holds nothing secret).
    std::string pragmas = "PRAGMA cache_size = -8192; PRAGMA secure_delete = FAST;";
    if (start.MaxPages > 0) pragmas += "PRAGMA max_page_count = " + std::to_string(start.MaxPages) + ";";
    if (!CatalogueExec(cat, pragmas.c_str()) || !PrepareCatalogueStatements(cat) ||
        !BindCatalogueReader(cat, start.Reader))
        return false;

    sqlite3_stmt* run = nullptr;
    int rc = sqlite3_prepare_v2(cat.Db,
                                "INSERT INTO runs (started, path_list, reader) "
                                "VALUES (strftime('%Y-%m-%d %H:%M:%S', 'now'), ?1, ?2)",
                                -1, &run, nullptr);
    if (rc == SQLITE_OK) rc = BindStoredText(run, 1, start.PathList, cat.TextBuffer[0]);
    if (rc == SQLITE_OK) rc = BindStoredText(run, 2, start.Reader, cat.TextBuffer[1]);
    if (rc == SQLITE_OK) rc = sqlite3_step(run);
    sqlite3_finalize(run);
    if (rc != SQLITE_DONE) return CatalogueFailSql(cat, rc, "starting the run");
    cat.Counts.Run = sqlite3_last_insert_rowid(cat.Db);

    // The members' count as the last run left it: what the choice to make
    // the indexes again weighs a run's changes against.
    sqlite3_stmt* next = nullptr;
    rc = sqlite3_prepare_v2(cat.Db,
                            "SELECT coalesce(max(id), 0) + 1, count(*),"
                            " (SELECT members FROM runs WHERE finished IS NOT NULL ORDER BY id DESC LIMIT 1)"
                            " FROM archives",
                            -1, &next, nullptr);
    bool counted = false;
    if (rc == SQLITE_OK) rc = sqlite3_step(next);
    if (rc == SQLITE_ROW) {
        cat.NextArchive = sqlite3_column_int64(next, 0);
        cat.ArchivesAtStart = sqlite3_column_int64(next, 1);
        cat.MembersAtStart = sqlite3_column_int64(next, 2);
        counted = sqlite3_column_type(next, 2) != SQLITE_NULL;
    }
    sqlite3_finalize(next);
    if (rc != SQLITE_ROW) return CatalogueFailSql(cat, rc, "starting the run");
    if (!counted && !cat.Fresh) {
        // A catalogue that an older Talvorn kept: counted once.
        rc = sqlite3_prepare_v2(cat.Db, "SELECT count(*) FROM members", -1, &next, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(next);
        if (rc == SQLITE_ROW) cat.MembersAtStart = sqlite3_column_int64(next, 0);
        sqlite3_finalize(next);
        if (rc != SQLITE_ROW) return CatalogueFailSql(cat, rc, "starting the run");
    }
    // The path list may have changed since: its lines are this run's.
    if (!CatalogueExec(cat, "DELETE FROM directories")) return false;
    cat.InRun = true;
    return true;
}

namespace {

bool StepWithRun(Catalogue& cat, const char* sql, std::int64_t run, const char* what, std::int64_t* changes = nullptr) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(cat.Db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 1, run);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return CatalogueFailSql(cat, rc, what);
    if (changes != nullptr) *changes = sqlite3_changes64(cat.Db);
    return true;
}

// A count; false (the problem recorded) when it cannot be made.
bool CountOf(Catalogue& cat, const char* sql, std::int64_t run, std::int64_t& n) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(cat.Db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK && sqlite3_bind_parameter_count(st) > 0) rc = sqlite3_bind_int64(st, 1, run);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW || CatalogueFailSql(cat, rc, "counting the archives");
}

}  // namespace

bool FinishCatalogueRun(Catalogue& cat, CatalogueRunCounts& counts) {
    if (!cat.InRun || cat.Problem != CatalogueProblem::None)
        return CatalogueFail(cat, CatalogueProblem::Misuse, "no run to finish");
    if (cat.Current != 0) return CatalogueFail(cat, CatalogueProblem::Misuse, "an archive was not ended");
    // Every row handed over stored, and the thread ended: the rest is the walk's.
    if (!HoldCatalogueConnection(cat)) return false;
    StopCatalogueStorer(cat);
    // Mark and sweep: what this run neither read nor found is absent when
    // its line was offline, else gone. A gone archive keeps its row, with
    // the run that removed it, and loses its members.
#define TALVORN_GONE "state <> 'removed' AND read_run < ?1 AND id NOT IN (SELECT id FROM temp.seen)"
#define TALVORN_OFFLINE "dir IN (SELECT dir FROM temp.offline)"
    // The members of the archives gone are counted first, so that many of
    // them drop the indexes before they go. A new catalogue holds only what
    // this run read: nothing is gone.
    std::int64_t goneRows = 0;
    if (!cat.Fresh &&
        (!StepWithRun(cat,
                     "UPDATE archives SET state = 'absent', state_run = ?1 WHERE " TALVORN_GONE
                     " AND state = 'present' AND " TALVORN_OFFLINE,
                     cat.Counts.Run, "keeping the absent archives") ||
        !CountOf(cat,
                 "SELECT count(*) FROM members WHERE archive IN (SELECT id FROM archives WHERE " TALVORN_GONE
                 " AND NOT " TALVORN_OFFLINE ")",
                 cat.Counts.Run, goneRows) ||
        !DeferIndexesIfWorth(cat, goneRows) ||
        !StepWithRun(cat,
                     "DELETE FROM members WHERE archive IN (SELECT id FROM archives WHERE " TALVORN_GONE
                     " AND NOT " TALVORN_OFFLINE ")",
                     cat.Counts.Run, "removing the archives that are gone") ||
        !StepWithRun(cat,
                     "UPDATE archives SET state = 'removed', state_run = ?1 WHERE " TALVORN_GONE
                     " AND NOT " TALVORN_OFFLINE,
                     cat.Counts.Run, "removing the archives that are gone", &cat.Counts.Removed) ||
        !CountOf(cat, "SELECT count(*) FROM archives WHERE state = 'absent'", 0, cat.Counts.Absent)))
        return false;
#undef TALVORN_GONE
#undef TALVORN_OFFLINE
    cat.MembersDeleted += goneRows;
    FinalizeCatalogueTestStatements(cat);
    if (!SweepCatalogueTests(cat)) return false;

    sqlite3_stmt* run = nullptr;
    int rc = sqlite3_prepare_v2(cat.Db,
                                "UPDATE runs SET finished = strftime('%Y-%m-%d %H:%M:%S', 'now'), new = ?2, "
                                "changed = ?3, removed = ?4, unchanged = ?5, read_again = ?6, moved = ?7, "
                                "absent = ?8, members = ?9 WHERE id = ?1",
                                -1, &run, nullptr);
    const std::int64_t members = cat.MembersAtStart + cat.MembersAdded - cat.MembersDeleted;
    const std::int64_t values[] = {cat.Counts.Run,     cat.Counts.New,       cat.Counts.Changed,
                                   cat.Counts.Removed, cat.Counts.Unchanged, cat.Counts.ReadAgain,
                                   cat.Counts.Moved,   cat.Counts.Absent,    members};
    for (int i = 0; rc == SQLITE_OK && i < 9; ++i) rc = sqlite3_bind_int64(run, i + 1, values[i]);
    if (rc == SQLITE_OK) rc = sqlite3_step(run);
    sqlite3_finalize(run);
    if (rc != SQLITE_DONE) return CatalogueFailSql(cat, rc, "recording the run");

    FinalizeCatalogueStatements(cat);
    if (cat.Fresh) StartWritingBack(cat);
    if (cat.IndexesDeferred && !(CatalogueExec(cat, IndexSortPragmas().c_str()) && CatalogueExec(cat, kCatalogueIndexes)))
        return false;
    if (!CatalogueExec(cat, "COMMIT")) return false;
    if (cat.Fresh) {
        // Readers see the new catalogue in the log's mode from its first
        // moment, so none of them ever finds a journal to roll back.
        if (!CatalogueExec(cat, "PRAGMA journal_mode = WAL")) return false;
        const int closed = sqlite3_close(cat.Db);
        cat.Db = nullptr;
        EndWritingBack(cat);
        if (closed != SQLITE_OK) return CatalogueFail(cat, CatalogueProblem::IoError, sqlite3_errstr(closed));
        if (!InstallFresh(cat)) return false;
        MakeLogFiles(cat.Target);
    }
    cat.InRun = false;
    counts = cat.Counts;
    return true;
}

namespace {

int StopFlagRaised(void* flag) {
    return static_cast<const std::atomic<int>*>(flag)->load(std::memory_order_relaxed) != 0 ? 1 : 0;
}

}  // namespace

void StopCatalogueOn(Catalogue& cat, const std::atomic<int>* flag) {
    // Looked at every few thousand steps of SQLite's machine: a sort of a
    // million keys stops within a fraction of a second.
    if (cat.Db != nullptr && HoldCatalogueConnection(cat))
        sqlite3_progress_handler(cat.Db, 4096, StopFlagRaised, const_cast<std::atomic<int>*>(flag));
}

void CloseCatalogue(Catalogue& cat) {
    FinalizeCatalogueStatements(cat);
    FinalizeCatalogueTestStatements(cat);
    if (cat.Db != nullptr) {
        // The rollback itself is not to be stopped.
        sqlite3_progress_handler(cat.Db, 0, nullptr, nullptr);
        // Refused: the log files this open made go again, if it may.
        if (cat.Refused && !cat.Fresh && !cat.LogFilesBefore) {
            int persist = 0;
            sqlite3_file_control(cat.Db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        }
        if (sqlite3_get_autocommit(cat.Db) == 0) sqlite3_exec(cat.Db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(cat.Db);
        cat.Db = nullptr;
    }
    EndWritingBack(cat);
    if (!cat.Temporary.empty()) {
        unlink(cat.Temporary.c_str());
        cat.Temporary.clear();
    }
    cat.InRun = false;
    cat.Current = 0;
}

std::string CatalogueRunLine(std::string_view file, const CatalogueRunCounts& c) {
    std::string line = "talvorn-list: " + PrintableName(file) + ": run " + std::to_string(c.Run) + ": " +
                       std::to_string(c.New) + " new, " + std::to_string(c.Changed) + " changed, " +
                       std::to_string(c.Removed) + " removed, " + std::to_string(c.Unchanged) + " unchanged";
    if (c.Moved > 0) line += ", " + std::to_string(c.Moved) + " moved";
    if (c.Returned > 0) line += ", " + std::to_string(c.Returned) + " back";
    if (c.Absent > 0) line += ", " + std::to_string(c.Absent) + " absent";
    if (c.ReadAgain > 0)
        line += " (" + std::to_string(c.ReadAgain) + " changed while read, written in the tick of their read or not read whole: read again next run)";
    return line + "\n";
}

std::string CatalogueFailureLine(const Catalogue& cat) {
    std::string what;
    const std::string detail = PrintableName(cat.Detail);
    switch (cat.Problem) {
        case CatalogueProblem::None: return std::string();
        case CatalogueProblem::NotCatalogue: what = "not a Talvorn catalogue (" + detail + ")"; break;
        case CatalogueProblem::NewerSchema:
            what = "a catalogue of a newer Talvorn (schema " + detail + "; this program writes schema " +
                   std::to_string(kCatalogueSchemaVersion) + ")";
            break;
        case CatalogueProblem::Damaged: what = "the catalogue is damaged (" + detail + ")"; break;
        case CatalogueProblem::ReadOnly: what = "the catalogue cannot be written (" + detail + ")"; break;
        case CatalogueProblem::Locked:
            what = "the catalogue is in use by another program, still after " + std::to_string(cat.WaitMs / 1000) +
                   "." + std::to_string(cat.WaitMs % 1000 / 100) + " s";
            break;
        case CatalogueProblem::CannotMake: what = "the catalogue cannot be made (" + detail + ")"; break;
        case CatalogueProblem::DiskFull: what = "disk full while writing the catalogue"; break;
        case CatalogueProblem::IoError: what = "cannot use the catalogue (" + detail + ")"; break;
        case CatalogueProblem::Misuse: what = "the catalogue was used out of order (" + detail + ")"; break;
        case CatalogueProblem::Stopped: what = "stopped"; break;
    }
    return "talvorn-list: " + PrintableName(cat.File) + ": " + what + CatalogueEnding(cat) + "\n";
}

// Separates a catalogue that was turned down before the run began from a run that broke off, by
// the Refused flag set with the first problem.
int CatalogueExitCode(const Catalogue& cat) {
    if (cat.Problem == CatalogueProblem::None) return 0;
    return cat.Refused ? kExitCatalogueRefused : kExitCatalogueFailed;
}
