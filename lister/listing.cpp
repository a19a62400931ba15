#include "lister/listing.h"

#include <charconv>
#include <cstdio>

#include "archive/record_table.h"
#include "archive/walker_table.h"
#include "platform/json_text.h"

bool ListJson = false;

namespace {

// The output line being built; one buffer for the whole run.
std::string gLine;

void Add(std::string_view s) { gLine.append(s); }

void AddFormat(const char* format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    if (n > 0) gLine.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

template <typename Number>
void AddNumber(Number v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc()) gLine.append(buf, end);
}

// Bytes that are not printable ASCII are shown as \xNN, so no control code
// from an archive reaches the terminal, and a backslash as \\, so that a
// name's own backslashes cannot be taken for an escape.
void AddEscaped(std::string_view s) {
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            gLine.append("\\\\");
        } else if (b >= 0x20 && b < 0x7F) {
            gLine.push_back(ch);
        } else {
            AddFormat("\\x%02X", b);
        }
    }
}

void AddJsonString(std::string_view s) { AppendJsonString(gLine, s); }

// A key and its value, after the object's first key.
template <typename Number>
void AddJsonNumber(std::string_view key, Number v) {
    Add(key);
    AddNumber(v);
}

void Flush() {
    std::fwrite(gLine.data(), 1, gLine.size(), stdout);
    gLine.clear();
}

void TrimAndEndLine() {
    while (!gLine.empty() && gLine.back() == ' ') gLine.pop_back();
    Add("\n");
    Flush();
}

void JsonStart(const ListedFile& f) {
    Add("{\"archive\":");
    AddJsonString(f.Name);
    AddJsonNumber(",\"type\":", f.Type);
}

// A found file's records end with where the search found it.
void JsonEnd(const ListedFile& f) {
    if (f.Found) {
        Add(",\"Dir\":");
        AddJsonString(f.Dir);
        Add(",\"File\":");
        AddJsonString(f.File);
    }
    Add("}\n");
    Flush();
}

// The figures' columns of the text form stand under the records' Original
// and Packed: a label of 26 characters holding a count, then the two sizes.
void AddFigureColumns(const char* label, int countWidth, std::uint64_t count, const char* one, const char* many,
                      const CountedFigures& figures) {
    Add(label);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%*llu", countWidth, static_cast<unsigned long long>(count));
    if (n > 0) gLine.append(buf, static_cast<std::size_t>(n));
    Add(count == 1 ? one : many);
    AddFormat(" %11llu %11llu", figures.Original, figures.Packed);
}

}  // namespace

void AddFigures(CountedFigures& sum, const CountedFigures& more) {
    sum.Entries += more.Entries;
    // Held at 2^64 - 1, as the report run's sums are.
    AddHeldSize(sum.Original, more.Original);
    AddHeldSize(sum.Packed, more.Packed);
}

const char* TypeName(ArchiveType type) {
    const WalkerRow* row = FindWalker(type);
    return row != nullptr ? row->Name : "none";
}

void WhenText(std::uint32_t dateTime, char (&out)[20]) {
    // Every field fits its digits: the year is 1980 to 2107, the others
    // are at most 63. Written by hand: a listing formats one per record.
    const std::uint32_t date = dateTime >> 16;
    const std::uint32_t time = dateTime & 0xFFFF;
    const std::uint32_t year = 1980 + (date >> 9);
    const std::uint32_t fields[5] = {(date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                                     (time & 0x1F) * 2};
    out[0] = static_cast<char>('0' + year / 1000);
    out[1] = static_cast<char>('0' + year / 100 % 10);
    out[2] = static_cast<char>('0' + year / 10 % 10);
    out[3] = static_cast<char>('0' + year % 10);
    constexpr char kBefore[5] = {'-', '-', ' ', ':', ':'};
    for (int i = 0; i < 5; ++i) {
        out[4 + 3 * i] = kBefore[i];
        out[5 + 3 * i] = static_cast<char>('0' + fields[i] / 10);
        out[6 + 3 * i] = static_cast<char>('0' + fields[i] % 10);
    }
    out[19] = '\0';
}

void WhenText(const ArchiveEntry& entry, char (&out)[20]) {
    WhenText(entry.DateTime, out);
    // The DOS seconds are even, so the odd one is the last digit's next.
    if (entry.OddSecond) ++out[18];
}

std::string EscapedName(std::string_view name) {
    std::string line;
    gLine.swap(line);
    AddEscaped(name);
    gLine.swap(line);
    return line;
}

void ListFileHeader(const ListedFile& f, bool headings) {
    if (ListJson) return;
    Add("Archive: ");
    AddEscaped(f.Found ? f.File : f.Name);
    Add("  type ");
    AddNumber(f.Type);
    Add(" ");
    Add(TypeName(f.Type));
    Add("\n");
    if (headings) Add(" Kind  Date       Time        Original      Packed  CRC       Attr  Name\n");
    Flush();
}

void ListRecord(const ListedFile& f, const ArchiveEntry& e, const ReaderWholeTexts& whole, const MemberTest* test) {
    char when[20];
    WhenText(e, when);
    if (!ListJson) {
        AddFormat("%5llu  ", e.Kind);
        Add(when);
        AddFormat(" %11llu %11llu  %08llX", e.FullOriginalSize, e.FullPackedSize, e.Crc);
        AddFormat("  %02llX    ", e.Attr);
        // The whole name and comment, which the record's fields may have cut.
        AddEscaped(whole.Name);
        if (!whole.Comment.empty()) {
            Add("  \"");
            AddEscaped(whole.Comment);
            Add("\"");
        }
        TrimAndEndLine();
        return;
    }
    JsonStart(f);
    Add(",\"Record\":\"");
    Add(RecordName(e.Record));
    AddJsonNumber("\",\"Kind\":", e.Kind);
    Add(",\"Name\":");
    AddJsonString(e.Name);
    Add(",\"Path\":");
    AddJsonString(e.Path);
    Add(",\"Extra\":");
    AddJsonString(e.Extra);
    Add(",\"Comment\":");
    AddJsonString(e.Comment);
    Add(",\"FullName\":");
    AddJsonString(whole.Name);
    Add(",\"FullComment\":");
    AddJsonString(whole.Comment);
    AddJsonNumber(",\"OriginalSize\":", e.FullOriginalSize);
    AddJsonNumber(",\"PackedSize\":", e.FullPackedSize);
    AddJsonNumber(",\"DateTime\":", e.DateTime);
    AddJsonNumber(",\"Crc\":", e.Crc);
    AddJsonNumber(",\"Attr\":", e.Attr);
    AddJsonNumber(",\"HeaderPos\":", e.HeaderPos);
    AddJsonNumber(",\"RecordLen\":", e.RecordLen);
    AddJsonNumber(",\"InternalAttr\":", e.InternalAttr);
    AddJsonNumber(",\"Flags\":", e.Flags);
    // A record that names the host system that made it gives it, and its
    // method, which its kind may hold only in part.
    if (e.HostOs != kNoHostOs) {
        AddJsonNumber(",\"Method\":", e.Method);
        AddJsonNumber(",\"HostOs\":", e.HostOs);
    }
    Add(",\"When\":\"");
    Add(when);
    Add("\"");
    if (test != nullptr) {
        Add(",\"Test\":\"");
        Add(TestResultName(test->Result));
        Add("\"");
        static std::string detail;
        TestDetailText(*test, detail);
        if (!detail.empty()) {
            Add(",\"TestDetail\":");
            AddJsonString(detail);
        }
    }
    JsonEnd(f);
}

void ListRefusal(const ListedFile& f, std::string_view error) {
    if (!ListJson) return;
    JsonStart(f);
    Add(",\"error\":");
    AddJsonString(error);
    JsonEnd(f);
}

void ListFileFigures(const ListedFile& f, std::string_view reason, const CountedFigures& figures,
                     std::string_view damage) {
    if (!ListJson) {
        AddFigureColumns(" Counted", 10, figures.Entries, " entry  ", " entries", figures);
        if (!reason.empty()) {
            Add("  ");
            Add(reason);
        }
        TrimAndEndLine();
        return;
    }
    JsonStart(f);
    Add(",\"Record\":\"archive\"");
    if (!reason.empty()) {
        Add(",\"Reason\":");
        AddJsonString(reason);
    }
    AddJsonNumber(",\"Entries\":", figures.Entries);
    AddJsonNumber(",\"Original\":", figures.Original);
    AddJsonNumber(",\"Packed\":", figures.Packed);
    if (!damage.empty()) {
        Add(",\"Damage\":");
        AddJsonString(damage);
    }
    JsonEnd(f);
}

void ListDirectory(std::int64_t line, std::string_view dir, std::uint64_t files, const CountedFigures& figures) {
    if (!ListJson) {
        AddFigureColumns("Directory", 9, files, " file   ", " files  ", figures);
        Add("  ");
        AddEscaped(dir);
        TrimAndEndLine();
        return;
    }
    AddJsonNumber("{\"Record\":\"directory\",\"Line\":", line);
    Add(",\"Dir\":");
    AddJsonString(dir);
    AddJsonNumber(",\"Files\":", files);
    AddJsonNumber(",\"Original\":", figures.Original);
    AddJsonNumber(",\"Packed\":", figures.Packed);
    Add("}\n");
    Flush();
}

void ListTotal(const CountedFigures& figures, std::uint64_t archives) {
    if (!ListJson) {
        AddFigureColumns("Total", 13, figures.Entries, " entry  ", " entries", figures);
        Add("  ");
        AddNumber(archives);
        Add(archives == 1 ? " archive" : " archives");
        TrimAndEndLine();
        return;
    }
    AddJsonNumber("{\"Record\":\"total\",\"Entries\":", figures.Entries);
    AddJsonNumber(",\"Archives\":", archives);
    AddJsonNumber(",\"Original\":", figures.Original);
    AddJsonNumber(",\"Packed\":", figures.Packed);
    Add("}\n");
    Flush();
}

void AddTestTally(TestTally& sum, const TestTally& archive) {
    sum.Archives += archive.Archives;
    sum.BadArchives += archive.BadArchives;
    sum.Members += archive.Members;
    sum.Ok += archive.Ok;
    sum.Bad += archive.Bad;
    sum.NotTested += archive.NotTested;
    sum.Decoded += archive.Decoded;
}

TestTally TallyOf(const ArchiveTest& t) {
    return {.Archives = 1,
            .BadArchives = t.Bad != 0 || t.Damage != nullptr ? 1U : 0U,
            .Members = t.MemberCount,
            .Ok = t.Ok,
            .Bad = t.Bad,
            .NotTested = t.NotTested,
            .Decoded = t.Decoded};
}

void ListMemberTest(const ListedFile& f, std::string_view member, std::string_view result, std::string_view detail) {
    if (ListJson) return;
    AddEscaped(f.Found ? f.File : f.Name);
    Add(": ");
    AddEscaped(member);
    Add(": ");
    static std::string text;
    JoinTestText(result, detail, text);
    Add(text);
    TrimAndEndLine();
}

namespace {

void AddTallyJson(const TestTally& t) {
    AddJsonNumber(",\"Members\":", t.Members);
    AddJsonNumber(",\"Ok\":", t.Ok);
    AddJsonNumber(",\"Bad\":", t.Bad);
    AddJsonNumber(",\"NotTested\":", t.NotTested);
    AddJsonNumber(",\"Decoded\":", t.Decoded);
}

}  // namespace

void ListArchiveTest(const ListedFile& f, const TestTally& tally, std::string_view verdict, std::string_view damage) {
    if (!ListJson) {
        AddEscaped(f.Found ? f.File : f.Name);
        Add(": ");
        Add(verdict);
        TrimAndEndLine();
        return;
    }
    JsonStart(f);
    Add(",\"Record\":\"test\"");
    AddTallyJson(tally);
    Add(",\"Test\":");
    AddJsonString(verdict);
    if (!damage.empty()) {
        Add(",\"Damage\":");
        AddJsonString(damage);
    }
    JsonEnd(f);
}

void ListTestRun(const TestTally& run) {
    if (!ListJson) {
        Add("Tested ");
        AddNumber(run.Archives);
        Add(run.Archives == 1 ? " archive, " : " archives, ");
        AddNumber(run.BadArchives);
        Add(" bad; ");
        AddNumber(run.Members);
        Add(run.Members == 1 ? " member: " : " members: ");
        AddNumber(run.Ok);
        Add(" ok, ");
        AddNumber(run.Bad);
        Add(" bad, ");
        AddNumber(run.NotTested);
        Add(" not tested; ");
        AddNumber(run.Decoded);
        Add(" bytes decoded");
        TrimAndEndLine();
        return;
    }
    AddJsonNumber("{\"Record\":\"test\",\"Archives\":", run.Archives);
    AddJsonNumber(",\"BadArchives\":", run.BadArchives);
    AddTallyJson(run);
    Add("}\n");
    Flush();
}

bool EndListing() {
    Flush();
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}
