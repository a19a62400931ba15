// A catalogue run, archive by archive: the lookup that spares an unchanged
// archive its reading, and the rows of one that is read.
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "catalogue/catalogue_sql.h"

namespace {

// Columns of the lookup.
enum LookUpColumn {
    kId, kSize, kMtime, kDevice, kInode, kLine, kType, kReason, kEntries, kOriginal, kPacked,
    kFirstRun, kReadRun, kReadAgain, kSameReader, kSeen, kCtime, kState, kDir,
};

// Pairs a field of Catalogue with its SQL, so that preparing and finalizing can walk the same
// table and a statement added there is covered by both.
struct Statement {
    sqlite3_stmt* Catalogue::*Slot;
    const char* Sql;
};

const Statement kStatements[] = {
    {&Catalogue::LookUp,
     "SELECT a.id, a.size, a.mtime_ns, a.device, a.inode, a.line, a.type, a.reason, a.entries, a.original,"
     " a.packed, a.first_run, a.read_run, a.read_again, r.reader IS ?2,"
     " EXISTS (SELECT 1 FROM temp.seen s WHERE s.id = a.id), a.ctime_ns, a.state, a.dir"
     " FROM archives a LEFT JOIN runs r ON r.id = a.read_run WHERE a.host_path = ?1 AND a.state <> 'removed'"},
    {&Catalogue::MarkSeen, "INSERT INTO temp.seen (id) VALUES (?1)"},
    {&Catalogue::DropMembers, "DELETE FROM members WHERE archive = ?1"},
    {&Catalogue::PutArchive,
     "REPLACE INTO archives (id, host_path, size, mtime_ns, ctime_ns, device, inode, line, dir, type, reason,"
     " entries, original, packed, first_run, read_run, read_again, state, state_run)"
     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, 'present', NULL)"},
    {&Catalogue::PutDirectory,
     "REPLACE INTO directories (line, dir, files, original, packed, entries, archives)"
     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
    // An archive of this file that this run has not found yet.
    {&Catalogue::FindMoved,
     "SELECT id, host_path FROM archives WHERE device = ?1 AND inode = ?2 AND size = ?3 AND mtime_ns = ?4"
     " AND state <> 'removed' AND read_run < ?5 AND id NOT IN (SELECT id FROM temp.seen) ORDER BY id LIMIT 1"},
    {&Catalogue::MoveArchive, "UPDATE archives SET host_path = ?2 WHERE id = ?1"},
    {&Catalogue::RecordMove, "INSERT INTO moves (archive, run, from_path, to_path) VALUES (?1, ?2, ?3, ?4)"},
    // An unchanged archive found under another line, with a change time
    // not known before, or back from absent.
    {&Catalogue::Touch,
     "UPDATE archives SET line = ?2, dir = ?3, ctime_ns = ?4, state = 'present', state_run = NULL WHERE id = ?1"},
    {&Catalogue::LastMember, "SELECT coalesce(max(seq) + 1, 0) FROM members WHERE archive = ?1"},
    {&Catalogue::MarkOffline, "INSERT OR IGNORE INTO temp.offline (dir) VALUES (?1)"},
};

// Unsigned figures are kept in SQLite's signed 64-bit integers, bit for
// bit: only a damaged header's size past 2^63 reads back negative.
std::int64_t Stored(std::uint64_t v) { return static_cast<std::int64_t>(v); }

// Guards the order of calls: expected says whether an archive must be open (true) or must not be
// (false), Current being nonzero while one is. After a failure later calls are turned away here,
// and CatalogueFail keeps the original problem.
bool InArchive(Catalogue& cat, bool expected, const char* what) {
    if (!cat.InRun || cat.Problem != CatalogueProblem::None)
        return CatalogueFail(cat, CatalogueProblem::Misuse, std::string(what) + " outside a run");
    if ((cat.Current != 0) != expected)
        return CatalogueFail(cat, CatalogueProblem::Misuse,
                             std::string(what) +
                                 (expected ? " with no archive begun" : " before the last archive ended"));
    return true;
}

// Runs a statement that returns no rows, its values bound.
bool Step(Catalogue& cat, sqlite3_stmt* st, int bound, const char* what) {
    // bound is the outcome of the caller's binding chain; when that failed, the statement is not
    // run and the code is reported as it stands. The reset comes on both paths, so the statement
    // can be bound again next time.
    int rc = bound;
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE || CatalogueFailSql(cat, rc, what);
}

bool StepWithId(Catalogue& cat, sqlite3_stmt* st, std::int64_t id, const char* what) {
    return Step(cat, st, sqlite3_bind_int64(st, 1, id), what);
}

// Starts the rows of an archive that is to be read.
CatalogueVerdict BeginArchive(Catalogue& cat, CatalogueVerdict verdict, std::int64_t id, std::int64_t firstRun,
                              std::string_view hostPath, const CatalogueFileStat& stat, std::int64_t line) {
    cat.Current = id;
    cat.CurrentFirstRun = firstRun;
    cat.CurrentPath.assign(hostPath);
    cat.CurrentStat = stat;
    cat.CurrentLine = line;
    cat.NextSeq = 0;
    ++(verdict == kCatalogueNew ? cat.Counts.New : cat.Counts.Changed);
    return verdict;
}

bool BindText(sqlite3_stmt* st, int column, std::string_view text, std::string& buffer, int rc) {
    return rc == SQLITE_OK && BindStoredText(st, column, text, buffer) == SQLITE_OK;
}

// The file at hostPath is another archive's, found by this run under a new
// name: its row takes the new path, and the move is written down. False
// (nothing done) when no row knows the file, or the old path still names
// it (a second link, not a move).
bool TakeMovedArchive(Catalogue& cat, std::string_view hostPath, const CatalogueFileStat& file, bool& failed) {
    failed = false;
    sqlite3_stmt* st = cat.FindMoved;
    const std::int64_t keys[] = {static_cast<std::int64_t>(file.Device), static_cast<std::int64_t>(file.Inode),
                                 file.Size, file.MtimeNs, cat.Counts.Run};
    int rc = SQLITE_OK;
    for (int i = 0; rc == SQLITE_OK && i < 5; ++i) rc = sqlite3_bind_int64(st, 1 + i, keys[i]);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(st);
        failed = rc != SQLITE_DONE;
        if (failed) CatalogueFailSql(cat, rc, "looking for a moved archive");
        return false;
    }
    const std::int64_t id = sqlite3_column_int64(st, 0);
    std::string oldPath;
    StoredTextBytes(sqlite3_column_text(st, 1), sqlite3_column_bytes(st, 1), oldPath);
    sqlite3_reset(st);
    struct stat old {};
    if (stat(oldPath.c_str(), &old) == 0 && old.st_dev == file.Device && old.st_ino == file.Inode) return false;

    int bound = sqlite3_bind_int64(cat.MoveArchive, 1, id);
    if (!BindText(cat.MoveArchive, 2, hostPath, cat.TextBuffer[0], bound) ||
        !Step(cat, cat.MoveArchive, SQLITE_OK, "recording a moved archive")) {
        if (cat.Problem == CatalogueProblem::None) CatalogueFailSql(cat, SQLITE_MISUSE, "recording a moved archive");
        failed = true;
        return false;
    }
    sqlite3_stmt* move = cat.RecordMove;
    bound = sqlite3_bind_int64(move, 1, id);
    if (bound == SQLITE_OK) bound = sqlite3_bind_int64(move, 2, cat.Counts.Run);
    if (bound == SQLITE_OK) bound = BindStoredText(move, 3, oldPath, cat.TextBuffer[1]);
    if (bound == SQLITE_OK) bound = BindStoredText(move, 4, hostPath, cat.TextBuffer[2]);
    if (!Step(cat, move, bound, "recording a moved archive")) {
        failed = true;
        return false;
    }
    ++cat.Counts.Moved;
    return true;
}

}  // namespace

void AppendStoredText(std::string_view bytes, std::string& out, bool lowerAscii) {
    std::size_t high = 0;
    for (char c : bytes) high += static_cast<unsigned char>(c) >> 7;
    // Plain ASCII, the most of every collection, copied whole.
    if (high == 0 && !lowerAscii) {
        out.append(bytes);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + bytes.size() + high);
    char* p = out.data() + at;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *p++ = lowerAscii && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            *p++ = static_cast<char>(0xC0 | (b >> 6));
            *p++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

void StoredText(std::string_view bytes, std::string& out) {
    out.clear();
    AppendStoredText(bytes, out);
}

// Binds without a copy, so both bytes and buffer must stay untouched until the statement has been
// stepped, and two columns of one statement need two buffers.
int BindStoredText(sqlite3_stmt* st, int column, std::string_view bytes, std::string& buffer) {
    // StoredText can double the length, and SQLite takes an int: up to 1073741823 bytes in, at
    // most 2147483646 out.
    if (bytes.size() > INT_MAX / 2) return SQLITE_TOOBIG;
    std::size_t high = 0;
    // Adds the top bit of each byte, which counts those of 0x80 and above. With none, the text
    // needs no conversion and is bound where it lies. An empty view may have a null pointer, which
    // SQLite would store as NULL, hence the "" below.
    for (char c : bytes) high += static_cast<unsigned char>(c) >> 7;
    if (high == 0)
        return sqlite3_bind_text(st, column, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                                 SQLITE_STATIC);
    StoredText(bytes, buffer);
    return sqlite3_bind_text(st, column, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC);
}

// The way back from StoredText. A NULL column comes with size 0, so text is not touched and out
// ends up empty.
void StoredTextBytes(const unsigned char* text, int size, std::string& out) {
    out.clear();
    for (int i = 0; i < size; ++i) {
        const unsigned char b = text[i];
        // Lead bytes up to C3 are the ones that encode values below 256: C3 A9 gives (3 << 6) |
        // 0x29 = E9. Anything else, a cut-off pair at the end included, is passed through byte by
        // byte.
        if ((b & 0xE0) == 0xC0 && b <= 0xC3 && i + 1 < size && (text[i + 1] & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((b & 0x03) << 6) | (text[i + 1] & 0x3F)));
            ++i;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

bool CataloguePathSeen(Catalogue& cat, std::string_view hostPath, bool remember) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : hostPath) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    if (h == 0) h = 1;
    std::vector<std::uint64_t>& table = cat.PathHashes;
    if (remember && table.size() < 2 * (cat.PathCount + 1)) {
        std::vector<std::uint64_t> larger(std::max<std::size_t>(1024, table.size() * 2), 0);
        for (std::uint64_t old : table) {
            if (old == 0) continue;
            std::size_t i = old & (larger.size() - 1);
            while (larger[i] != 0) i = (i + 1) & (larger.size() - 1);
            larger[i] = old;
        }
        table.swap(larger);
    }
    if (table.empty()) return false;
    std::size_t i = h & (table.size() - 1);
    for (; table[i] != 0; i = (i + 1) & (table.size() - 1))
        if (table[i] == h) return true;
    if (remember) {
        table[i] = h;
        ++cat.PathCount;
    }
    return false;
}

bool DeferIndexesIfWorth(Catalogue& cat, std::int64_t changes) {
    // A sixteenth of the members, measured: at 200,000 archives of 20
    // members, rewriting a tenth with the indexes kept up took longer than
    // making the whole catalogue anew. Rows are counted, not archives: eight
    // archives of 200,000 members each outweigh thousands of small ones.
    constexpr std::int64_t kFewest = 4096;
    const std::int64_t rows = cat.MembersAdded + cat.MembersDeleted + changes;
    if (cat.IndexesDeferred || rows <= std::max(cat.MembersAtStart / 16, kFewest)) return true;
    cat.IndexesDeferred = true;
    return HoldCatalogueConnection(cat) && CatalogueExec(cat, kCatalogueIndexDrops);
}

bool PrepareCatalogueStatements(Catalogue& cat) {
    // Which archives this run found unchanged: the sweep keeps them. A
    // temporary table, so the marks cost no page of the catalogue itself.
    // The lines found offline: their archives not found are kept as absent.
    if (!CatalogueExec(cat, "CREATE TEMP TABLE seen (id INTEGER PRIMARY KEY);"
                            "CREATE TEMP TABLE offline (dir TEXT PRIMARY KEY)"))
        return false;
    for (const Statement& s : kStatements) {
        const int rc = sqlite3_prepare_v3(cat.Db, s.Sql, -1, SQLITE_PREPARE_PERSISTENT, &(cat.*s.Slot), nullptr);
        if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "reading its tables");
    }
    return true;
}

void FinalizeCatalogueStatements(Catalogue& cat) {
    // The thread first: it uses the statements.
    StopCatalogueStorer(cat);
    for (const Statement& s : kStatements) {
        sqlite3_finalize(cat.*s.Slot);
        cat.*s.Slot = nullptr;
    }
}

bool BindCatalogueReader(Catalogue& cat, std::string_view reader) {
    // Bound as SQLite's own copy: the lookup keeps the value for the whole run.
    std::string text;
    // A reset keeps bound values, so LookUpArchive needs to bind only the path each time. The text
    // is local and gone on return, which is why it cannot be bound in place as BindStoredText
    // does.
    StoredText(reader, text);
    const int rc = sqlite3_bind_text(cat.LookUp, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return rc == SQLITE_OK || CatalogueFailSql(cat, rc, "starting the run");
}

bool BeginCatalogueLine(Catalogue& cat, std::int64_t line, std::string_view dir) {
    if (!InArchive(cat, false, "a line begun")) return false;
    cat.LineNumber = line;
    cat.LineDir.assign(dir);
    return true;
}

bool MarkCatalogueLineOffline(Catalogue& cat) {
    if (!InArchive(cat, false, "a line marked offline")) return false;
    return QueueCatalogueLine(cat, true, cat.LineDir, {});
}

bool ReadAgainInCatalogue(Catalogue& cat, std::string_view hostPath, bool& found) {
    found = false;
    if (!InArchive(cat, false, "an archive to read again") || !HoldCatalogueConnection(cat)) return false;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(cat.Db,
                                hostPath.empty() ? "UPDATE archives SET read_again = 1 WHERE state <> 'removed'"
                                                 : "UPDATE archives SET read_again = 1 WHERE host_path = ?1"
                                                   " AND state <> 'removed'",
                                -1, &st, nullptr);
    std::string text;
    if (rc == SQLITE_OK && !hostPath.empty()) rc = BindStoredText(st, 1, hostPath, text);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return CatalogueFailSql(cat, rc, "marking archives to read again");
    found = sqlite3_changes64(cat.Db) > 0;
    return true;
}

CatalogueVerdict LookUpArchive(Catalogue& cat, std::string_view hostPath, const CatalogueFileStat& stat,
                               std::int64_t line, CatalogueArchive& stored) {
    if (!InArchive(cat, false, "an archive looked up")) return kCatalogueFailed;
    // A new catalogue holds only the archives this run has found, and none
    // of them moved: a path not looked up before is new.
    if (cat.Fresh && !CataloguePathSeen(cat, hostPath, true)) {
        cat.LastArchive = cat.NextArchive;
        return BeginArchive(cat, kCatalogueNew, cat.NextArchive++, cat.Counts.Run, hostPath, stat, line);
    }
    if (!HoldCatalogueConnection(cat)) return kCatalogueFailed;
    sqlite3_stmt* st = cat.LookUp;
    bool moved = false;
    int rc = BindStoredText(st, 1, hostPath, cat.TextBuffer[0]);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(st);
        bool failed = false;
        moved = TakeMovedArchive(cat, hostPath, stat, failed);
        if (failed) return kCatalogueFailed;
        if (!moved) cat.LastArchive = cat.NextArchive;
        if (!moved) return BeginArchive(cat, kCatalogueNew, cat.NextArchive++, cat.Counts.Run, hostPath, stat, line);
        rc = BindStoredText(st, 1, hostPath, cat.TextBuffer[0]);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
    }
    if (rc != SQLITE_ROW) {
        sqlite3_reset(st);
        CatalogueFailSql(cat, rc, "looking an archive up");
        return kCatalogueFailed;
    }
    const std::int64_t id = sqlite3_column_int64(st, kId);
    cat.LastArchive = id;
    const CatalogueFileStat was{sqlite3_column_int64(st, kSize), sqlite3_column_int64(st, kMtime),
                                static_cast<std::uint64_t>(sqlite3_column_int64(st, kDevice)),
                                static_cast<std::uint64_t>(sqlite3_column_int64(st, kInode)),
                                sqlite3_column_int64(st, kCtime)};
    stored = CatalogueArchive{};
    stored.Line = sqlite3_column_int64(st, kLine);
    stored.Type = static_cast<std::uint32_t>(sqlite3_column_int64(st, kType));
    StoredTextBytes(sqlite3_column_text(st, kReason), sqlite3_column_bytes(st, kReason), cat.StoredReason);
    stored.Reason = cat.StoredReason;
    stored.Entries = static_cast<std::uint64_t>(sqlite3_column_int64(st, kEntries));
    stored.Original = static_cast<std::uint64_t>(sqlite3_column_int64(st, kOriginal));
    stored.Packed = static_cast<std::uint64_t>(sqlite3_column_int64(st, kPacked));
    stored.ReadAgain = sqlite3_column_int64(st, kReadAgain) != 0;
    const std::int64_t firstRun = sqlite3_column_int64(st, kFirstRun);
    const bool seen = sqlite3_column_int64(st, kReadRun) == cat.Counts.Run || sqlite3_column_int64(st, kSeen) != 0;
    const bool sameReader = sqlite3_column_int64(st, kSameReader) != 0;
    const bool absent = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, kState))) == "absent";
    StoredTextBytes(sqlite3_column_text(st, kDir), sqlite3_column_bytes(st, kDir), cat.TextBuffer[8]);
    const bool sameDir = cat.TextBuffer[8] == cat.LineDir;
    sqlite3_reset(st);

    // A second path-list line that finds the same file: the first sighting holds.
    if (seen) return kCatalogueSeen;
    if (absent) ++cat.Counts.Returned;
    // A rename changes the change time; a change time not known before
    // (a catalogue of an older Talvorn) is taken as it comes.
    const bool sameTimes = stat.MtimeNs == was.MtimeNs && (moved || was.CtimeNs == 0 || stat.CtimeNs == was.CtimeNs);
    const bool same = stat.Size == was.Size && stat.Device == was.Device && stat.Inode == was.Inode && sameTimes;
    if (same && !stored.ReadAgain && sameReader) {
        if (!StepWithId(cat, cat.MarkSeen, id, "marking an unchanged archive")) return kCatalogueFailed;
        if (stored.Line != line || !sameDir || stat.CtimeNs != was.CtimeNs || absent) {
            sqlite3_stmt* touch = cat.Touch;
            int bound = sqlite3_bind_int64(touch, 1, id);
            if (bound == SQLITE_OK) bound = sqlite3_bind_int64(touch, 2, line);
            if (bound == SQLITE_OK) bound = BindStoredText(touch, 3, cat.LineDir, cat.TextBuffer[1]);
            if (bound == SQLITE_OK) bound = sqlite3_bind_int64(touch, 4, stat.CtimeNs);
            if (!Step(cat, touch, bound, "marking an unchanged archive")) return kCatalogueFailed;
            stored.Line = line;
        }
        ++cat.Counts.Unchanged;
        return kCatalogueUnchanged;
    }
    // Its rows are counted before they go (its records are numbered from 0),
    // so that many of them drop the indexes first.
    sqlite3_stmt* last = cat.LastMember;
    rc = sqlite3_bind_int64(last, 1, id);
    if (rc == SQLITE_OK) rc = sqlite3_step(last);
    const std::int64_t rows = rc == SQLITE_ROW ? sqlite3_column_int64(last, 0) : 0;
    sqlite3_reset(last);
    if (rc != SQLITE_ROW) {
        CatalogueFailSql(cat, rc, "replacing a changed archive");
        return kCatalogueFailed;
    }
    if (!DeferIndexesIfWorth(cat, rows) || !StepWithId(cat, cat.DropMembers, id, "replacing a changed archive"))
        return kCatalogueFailed;
    cat.MembersDeleted += sqlite3_changes64(cat.Db);
    return BeginArchive(cat, kCatalogueChanged, id, firstRun, hostPath, stat, line);
}

bool AddCatalogueMember(Catalogue& cat, const CatalogueMember& m) {
    if (!InArchive(cat, true, "a member added") || !QueueCatalogueMember(cat, m)) return false;
    ++cat.NextSeq;
    ++cat.MembersAdded;
    return (cat.MembersAdded & 1023) != 0 || DeferIndexesIfWorth(cat, 0);
}

bool EndCatalogueArchive(Catalogue& cat, const CatalogueArchive& read, const CatalogueFileStat& after) {
    if (!InArchive(cat, true, "an archive ended")) return false;
    const CatalogueFileStat& was = cat.CurrentStat;
    // Changed in the tick of its read: a write after the read in the same
    // tick would leave the whole stat alike. Every write moves the change
    // time on (a modification time may be set to anything), so the change
    // time tells; the modification time when it is not known.
    const std::int64_t changed = was.CtimeNs != 0 ? was.CtimeNs : was.MtimeNs;
    const bool racy = read.ReadAtNs != 0 && changed > read.ReadAtNs - read.TimeGrainNs;
    const bool again = read.ReadAgain || !(after == was) || racy;
    const std::int64_t numbers[14] = {cat.Current,          was.Size,           was.MtimeNs,
                                      was.CtimeNs,          Stored(was.Device), Stored(was.Inode),
                                      cat.CurrentLine,      read.Type,          Stored(read.Entries),
                                      Stored(read.Original), Stored(read.Packed), cat.CurrentFirstRun,
                                      cat.Counts.Run,       again ? 1 : 0};
    cat.Current = 0;
    if (again) ++cat.Counts.ReadAgain;
    return QueueCatalogueArchive(cat, cat.CurrentPath, cat.LineDir, read.Reason, !read.Reason.empty(), numbers);
}

bool StoreCatalogueDirectory(Catalogue& cat, const CatalogueDirectory& d) {
    if (!InArchive(cat, false, "a directory stored")) return false;
    return QueueCatalogueLine(cat, false, d.Dir,
                              {d.Line, Stored(d.Files), Stored(d.Original), Stored(d.Packed), Stored(d.Entries),
                               Stored(d.Archives)});
}
