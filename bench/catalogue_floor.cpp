// What SQLite's own work in a first catalogue run costs, schema by schema
// (README.md, "The catalogue's first run"). The member rows of a catalogue
// the lister made are read into memory once; then, round after round, each
// layout in turn gets a new file with the first run's settings, the rows
// stored 16 to a statement as the lister stores them, the pages handed to
// the device, the searches' keys made and the file committed and synced.
// Every step is timed by the wall clock and by the process's CPU time (the
// sort's helper threads included).
//
//   catalogue_floor SOURCE.db SCRATCH_DIR ROUNDS [LAYOUT...] [-- NAME=COMMAND...]
//
// Prints each layout's medians per step; with no LAYOUT, all of them. Each
// COMMAND (run by sh -c, standard output and error to /dev/null) is timed
// once a round among the layouts, so that a lister run and the layouts'
// figures come from the same rounds.
// CATALOGUE_FLOOR_MEMSTATUS=0 in the environment turns SQLite's count of
// its memory off.
#include <fcntl.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The stored catalogue's member columns, in the lister's order.
constexpr int kColumns = 23;
constexpr const char* kColumnNames[kColumns] = {
    "archive", "seq", "record", "kind", "name", "path", "extra", "comment", "full_name", "full_comment", "original_size",
    "packed_size", "date_time", "stamp", "crc", "attr", "header_pos", "record_len", "internal_attr", "flags", "method",
    "host_os", "base_key"};
enum Column { kArchive = 0, kSeq = 1, kRecord = 2, kFullName = 8, kOriginal = 10, kDateTime = 12, kStamp = 13, kCrc = 14 };

struct Value {
    bool Null = false;
    bool Text = false;
    std::int64_t Number = 0;
    std::string Bytes;
};

using Row = std::vector<Value>;

// A layout: its table, which source columns it stores (and how), its keys,
// the settings for the rows and for the keys' sort, the page size.
struct Layout {
    const char* Name;
    const char* Table;
    const char* Keys;           // made after the rows, one statement each, ';' apart
    const char* RowPragmas;     // before the rows (besides the first run's own)
    const char* KeyPragmas;     // before the keys
    int PageSize;
    bool RowidKey;              // a first column id = archive << 32 | seq
    bool LeanRecord;            // record as a small number, stamp not stored
    bool NoBaseKey;             // base_key not stored
    bool CrcOrderSideTable;     // (crc, original_size, archive, seq) stored in a table of its own, presorted
    bool CrcOrderTableUnsorted; // the same side table, the rows in the walk's order
    bool KeysFirst = false;     // the keys made before the rows, kept up row by row
};

constexpr const char* kToday = R"(CREATE TABLE members (
  archive INTEGER NOT NULL, seq INTEGER NOT NULL, record TEXT NOT NULL, kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, extra TEXT NOT NULL, comment TEXT NOT NULL,
  full_name TEXT NOT NULL, full_comment TEXT NOT NULL, original_size INTEGER NOT NULL, packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL, stamp TEXT NOT NULL, crc INTEGER NOT NULL, attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL, record_len INTEGER NOT NULL, internal_attr INTEGER NOT NULL, flags INTEGER NOT NULL,
  method INTEGER, host_os INTEGER, base_key TEXT NOT NULL DEFAULT '', PRIMARY KEY (archive, seq)) WITHOUT ROWID)";

constexpr const char* kRowid = R"(CREATE TABLE members (id INTEGER PRIMARY KEY,
  archive INTEGER NOT NULL, seq INTEGER NOT NULL, record TEXT NOT NULL, kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, extra TEXT NOT NULL, comment TEXT NOT NULL,
  full_name TEXT NOT NULL, full_comment TEXT NOT NULL, original_size INTEGER NOT NULL, packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL, stamp TEXT NOT NULL, crc INTEGER NOT NULL, attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL, record_len INTEGER NOT NULL, internal_attr INTEGER NOT NULL, flags INTEGER NOT NULL,
  method INTEGER, host_os INTEGER, base_key TEXT NOT NULL DEFAULT ''))";

constexpr const char* kNoBase = R"(CREATE TABLE members (
  archive INTEGER NOT NULL, seq INTEGER NOT NULL, record TEXT NOT NULL, kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, extra TEXT NOT NULL, comment TEXT NOT NULL,
  full_name TEXT NOT NULL, full_comment TEXT NOT NULL, original_size INTEGER NOT NULL, packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL, stamp TEXT NOT NULL, crc INTEGER NOT NULL, attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL, record_len INTEGER NOT NULL, internal_attr INTEGER NOT NULL, flags INTEGER NOT NULL,
  method INTEGER, host_os INTEGER, PRIMARY KEY (archive, seq)) WITHOUT ROWID)";

constexpr const char* kLean = R"(CREATE TABLE members (
  archive INTEGER NOT NULL, seq INTEGER NOT NULL, record INTEGER NOT NULL, kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, extra TEXT NOT NULL, comment TEXT NOT NULL,
  full_name TEXT NOT NULL, full_comment TEXT NOT NULL, original_size INTEGER NOT NULL, packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL, crc INTEGER NOT NULL, attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL, record_len INTEGER NOT NULL, internal_attr INTEGER NOT NULL, flags INTEGER NOT NULL,
  method INTEGER, host_os INTEGER, base_key TEXT NOT NULL DEFAULT '', PRIMARY KEY (archive, seq)) WITHOUT ROWID)";

constexpr const char* kRowidLean = R"(CREATE TABLE members (id INTEGER PRIMARY KEY,
  archive INTEGER NOT NULL, seq INTEGER NOT NULL, record INTEGER NOT NULL, kind INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, extra TEXT NOT NULL, comment TEXT NOT NULL,
  full_name TEXT NOT NULL, full_comment TEXT NOT NULL, original_size INTEGER NOT NULL, packed_size INTEGER NOT NULL,
  date_time INTEGER NOT NULL, crc INTEGER NOT NULL, attr INTEGER NOT NULL,
  header_pos INTEGER NOT NULL, record_len INTEGER NOT NULL, internal_attr INTEGER NOT NULL, flags INTEGER NOT NULL,
  method INTEGER, host_os INTEGER, base_key TEXT NOT NULL DEFAULT ''))";

constexpr const char* kBothKeys =
    "CREATE INDEX members_base ON members(base_key);"
    "CREATE INDEX members_crc_size ON members(crc, original_size, archive)";
constexpr const char* kBaseOnly = "CREATE INDEX members_base ON members(base_key)";
// The whole base name, lowered, in SQLite's own functions, so that the shell
// can use the index: what follows the last '/' or '\' of full_name.
constexpr const char* kExpressionKeys =
    "CREATE INDEX members_base ON members(lower(substr(replace(full_name, '/', '\\'), "
    "length(rtrim(replace(full_name, '/', '\\'), replace(replace(full_name, '/', '\\'), '\\', ''))) + 1)));"
    "CREATE INDEX members_crc_size ON members(crc, original_size, archive)";
constexpr const char* kSideTable =
    "CREATE TABLE member_copies (crc INTEGER NOT NULL, original_size INTEGER NOT NULL, archive INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, PRIMARY KEY (crc, original_size, archive, seq)) WITHOUT ROWID";

constexpr const char* kRunPragmas = "PRAGMA cache_size = -8192; PRAGMA secure_delete = FAST;";
constexpr const char* kSortPragmas = "PRAGMA cache_size = -1024; PRAGMA threads = 4;";

const Layout kLayouts[] = {
    {"today", kToday, kBothKeys, "", kSortPragmas, 4096, false, false, false, false, false},
    {"today-rows-only", kToday, "", "", kSortPragmas, 4096, false, false, false, false, false},
    {"sort-1-thread", kToday, kBothKeys, "", "PRAGMA cache_size = -1024; PRAGMA threads = 0;", 4096, false, false,
     false, false, false},
    {"sort-8-threads", kToday, kBothKeys, "", "PRAGMA cache_size = -1024; PRAGMA threads = 8;", 4096, false, false,
     false, false, false},
    {"sort-big-cache-mem", kToday, kBothKeys, "PRAGMA mmap_size = 268435456;",
     "PRAGMA cache_size = -65536; PRAGMA threads = 4; PRAGMA temp_store = MEMORY;", 4096, false, false, false, false,
     false},
    {"rows-big-cache", kToday, kBothKeys, "PRAGMA cache_size = -65536; PRAGMA temp_store = MEMORY;",
     "PRAGMA cache_size = -65536; PRAGMA threads = 4; PRAGMA temp_store = MEMORY;", 4096, false, false, false, false,
     false},
    {"rowid-archive-seq", kRowid, kBothKeys, "", kSortPragmas, 4096, true, false, false, false, false},
    {"expression-base", kNoBase, kExpressionKeys, "", kSortPragmas, 4096, false, false, true, false, false},
    {"crc-side-presorted", kToday, kBaseOnly, "", kSortPragmas, 4096, false, false, false, true, false},
    {"narrow-crc-key", kToday, "CREATE INDEX members_base ON members(base_key); CREATE INDEX members_crc ON members(crc)",
     "", kSortPragmas, 4096, false, false, false, false, false},
    {"no-crc-key", kToday, kBaseOnly, "", kSortPragmas, 4096, false, false, false, false, false},
    {"rowid-lean-16384-no-crc-key", kRowidLean, kBaseOnly, "", kSortPragmas, 16384, true, true, false, false, false},
    {"crc-side-walk-order", kToday, kBaseOnly, "", kSortPragmas, 4096, false, false, false, false, true},
    {"lean-record-no-stamp", kLean, kBothKeys, "", kSortPragmas, 4096, false, true, false, false, false},
    {"utf-16", kToday, kBothKeys, "PRAGMA encoding = 'UTF-16le';", kSortPragmas, 4096, false, false, false, false,
     false},
    {"page-8192", kToday, kBothKeys, "", kSortPragmas, 8192, false, false, false, false, false},
    {"page-16384", kToday, kBothKeys, "", kSortPragmas, 16384, false, false, false, false, false},
    {"keys-kept-up", kToday, kBothKeys, "", kSortPragmas, 4096, false, false, false, false, false, true},
    {"keys-kept-up-32MiB", kToday, kBothKeys, "PRAGMA cache_size = -32768;", kSortPragmas, 4096, false, false, false,
     false, false, true},
    {"rowid-16384-1-thread", kRowid, kBothKeys, "", "PRAGMA cache_size = -1024; PRAGMA threads = 0;", 16384, true,
     false, false, false, false},
    {"rowid-lean", kRowidLean, kBothKeys, "", kSortPragmas, 4096, true, true, false, false, false},
    {"rowid-lean-16384-4-threads", kRowidLean, kBothKeys, "", kSortPragmas, 16384, true, true, false, false, false},
    {"rowid-lean-16384", kRowidLean, kBothKeys, "", "PRAGMA cache_size = -1024; PRAGMA threads = 0;", 16384, true, true,
     false, false, false},
};

struct Clock {
    double Wall = 0;
    double Cpu = 0;
};

Clock Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Clock c;
    c.Wall = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    c.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return c;
}

bool Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "catalogue_floor: %s: %s\n", sql.substr(0, 60).c_str(), error != nullptr ? error : "?");
    sqlite3_free(error);
    return false;
}

bool LoadRows(const char* source, std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(source, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "catalogue_floor: cannot open %s\n", source);
        return false;
    }
    std::string sql = "SELECT ";
    for (int c = 0; c < kColumns; ++c) sql += std::string(c == 0 ? "" : ", ") + kColumnNames[c];
    sql += " FROM members ORDER BY archive, seq";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "catalogue_floor: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row row(kColumns);
        for (int c = 0; c < kColumns; ++c) {
            const int type = sqlite3_column_type(st, c);
            row[c].Null = type == SQLITE_NULL;
            row[c].Text = type == SQLITE_TEXT;
            if (row[c].Text)
                row[c].Bytes.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            else
                row[c].Number = sqlite3_column_int64(st, c);
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return true;
}

// Which source columns a layout's table takes, in its order.
std::vector<int> StoredColumns(const Layout& l) {
    std::vector<int> cols;
    for (int c = 0; c < kColumns; ++c) {
        if (l.LeanRecord && c == kStamp) continue;
        if (l.NoBaseKey && c == kColumns - 1) continue;
        cols.push_back(c);
    }
    return cols;
}

int RecordCode(const std::string& record) {
    static const char* const kinds[] = {"central", "local", "member", "header", "comment", "end"};
    for (int i = 0; i < 6; ++i)
        if (record == kinds[i]) return i;
    return 99;
}

// Steps: rows, flush, each key, commit and sync.
constexpr int kSteps = 5;
constexpr const char* kStepNames[kSteps] = {"rows", "flush", "key 1", "key 2", "commit+sync"};

bool RunLayout(const Layout& l, const std::vector<Row>& rows, const std::string& file, Clock (&took)[kSteps]) {
    for (const char* tail : {"", "-journal", "-wal", "-shm"}) unlink((file + tail).c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        return false;
    bool ok = Exec(db, "PRAGMA page_size = " + std::to_string(l.PageSize) +
                           "; PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
                           " PRAGMA temp_store = FILE;") &&
              Exec(db, kRunPragmas) && Exec(db, l.RowPragmas) && Exec(db, "BEGIN") && Exec(db, l.Table);
    const bool side = l.CrcOrderSideTable || l.CrcOrderTableUnsorted;
    if (ok && side) ok = Exec(db, kSideTable);
    if (ok && l.KeysFirst) ok = Exec(db, l.Keys);
    const std::vector<int> cols = StoredColumns(l);
    constexpr int kPerStatement = 16;
    sqlite3_stmt* many = nullptr;
    sqlite3_stmt* one = nullptr;
    sqlite3_stmt* sideInsert = nullptr;
    sqlite3_stmt* sideMany = nullptr;
    if (ok) {
        std::string head = "INSERT OR FAIL INTO members (";
        if (l.RowidKey) head += "id, ";
        for (std::size_t i = 0; i < cols.size(); ++i) head += std::string(i == 0 ? "" : ", ") + kColumnNames[cols[i]];
        head += ") VALUES ";
        const std::size_t width = cols.size() + (l.RowidKey ? 1 : 0);
        std::string tuple = "(";
        for (std::size_t v = 0; v < width; ++v) tuple += v == 0 ? "?" : ", ?";
        tuple += ")";
        std::string sql = head;
        for (int r = 0; r < kPerStatement; ++r) sql += (r == 0 ? "" : ", ") + tuple;
        ok = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &many, nullptr) == SQLITE_OK &&
             sqlite3_prepare_v3(db, (head + tuple).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &one, nullptr) == SQLITE_OK;
        if (ok && side) {
            std::string sideSql = "INSERT OR FAIL INTO member_copies VALUES (?, ?, ?, ?)";
            ok = sqlite3_prepare_v3(db, sideSql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &sideInsert, nullptr) ==
                 SQLITE_OK;
            for (int r = 1; r < kPerStatement; ++r) sideSql += ", (?, ?, ?, ?)";
            ok = ok && sqlite3_prepare_v3(db, sideSql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &sideMany, nullptr) ==
                           SQLITE_OK;
        }
        if (!ok) std::fprintf(stderr, "catalogue_floor: %s\n", sqlite3_errmsg(db));
    }
    auto bindRow = [&](sqlite3_stmt* st, int at, const Row& row) {
        int p = at;
        if (l.RowidKey) sqlite3_bind_int64(st, ++p, row[kArchive].Number << 32 | row[kSeq].Number);
        for (int c : cols) {
            const Value& v = row[c];
            ++p;
            if (l.LeanRecord && c == kRecord)
                sqlite3_bind_int(st, p, RecordCode(v.Bytes));
            else if (v.Null)
                sqlite3_bind_null(st, p);
            else if (v.Text)
                sqlite3_bind_text(st, p, v.Bytes.data(), static_cast<int>(v.Bytes.size()), SQLITE_STATIC);
            else
                sqlite3_bind_int64(st, p, v.Number);
        }
        return p;
    };
    Clock start = Now();
    if (ok) {
        std::size_t i = 0;
        for (; ok && i + kPerStatement <= rows.size(); i += kPerStatement) {
            int p = 0;
            for (int r = 0; r < kPerStatement; ++r) p = bindRow(many, p, rows[i + r]);
            ok = sqlite3_step(many) == SQLITE_DONE && sqlite3_reset(many) == SQLITE_OK;
        }
        for (; ok && i < rows.size(); ++i) {
            bindRow(one, 0, rows[i]);
            ok = sqlite3_step(one) == SQLITE_DONE && sqlite3_reset(one) == SQLITE_OK;
        }
        // The side table's rows: sorted in memory first (as the walk could,
        // keeping 24 bytes a member), or in the walk's order.
        if (ok && side) {
            std::vector<std::array<std::int64_t, 4>> keys;
            keys.reserve(rows.size());
            for (const Row& r : rows)
                keys.push_back({r[kCrc].Number, r[kOriginal].Number, r[kArchive].Number, r[kSeq].Number});
            if (l.CrcOrderSideTable) std::sort(keys.begin(), keys.end());
            std::size_t k = 0;
            for (; ok && k + kPerStatement <= keys.size(); k += kPerStatement) {
                for (int r = 0; r < kPerStatement; ++r)
                    for (int c = 0; c < 4; ++c) sqlite3_bind_int64(sideMany, r * 4 + c + 1, keys[k + r][c]);
                ok = sqlite3_step(sideMany) == SQLITE_DONE && sqlite3_reset(sideMany) == SQLITE_OK;
            }
            for (; ok && k < keys.size(); ++k) {
                for (int c = 0; c < 4; ++c) sqlite3_bind_int64(sideInsert, c + 1, keys[k][c]);
                ok = sqlite3_step(sideInsert) == SQLITE_DONE && sqlite3_reset(sideInsert) == SQLITE_OK;
            }
        }
        if (!ok) std::fprintf(stderr, "catalogue_floor: storing: %s\n", sqlite3_errmsg(db));
    }
    Clock mark = Now();
    took[0] = {mark.Wall - start.Wall, mark.Cpu - start.Cpu};
    // The first run's head start: the table's pages to the device now.
    if (ok) {
        sqlite3_db_cacheflush(db);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            close(fd);
        }
    }
    Clock next = Now();
    took[1] = {next.Wall - mark.Wall, next.Cpu - mark.Cpu};
    mark = next;
    if (ok) ok = Exec(db, l.KeyPragmas);
    std::string keys = l.KeysFirst ? "" : l.Keys;
    for (int k = 0; k < 2; ++k) {
        const std::size_t cut = keys.find(';');
        const std::string one_key = keys.substr(0, cut);
        keys = cut == std::string::npos ? "" : keys.substr(cut + 1);
        if (ok && !one_key.empty()) ok = Exec(db, one_key);
        next = Now();
        took[2 + k] = {next.Wall - mark.Wall, next.Cpu - mark.Cpu};
        mark = next;
    }
    sqlite3_finalize(many);
    sqlite3_finalize(one);
    sqlite3_finalize(sideInsert);
    sqlite3_finalize(sideMany);
    if (ok) ok = Exec(db, "COMMIT");
    sqlite3_close(db);
    if (ok) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
    }
    next = Now();
    took[4] = {next.Wall - mark.Wall, next.Cpu - mark.Cpu};
    return ok;
}

// One run of a command: wall and CPU time of the process and its children.
bool RunCommand(const std::string& command, Clock& took) {
    const Clock start = Now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return false;
    took.Wall = Now().Wall - start.Wall;
    took.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: catalogue_floor SOURCE.db SCRATCH_DIR ROUNDS [LAYOUT...]\n");
        return 2;
    }
    std::vector<const Layout*> chosen;
    std::vector<std::pair<std::string, std::string>> commands;
    int a = 4;
    for (; a < argc && std::strcmp(argv[a], "--") != 0; ++a) {
        const Layout* found = nullptr;
        for (const Layout& l : kLayouts)
            if (std::strcmp(l.Name, argv[a]) == 0) found = &l;
        if (found == nullptr) {
            std::fprintf(stderr, "catalogue_floor: no layout %s\n", argv[a]);
            return 2;
        }
        chosen.push_back(found);
    }
    for (++a; a < argc; ++a) {
        const char* eq = std::strchr(argv[a], '=');
        if (eq == nullptr) {
            std::fprintf(stderr, "catalogue_floor: a command is NAME=COMMAND: %s\n", argv[a]);
            return 2;
        }
        commands.emplace_back(std::string(argv[a], static_cast<std::size_t>(eq - argv[a])), std::string(eq + 1));
    }
    if (chosen.empty())
        for (const Layout& l : kLayouts) chosen.push_back(&l);
    // CATALOGUE_FLOOR_MEMSTATUS=0: SQLite keeps no count of its memory, so
    // no allocation takes its global lock.
    if (const char* m = std::getenv("CATALOGUE_FLOOR_MEMSTATUS"); m != nullptr && std::strcmp(m, "0") == 0)
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    std::vector<Row> rows;
    if (!LoadRows(argv[1], rows)) return 1;
    const int rounds = std::max(1, std::atoi(argv[3]));
    const std::string file = std::string(argv[2]) + "/floor.db";
    // took[layout][step] over the rounds; the rounds interleave the layouts.
    std::vector<std::vector<std::vector<Clock>>> took(chosen.size(), std::vector<std::vector<Clock>>(kSteps));
    std::vector<std::vector<double>> sizes(chosen.size());
    std::vector<std::vector<Clock>> commandTook(commands.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            Clock one;
            if (!RunCommand(commands[c].second, one)) {
                std::fprintf(stderr, "catalogue_floor: %s failed\n", commands[c].first.c_str());
                return 1;
            }
            commandTook[c].push_back(one);
        }
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            Clock one[kSteps];
            if (!RunLayout(*chosen[i], rows, file, one)) return 1;
            for (int s = 0; s < kSteps; ++s) took[i][s].push_back(one[s]);
            FILE* f = std::fopen(file.c_str(), "rb");
            if (f != nullptr) {
                std::fseek(f, 0, SEEK_END);
                sizes[i].push_back(static_cast<double>(std::ftell(f)));
                std::fclose(f);
            }
        }
    }
    unlink(file.c_str());
    std::printf("%zu member rows, %d rounds; medians in ms, wall (CPU)\n", rows.size(), rounds);
    std::printf("%-22s", "layout");
    for (const char* s : kStepNames) std::printf(" %17s", s);
    std::printf(" %17s %9s\n", "all", "MB");
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        std::printf("%-22s", chosen[i]->Name);
        std::vector<double> wallAll(static_cast<std::size_t>(rounds)), cpuAll(static_cast<std::size_t>(rounds));
        for (int s = 0; s < kSteps; ++s) {
            std::vector<double> w, c;
            for (int r = 0; r < rounds; ++r) {
                w.push_back(took[i][s][r].Wall * 1e3);
                c.push_back(took[i][s][r].Cpu * 1e3);
                wallAll[r] += took[i][s][r].Wall * 1e3;
                cpuAll[r] += took[i][s][r].Cpu * 1e3;
            }
            std::printf(" %7.1f (%7.1f)", Median(w), Median(c));
        }
        std::printf(" %7.1f (%7.1f) %9.1f\n", Median(wallAll), Median(cpuAll), Median(sizes[i]) / 1e6);
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double> w, u, ratio;
        for (int r = 0; r < rounds; ++r) {
            w.push_back(commandTook[c][r].Wall * 1e3);
            u.push_back(commandTook[c][r].Cpu * 1e3);
            if (c > 0) ratio.push_back(commandTook[0][r].Wall / commandTook[c][r].Wall);
        }
        std::printf("command %-14s %7.1f (%7.1f)", commands[c].first.c_str(), Median(w), Median(u));
        if (c > 0) std::printf("  %s / %s %.2f (round by round)", commands[0].first.c_str(), commands[c].first.c_str(),
                               Median(ratio));
        std::printf("\n");
    }
    return 0;
}
