#include "catalogue/catalogue_tests.h"

#include "catalogue/catalogue_sql.h"


namespace {

enum TestStatement { kCurrent, kStoredArchive, kStoredMembers, kDropMembers, kPutArchive, kPutMember, kStatements };

const char* const kSql[kStatements] = {
    "SELECT 1 FROM archives a JOIN archive_tests t ON t.archive = a.id AND t.read_run = a.read_run"
    " WHERE a.host_path = ?1 AND a.size = ?2 AND a.mtime_ns = ?3 AND a.device = ?4 AND a.inode = ?5"
    " AND a.read_again = 0 AND a.state <> 'removed'",
    "SELECT t.members, t.ok, t.bad, t.not_tested, t.decoded, t.result, t.run, t.tested, t.damage"
    " FROM archive_tests t JOIN archives a ON a.id = t.archive AND a.read_run = t.read_run WHERE t.archive = ?1",
    "SELECT t.seq, t.result, t.detail, m.full_name FROM member_tests t"
    " JOIN members m ON m.archive = t.archive AND m.seq = t.seq"
    " WHERE t.archive = ?1 AND t.result <> 'ok' ORDER BY t.seq",
    "DELETE FROM member_tests WHERE archive = ?1",
    "REPLACE INTO archive_tests (archive, read_run, run, tested, members, ok, bad, not_tested, decoded, result,"
    " damage) SELECT ?1, a.read_run, ?2, strftime('%Y-%m-%d %H:%M:%S', 'now'), ?3, ?4, ?5, ?6, ?7, ?8, ?9"
    " FROM archives a WHERE a.id = ?1",
    "INSERT INTO member_tests (archive, seq, result, detail) VALUES (?1, ?2, ?3, ?4)",
};

sqlite3_stmt* Prepared(Catalogue& cat, TestStatement which) {
    sqlite3_stmt*& st = cat.TestStatements[which];
    if (st != nullptr) return st;
    const int rc = sqlite3_prepare_v3(cat.Db, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
        CatalogueFailSql(cat, rc, "reading its test results");
        return nullptr;
    }
    return st;
}

// A call in a run, with the connection's rows all stored (the archive's
// row among them) before its statements.
bool Ready(Catalogue& cat, const char* what) {
    if (!cat.InRun || cat.Problem != CatalogueProblem::None)
        return CatalogueFail(cat, CatalogueProblem::Misuse, std::string(what) + " outside a run");
    return HoldCatalogueConnection(cat);
}

std::int64_t Stored(std::uint64_t v) { return static_cast<std::int64_t>(v); }

void ColumnText(sqlite3_stmt* st, int column, std::string& out) {
    StoredTextBytes(sqlite3_column_text(st, column), sqlite3_column_bytes(st, column), out);
}

bool Finish(Catalogue& cat, sqlite3_stmt* st, int rc, const char* what) {
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE || CatalogueFailSql(cat, rc, what);
}

}  // namespace

bool IsArchiveTestCurrent(Catalogue& cat, std::string_view hostPath, const CatalogueFileStat& stat, bool& current) {
    current = false;
    // A new catalogue knows no archive that this run has not looked up.
    if (cat.InRun && cat.Problem == CatalogueProblem::None && cat.Fresh && !CataloguePathSeen(cat, hostPath, false))
        return true;
    if (!Ready(cat, "a test looked up")) return false;
    sqlite3_stmt* st = Prepared(cat, kCurrent);
    if (st == nullptr) return false;
    std::string buffer;
    int rc = BindStoredText(st, 1, hostPath, buffer);
    const std::int64_t values[] = {stat.Size, stat.MtimeNs, Stored(stat.Device), Stored(stat.Inode)};
    for (int i = 0; rc == SQLITE_OK && i < 4; ++i) rc = sqlite3_bind_int64(st, 2 + i, values[i]);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    current = rc == SQLITE_ROW;
    sqlite3_reset(st);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || CatalogueFailSql(cat, rc, "looking a test up");
}

bool StoredArchiveTest(Catalogue& cat, bool& tested, CatalogueArchiveTest& summary,
                       std::vector<CatalogueMemberTest>& notOk) {
    tested = false;
    notOk.clear();
    if (!Ready(cat, "a test read")) return false;
    sqlite3_stmt* st = Prepared(cat, kStoredArchive);
    if (st == nullptr) return false;
    int rc = sqlite3_bind_int64(st, 1, cat.LastArchive);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        tested = true;
        summary.Members = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
        summary.Ok = static_cast<std::uint64_t>(sqlite3_column_int64(st, 1));
        summary.Bad = static_cast<std::uint64_t>(sqlite3_column_int64(st, 2));
        summary.NotTested = static_cast<std::uint64_t>(sqlite3_column_int64(st, 3));
        summary.Decoded = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
        ColumnText(st, 5, summary.Result);
        summary.Run = sqlite3_column_int64(st, 6);
        ColumnText(st, 7, summary.Tested);
        ColumnText(st, 8, summary.Damage);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return CatalogueFailSql(cat, rc, "reading a test");
    if (!tested) return true;
    st = Prepared(cat, kStoredMembers);
    if (st == nullptr) return false;
    rc = sqlite3_bind_int64(st, 1, cat.LastArchive);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        CatalogueMemberTest& m = notOk.emplace_back();
        m.Seq = sqlite3_column_int64(st, 0);
        ColumnText(st, 1, m.Result);
        ColumnText(st, 2, m.Detail);
        ColumnText(st, 3, m.Name);
        rc = SQLITE_OK;
    }
    sqlite3_reset(st);
    return rc == SQLITE_DONE || CatalogueFailSql(cat, rc, "reading a test");
}

bool PutArchiveTest(Catalogue& cat, const CatalogueArchiveTest& summary,
                    const std::vector<CatalogueMemberTest>& members) {
    if (!Ready(cat, "a test stored")) return false;
    if (cat.Current != 0 || cat.LastArchive == 0)
        return CatalogueFail(cat, CatalogueProblem::Misuse, "a test stored with no archive ended");
    sqlite3_stmt* drop = Prepared(cat, kDropMembers);
    sqlite3_stmt* put = Prepared(cat, kPutArchive);
    sqlite3_stmt* member = Prepared(cat, kPutMember);
    if (drop == nullptr || put == nullptr || member == nullptr) return false;
    if (!Finish(cat, drop, sqlite3_bind_int64(drop, 1, cat.LastArchive), "storing a test")) return false;
    int rc = sqlite3_bind_int64(put, 1, cat.LastArchive);
    const std::int64_t values[] = {cat.Counts.Run,          Stored(summary.Members),   Stored(summary.Ok),
                                   Stored(summary.Bad),     Stored(summary.NotTested), Stored(summary.Decoded)};
    for (int i = 0; rc == SQLITE_OK && i < 6; ++i) rc = sqlite3_bind_int64(put, 2 + i, values[i]);
    if (rc == SQLITE_OK) rc = BindStoredText(put, 8, summary.Result, cat.TextBuffer[0]);
    if (rc == SQLITE_OK) rc = BindStoredText(put, 9, summary.Damage, cat.TextBuffer[1]);
    if (!Finish(cat, put, rc, "storing a test")) return false;
    for (const CatalogueMemberTest& m : members) {
        rc = sqlite3_bind_int64(member, 1, cat.LastArchive);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(member, 2, m.Seq);
        if (rc == SQLITE_OK) rc = BindStoredText(member, 3, m.Result, cat.TextBuffer[0]);
        if (rc == SQLITE_OK) rc = BindStoredText(member, 4, m.Detail, cat.TextBuffer[1]);
        if (!Finish(cat, member, rc, "storing a test")) return false;
    }
    return true;
}

bool SweepCatalogueTests(Catalogue& cat) {
    return CatalogueExec(cat,
                         "DELETE FROM archive_tests WHERE NOT EXISTS (SELECT 1 FROM archives a"
                         " WHERE a.id = archive_tests.archive AND a.read_run = archive_tests.read_run AND a.state <> 'removed');"
                         "DELETE FROM member_tests WHERE archive NOT IN (SELECT archive FROM archive_tests);");
}

void FinalizeCatalogueTestStatements(Catalogue& cat) {
    for (sqlite3_stmt*& st : cat.TestStatements) {
        sqlite3_finalize(st);
        st = nullptr;
    }
}
