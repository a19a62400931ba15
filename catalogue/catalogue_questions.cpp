// The keeper's questions, answered from the catalogue's rows alone, on a
// connection that only reads: in the log's mode a run that writes meanwhile
// neither waits for it nor is held up by it, and each question sees one
// state of the catalogue, the last one committed when it began.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalogue/catalogue_sql.h"
#include "platform/host_error.h"
#include "platform/note_text.h"

namespace {

// Keeps the first problem and its detail, so a later failure met on the way out cannot hide the
// cause. It returns false in both cases, which lets a caller write return ReaderFail(...)
// directly.
bool ReaderFail(CatalogueReader& r, CatalogueProblem problem, std::string detail) {
    if (r.Problem == CatalogueProblem::None) {
        r.Problem = problem;
        r.Detail = std::move(detail);
    }
    return false;
}

// The message is copied into a string at once, because SQLite's own buffer may be overwritten by
// the next call on the connection.
bool ReaderFailSql(CatalogueReader& r, int rc) {
    const std::string message = r.Db != nullptr ? sqlite3_errmsg(r.Db) : sqlite3_errstr(rc);
    // The low byte is the primary result code; an extended code such as SQLITE_IOERR_READ (266)
    // becomes SQLITE_IOERR (10) and is sorted with it.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ReaderFail(r, CatalogueProblem::Locked, message);
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_NOMEM: return ReaderFail(r, CatalogueProblem::IoError, message);
        case SQLITE_INTERRUPT: return ReaderFail(r, CatalogueProblem::Stopped, message);
        default: return ReaderFail(r, CatalogueProblem::Damaged, message);
    }
}

// A prepared question; the statement is finalized when it goes.
struct Query {
    // Stays null when preparing fails; sqlite3_finalize accepts null, so the destructor needs no
    // check.
    sqlite3_stmt* St = nullptr;
    // Carries the last result through the whole question: after a failed prepare or bind the later
    // binds and Next do nothing, so callers need to look only once, in Done.
    int Rc = SQLITE_OK;
    // One buffer for each text bound at the same time, living as long as the statement; slot must
    // be 0 or 1, and two texts in one question need different slots.
    std::string Buffer[2];
    Query(CatalogueReader& r, const char* sql) { Rc = sqlite3_prepare_v2(r.Db, sql, -1, &St, nullptr); }
    ~Query() { sqlite3_finalize(St); }
    // A copy would finalize the same statement a second time.
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    void Int(int column, std::int64_t v) {
        if (Rc == SQLITE_OK) Rc = sqlite3_bind_int64(St, column, v);
    }
    void Text(int column, std::string_view bytes, int slot) {
        if (Rc == SQLITE_OK) Rc = BindStoredText(St, column, bytes, Buffer[slot]);
    }
    // The next row; false at the end or on a failure (Rc says which).
    bool Next() {
        // Once the end is reached Rc is SQLITE_DONE and the statement is not stepped again, since
        // a further step would start the question over.
        if (Rc != SQLITE_OK && Rc != SQLITE_ROW) return false;
        Rc = sqlite3_step(St);
        return Rc == SQLITE_ROW;
    }
    // Meant for after Next has returned false: true for a clean end, otherwise the failure is
    // recorded in the reader.
    bool Done(CatalogueReader& r) const { return Rc == SQLITE_DONE || ReaderFailSql(r, Rc); }
    std::int64_t I(int c) const { return sqlite3_column_int64(St, c); }
    std::string T(int c) const {
        std::string out;
        StoredTextBytes(sqlite3_column_text(St, c), sqlite3_column_bytes(St, c), out);
        return out;
    }
};

// The member columns every question gives, first in its rows.
#define TALVORN_MEMBER_COLUMNS                                                                              \
    "m.archive, min(m.seq), a.host_path, a.dir, a.state, m.record, m.full_name, m.stamp, m.original_size," \
    " m.packed_size, m.crc"

// Reads by position, so the indexes 0 to 10 must stay in step with the order in
// TALVORN_MEMBER_COLUMNS. That list holds min(), so a question using it also needs a GROUP BY, or
// all its rows collapse into one; SQLite fills the other member columns from the row with the
// lowest seq.
FoundMember MemberOf(const Query& q) {
    FoundMember m;
    m.Archive = q.I(0);
    m.Seq = q.I(1);
    m.HostPath = q.T(2);
    m.Dir = q.T(3);
    m.State = q.T(4);
    m.Record = q.T(5);
    m.FullName = q.T(6);
    m.When = q.T(7);
    m.Size = static_cast<std::uint64_t>(q.I(8));
    m.Packed = static_cast<std::uint64_t>(q.I(9));
    m.Crc = static_cast<std::uint32_t>(q.I(10));
    return m;
}

// Folds A to Z and leaves other bytes alone, whatever the locale, which agrees with SQLite's
// built-in lower() used on the full name.
std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// On failure the connection may stay open in the reader; the next open or CloseCatalogueReader
// releases it.
bool OpenCatalogueToRead(CatalogueReader& r, const std::string& file) {
    CloseCatalogueReader(r);
    r = CatalogueReader{};
    r.File = file;
    if (access(file.c_str(), R_OK) != 0)
        return ReaderFail(r, CatalogueProblem::IoError, errno == ENOENT ? "no such file" : HostErrorReason(errno));
    // SQLite does not read the file's content here, so a file that is no database shows itself at
    // the first question below. NOMUTEX leaves the connection without its own lock: one thread at
    // a time may use it.
    const int rc = sqlite3_open_v2(file.c_str(), &r.Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) return ReaderFailSql(r, rc);
    sqlite3_busy_timeout(r.Db, 10000);
    Query q(r, "SELECT (SELECT application_id FROM pragma_application_id),"
               " (SELECT user_version FROM pragma_user_version)");
    if (!q.Next()) return ReaderFail(r, CatalogueProblem::NotCatalogue, "not an SQLite database");
    // The application id is tested before the version, because a version number means nothing in
    // another program's database.
    if (q.I(0) != kCatalogueApplicationId) return ReaderFail(r, CatalogueProblem::NotCatalogue, "not a Talvorn catalogue");
    if (q.I(1) > kCatalogueSchemaVersion) return ReaderFail(r, CatalogueProblem::NewerSchema, std::to_string(q.I(1)));
    // A read-only connection cannot upgrade the schema, so the reader is told how to get it done.
    if (q.I(1) < kCatalogueSchemaVersion)
        return ReaderFail(r, CatalogueProblem::Misuse,
                          "kept by an older Talvorn: one run with --from brings it up to date");
    return true;
}

// Every Query on this connection must be gone first, as sqlite3_close refuses while statements are
// unfinalized. Problem and Detail are kept, so the failure line can still be made afterwards; a
// second call does nothing.
void CloseCatalogueReader(CatalogueReader& r) {
    if (r.Db != nullptr) sqlite3_close(r.Db);
    r.Db = nullptr;
}

std::string CatalogueReaderFailureLine(const CatalogueReader& r) {
    std::string what;
    switch (r.Problem) {
        case CatalogueProblem::NotCatalogue: what = "not a Talvorn catalogue (" + r.Detail + ")"; break;
        case CatalogueProblem::NewerSchema: what = "a catalogue of a newer Talvorn (schema " + r.Detail + ")"; break;
        // This detail is already a full explanation and is shown without a prefix.
        case CatalogueProblem::Misuse: what = r.Detail; break;
        case CatalogueProblem::Locked: what = "the catalogue is in use by another program"; break;
        case CatalogueProblem::Damaged: what = "the catalogue is damaged (" + r.Detail + ")"; break;
        default: what = "cannot read the catalogue (" + r.Detail + ")"; break;
    }
    return "talvorn-list: " + PrintableName(r.File) + ": " + what + "\n";
}

// Appends to out without clearing it, and rows found before a failure stay there. Matching ignores
// ASCII case: Docs/Read*.TXT is sought as docs\read*.txt.
bool FindCatalogueMembers(CatalogueReader& r, std::string_view pattern, std::vector<FoundMember>& out) {
    const bool wild = pattern.find_first_of("*?[") != std::string_view::npos;
    const bool whole = pattern.find_first_of("/\\") != std::string_view::npos;
    std::string key = AsciiLower(pattern);
    // A whole name is kept with '\' between its parts.
    if (whole)
        for (char& c : key)
            if (c == '/') c = '\\';
    std::string base;
    std::string sql = "SELECT " TALVORN_MEMBER_COLUMNS " FROM members m JOIN archives a ON a.id = m.archive WHERE ";
    if (whole) {
        // GLOB's * also crosses separators, so a\*\x.txt matches a\b\c\x.txt; its last part x.txt
        // then serves as the exact base key.
        sql += wild ? "lower(m.full_name) GLOB ?1" : "lower(m.full_name) = ?1";
        // A last part with no wildcard ends every name that matches, after
        // that name's last separator: it is their base name, and the index
        // finds the few members to compare. Otherwise every member is.
        const std::string_view basePart = std::string_view(key).substr(key.find_last_of('\\') + 1);
        if (basePart.find_first_of("*?[") == std::string_view::npos) {
            base.assign(basePart);
            sql += " AND m.base_key = ?2";
        }
    } else {
        // base_key's index answers both: an exact key, and a pattern whose
        // part before its first wildcard is a prefix.
        sql += wild ? "m.base_key GLOB ?1" : "m.base_key = ?1";
    }
    // A name stored more than once in an archive gives one row, the one with the lowest seq.
    sql += " GROUP BY m.archive, m.full_name ORDER BY a.host_path, min(m.seq)";
    Query q(r, sql.c_str());
    q.Text(1, key, 0);
    if (!base.empty()) q.Text(2, base, 1);
    while (q.Next()) out.push_back(MemberOf(q));
    return q.Done(r);
}

// Groups are matched on CRC and size, without comparing contents, and come with the largest saving
// first. The group passed to each is reused for the next one, so the callback must copy what it
// wants to keep.
bool FindCatalogueDuplicates(CatalogueReader& r, bool (*each)(const DuplicateGroup&, void*), void* context) {
    // The groups from the (crc, size, archive) index alone; a member of no
    // size frees nothing.
    Query groups(r,
                 "SELECT crc, original_size, count(DISTINCT archive) AS copies FROM members"
                 " WHERE original_size > 0 GROUP BY crc, original_size HAVING copies > 1"
                 " ORDER BY (copies - 1) * original_size DESC, crc, original_size");
    // Prepared once and run again for each group, while the outer question is still open.
    Query members(r, "SELECT " TALVORN_MEMBER_COLUMNS " FROM members m JOIN archives a ON a.id = m.archive"
                     " WHERE m.crc = ?1 AND m.original_size = ?2 GROUP BY m.archive, m.full_name"
                     " ORDER BY a.host_path, min(m.seq)");
    // Checked here because the loop sets Rc back to SQLITE_OK, which would wipe out a failed
    // prepare.
    if (members.Rc != SQLITE_OK) return ReaderFailSql(r, members.Rc);
    DuplicateGroup g;
    while (groups.Next()) {
        g.Crc = static_cast<std::uint32_t>(groups.I(0));
        g.Size = static_cast<std::uint64_t>(groups.I(1));
        g.Archives = groups.I(2);
        // One copy has to stay: 3 archives holding a member of 1000 bytes give 2000. Several
        // copies inside one archive count once.
        g.Saving = static_cast<std::uint64_t>(g.Archives - 1) * g.Size;
        g.Members.clear();
        // Without the reset SQLite would refuse new bindings, and without clearing Rc, left at
        // SQLITE_DONE by the previous group, Int would skip them.
        sqlite3_reset(members.St);
        members.Rc = SQLITE_OK;
        members.Int(1, g.Crc);
        members.Int(2, static_cast<std::int64_t>(g.Size));
        while (members.Next()) g.Members.push_back(MemberOf(members));
        if (!members.Done(r)) return false;
        // A callback that returns false ends the listing early, which counts as success.
        if (!each(g, context)) return true;
    }
    return groups.Done(r);
}

bool FindCatalogueChanges(CatalogueReader& r, std::int64_t& since, std::int64_t& lastRun,
                          std::vector<ArchiveChange>& out) {
    {
        Query last(r, "SELECT coalesce(max(id), 0) FROM runs WHERE finished IS NOT NULL");
        // The aggregate gives a row even with no finished run (0), so having none means a failure;
        // Done records it and the result is false regardless.
        if (!last.Next()) return last.Done(r) && false;
        lastRun = last.I(0);
    }
    // Zero or less asks for the last finished run: with lastRun 7, since becomes 6 and the tests >
    // 6 take in run 7. The caller sees the value used.
    if (since <= 0) since = lastRun - 1;
    // With since 4, an archive first seen in run 5 and read again in run 7 is only 'new'; one
    // first seen in run 3 is 'changed'. Absent archives are listed whatever since is.
    Query q(r,
            "SELECT 'new', host_path, '', first_run FROM archives WHERE first_run > ?1 AND state <> 'removed'"
            " UNION ALL SELECT 'changed', host_path, '', read_run FROM archives"
            "  WHERE read_run > ?1 AND first_run <= ?1 AND state <> 'removed'"
            " UNION ALL SELECT 'moved', to_path, from_path, run FROM moves WHERE run > ?1"
            " UNION ALL SELECT 'removed', host_path, '', state_run FROM archives"
            "  WHERE state = 'removed' AND state_run > ?1"
            " UNION ALL SELECT 'absent', host_path, '', state_run FROM archives WHERE state = 'absent'"
            " ORDER BY 1, 2, 4");
    q.Int(1, since);
    while (q.Next()) out.push_back({q.T(0), q.T(1), q.T(2), q.I(3)});
    return q.Done(r);
}

// The totals are read as stored, nothing is summed here; the casts are needed because brace
// initialization rejects a signed value narrowed to unsigned.
bool ReadCatalogueTotals(CatalogueReader& r, std::vector<DirectoryTotal>& out) {
    Query q(r, "SELECT line, dir, files, entries, archives, original, packed FROM directories ORDER BY line");
    while (q.Next())
        out.push_back({q.I(0), q.T(1), static_cast<std::uint64_t>(q.I(2)), static_cast<std::uint64_t>(q.I(3)),
                       static_cast<std::uint64_t>(q.I(4)), static_cast<std::uint64_t>(q.I(5)),
                       static_cast<std::uint64_t>(q.I(6))});
    return q.Done(r);
}

// An unknown or removed archive is an answer, not a failure: the result is true with found false.
// An archive without members gives found true and adds nothing to out.
bool ListCatalogueArchive(CatalogueReader& r, std::string_view hostPath, bool& found, std::vector<FoundMember>& out) {
    found = false;
    std::int64_t id = 0;
    {
        Query a(r, "SELECT id FROM archives WHERE host_path = ?1 AND state <> 'removed'");
        a.Text(1, hostPath, 0);
        if (a.Next()) {
            found = true;
            id = a.I(0);
        } else if (!a.Done(r)) {
            return false;
        }
    }
    if (!found) return true;
    // Grouping by seq keeps one row for each seq, so names repeated inside the archive are all
    // listed, unlike in the search by name.
    Query q(r, "SELECT " TALVORN_MEMBER_COLUMNS " FROM members m JOIN archives a ON a.id = m.archive"
               " WHERE m.archive = ?1 GROUP BY m.seq ORDER BY m.seq");
    q.Int(1, id);
    while (q.Next()) out.push_back(MemberOf(q));
    return q.Done(r);
}
