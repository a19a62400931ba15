#include "tests/catalogue/collections.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

namespace cataloguetest {

namespace {

CatalogueMember MemberOf(const TestMember& t) {
    CatalogueMember m;
    m.Record = t.Record;
    m.Kind = t.Record == "central" ? 88 : 0;
    m.Name = t.Name;
    m.FullName = t.Name;
    m.OriginalSize = t.Size;
    m.PackedSize = t.Size / 2;
    m.DateTime = 0x5A210000;
    m.When = "2025-01-01 00:00:00";
    m.Crc = t.Crc;
    return m;
}

// Hands one archive to the catalogue as a run would; the figures a run
// counts are its members' sums.
bool StoreArchive(Catalogue& cat, const TestArchive& a, RunOutcome& outcome) {
    CatalogueArchive stored;
    const CatalogueVerdict v = LookUpArchive(cat, a.Path, a.Stat, a.Line, stored);
    if (outcome.KeepAnswers) outcome.Verdicts.push_back(v);
    if (v == kCatalogueFailed) return false;
    if (v != kCatalogueNew && v != kCatalogueChanged) {
        if (outcome.KeepAnswers)
            outcome.Stored.push_back(
                {stored.Line, stored.Type, std::string(stored.Reason), stored.Entries, stored.Original, stored.Packed});
        return true;
    }
    CatalogueArchive read;
    read.Line = a.Line;
    read.Type = a.Reason.empty() ? 2 : 0;
    read.Reason = a.Reason;
    read.ReadAgain = a.CutShort;
    read.ReadAtNs = a.ReadAtNs;
    read.TimeGrainNs = 2'000'000'000;
    for (const TestMember& t : a.Members) {
        if (!AddCatalogueMember(cat, MemberOf(t))) return false;
        ++read.Entries;
        read.Original += t.Size;
        read.Packed += t.Size / 2;
    }
    CatalogueFileStat after = a.Stat;
    if (a.ChangesWhileRead) ++after.MtimeNs;
    return EndCatalogueArchive(cat, read, after);
}

struct DirectoryTally {
    std::int64_t Line = 0;
    std::uint64_t Files = 0, Original = 0;
};

bool EndDirectory(Catalogue& cat, DirectoryTally& d) {
    if (d.Files == 0) return true;
    const std::string dir = "AREA" + std::to_string(d.Line) + "\\";
    const bool ok = StoreCatalogueDirectory(cat, {d.Line, dir, d.Files, d.Original, d.Original / 2});
    d = DirectoryTally{};
    return ok;
}

bool Tally(Catalogue& cat, DirectoryTally& d, const TestArchive& a) {
    if (a.Line != d.Line &&
        (!EndDirectory(cat, d) || !BeginCatalogueLine(cat, a.Line, "AREA" + std::to_string(a.Line) + "\\")))
        return false;
    d.Line = a.Line;
    ++d.Files;
    for (const TestMember& m : a.Members) d.Original += m.Size;
    return true;
}

template <typename EachArchive>
RunOutcome Run(const std::string& file, const CatalogueRunStart& start, bool keepAnswers, EachArchive each) {
    RunOutcome outcome;
    outcome.KeepAnswers = keepAnswers;
    Catalogue cat;
    DirectoryTally dir;
    bool ok = StartCatalogueRun(cat, file, start) && each(cat, dir, outcome) && EndDirectory(cat, dir) &&
              FinishCatalogueRun(cat, outcome.Counts);
    outcome.Finished = ok;
    outcome.Line = ok ? CatalogueRunLine(file, outcome.Counts) : CatalogueFailureLine(cat);
    outcome.ExitCode = CatalogueExitCode(cat);
    CloseCatalogue(cat);
    return outcome;
}

std::uint32_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x);
}

}  // namespace

CatalogueRunStart TestRunStart(const char* reader) {
    CatalogueRunStart start;
    start.PathList = "PATHS.LST";
    start.Reader = reader;
    start.WaitMs = 2000;
    return start;
}

RunOutcome RunCollection(const std::string& file, const std::vector<TestArchive>& archives,
                         const CatalogueRunStart& start) {
    return Run(file, start, true, [&](Catalogue& cat, DirectoryTally& dir, RunOutcome& outcome) {
        for (const TestArchive& a : archives) {
            if (!Tally(cat, dir, a) || !StoreArchive(cat, a, outcome)) return false;
        }
        return true;
    });
}

std::int64_t GeneratedCount(std::int64_t n, int g) { return n + g * (n / 10); }

bool GeneratedArchive(std::int64_t index, std::int64_t n, int m, int g, TestArchive& out) {
    const bool old = index < n;
    if (g > 0 && old && index % 10 == 7) return false;
    const int version = g > 0 && old && index % 10 == 3 ? g : 0;
    out.Path = "/srv/bbs/area" + std::to_string(index / 100) + "/FILE" + std::to_string(index) + ".ZIP";
    out.Line = index / 100 + 1;
    out.Stat = {1000 + index, 1700000000000000000LL + index * 1000 + version, 2049,
                static_cast<std::uint64_t>(index + 1)};
    out.Members.resize(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
        TestMember& member = out.Members[static_cast<std::size_t>(j)];
        member.Name = "F" + std::to_string(index) + "_" + std::to_string(j) + ".TXT";
        member.Crc = Mix(static_cast<std::uint64_t>(index) * 1000 + static_cast<std::uint64_t>(j) + version * 7919ULL);
        member.Size = Mix(static_cast<std::uint64_t>(index) * 31 + static_cast<std::uint64_t>(j)) % 100000;
    }
    return true;
}

RunOutcome RunGenerated(const std::string& file, std::int64_t n, int m, int g, const CatalogueRunStart& start) {
    return Run(file, start, false, [&](Catalogue& cat, DirectoryTally& dir, RunOutcome& outcome) {
        TestArchive a;
        const std::int64_t count = GeneratedCount(n, g);
        for (std::int64_t i = 0; i < count; ++i) {
            if (!GeneratedArchive(i, n, m, g, a)) continue;
            if (!Tally(cat, dir, a) || !StoreArchive(cat, a, outcome)) return false;
        }
        return true;
    });
}

std::string QueryText(const std::string& file, const std::string& sql) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return std::string();
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        int rc = 0;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(query); ++c) {
                if (c > 0) out += '|';
                const unsigned char* text = sqlite3_column_text(query, c);
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query, c));
                if (text != nullptr) out.append(reinterpret_cast<const char*>(text), size);
            }
            out += '\n';
        }
        if (rc != SQLITE_DONE) out += std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return out;
}

std::string CatalogueContents(const std::string& file) {
    return QueryText(file,
                     "SELECT id, path_list, reader, new, changed, removed, unchanged, read_again FROM runs ORDER BY id") +
           QueryText(file, "SELECT * FROM directories ORDER BY line") +
           QueryText(file, "SELECT * FROM archives ORDER BY id") +
           QueryText(file, "SELECT * FROM members ORDER BY archive, seq");
}

std::string CollectionContents(const std::string& file) {
    return QueryText(file,
                     "SELECT host_path, size, mtime_ns, ctime_ns, device, inode, line, dir, type, reason, entries,"
                     " original, packed, read_again, state FROM archives WHERE state = 'present' ORDER BY host_path") +
           QueryText(file,
                     "SELECT a.host_path, m.seq, m.record, m.kind, m.name, m.path, m.extra, m.comment, m.full_name,"
                     " m.full_comment, m.original_size, m.packed_size, m.date_time, m.stamp, m.crc, m.attr,"
                     " m.header_pos, m.record_len, m.internal_attr, m.flags, m.method, m.host_os, m.base_key"
                     " FROM members m JOIN archives a ON a.id = m.archive WHERE a.state = 'present'"
                     " ORDER BY a.host_path, m.seq") +
           QueryText(file, "SELECT * FROM directories ORDER BY line");
}

std::vector<std::string> ManualQueries() {
    std::vector<std::string> queries;
    std::string page;
    {
        FILE* f = std::fopen((std::string(TALVORN_SOURCE_DIR) + "/man/talvorn-list.1").c_str(), "rb");
        if (f == nullptr) return queries;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) page.append(buf, n);
        std::fclose(f);
    }
    const std::size_t start = page.find(".SS Queries\n");
    if (start == std::string::npos) return queries;
    for (std::size_t at = page.find(".EX\n", start); at != std::string::npos; at = page.find(".EX\n", at)) {
        at += 4;
        const std::size_t end = page.find(".EE\n", at);
        if (end == std::string::npos) break;
        // The page's escapes for a minus and a backslash.
        std::string sql = page.substr(at, end - at);
        for (const auto& [escape, text] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}})
            for (std::size_t e = sql.find(escape); e != std::string::npos; e = sql.find(escape, e + text.size()))
                sql.replace(e, escape.size(), text);
        queries.push_back(sql);
    }
    return queries;
}

}  // namespace cataloguetest
