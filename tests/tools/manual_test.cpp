// The manual that the usage text points to: a CP437 text with CR LF line
// ends, for a sysop, that gives the figures the report is made of.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "archive/record_table.h"
#include "archive/walker_table.h"
#include "report/bulletin.h"
#include "report/count_policy.h"
#include "tests/support/test_support.h"

namespace {

// A figure as the manual's prose writes it: thousands set off by commas.
std::string ManualFigure(int value) {
    std::string s = std::to_string(value);
    for (std::size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
    return s;
}

std::string Manual() { return testsupport::ReadFile(std::string(TALVORN_SOURCE_DIR) + "/TALVORN.DOC"); }

TEST(Manual, IsCrLfTextThatFitsTheScreen) {
    const std::string doc = Manual();
    ASSERT_FALSE(doc.empty()) << "TALVORN.DOC is missing";
    ASSERT_GE(doc.size(), 2u);
    EXPECT_EQ(doc.substr(doc.size() - 2), "\r\n");
    std::size_t lineStart = 0;
    int lineNumber = 1;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const auto b = static_cast<unsigned char>(doc[i]);
        if (b == '\n') {
            ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "bare line feed on line " << lineNumber;
            EXPECT_LE(i - 1 - lineStart, 79u) << "line " << lineNumber << " is wider than the screen";
            lineStart = i + 1;
            ++lineNumber;
        } else if (b == '\r') {
            ASSERT_TRUE(i + 1 < doc.size() && doc[i + 1] == '\n') << "bare carriage return on line " << lineNumber;
        } else {
            // Control codes would do things on a DOS screen; a tab's width is the viewer's.
            EXPECT_GE(b, 0x20u) << "control code on line " << lineNumber;
        }
    }
}

TEST(Manual, GivesTheFiguresAndRulesASysopNeeds) {
    const std::string doc = Manual();
    const std::vector<std::string> needed = {
        "TALVORN PathFile.Ext Report.Ext",  // the command line
        "trailing backslash",               // the path list rule that trips people up
        "Talvorn.dat",
        ManualFigure(kBytesPerSecond2400) + " bytes a second",
        ManualFigure(kBytesPerSecond14400) + " bytes a second",
        "ErrorLevel:1",
        "101",
        "counts as PST8PDT",
        "TZ=UTC0",
        "talvorn-list",
    };
    for (const std::string& s : needed) EXPECT_NE(doc.find(s), std::string::npos) << s;
}

// ---- The format lists of the documents, held against the walker table. ----

std::string SourceFile(const std::string& name) {
    return testsupport::ReadFile(std::string(TALVORN_SOURCE_DIR) + "/" + name);
}

// Every run of blanks and line ends as one blank, so a list may break
// across lines.
std::string Flattened(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank) {
            out.push_back(c);
        } else if (!out.empty() && out.back() != ' ') {
            out.push_back(' ');
        }
    }
    return out;
}

// "A, B, C and D".
std::string SpokenList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

struct FormatLists {
    std::string run;     // the formats the report run reads
    std::string lister;  // every format the reader walks
    std::string types;   // "0 none, 1 ..." by type code
};

FormatLists ListsOfTheTable() {
    std::vector<std::string> run;
    std::vector<std::string> all;
    for (const WalkerRow* row : WalkerTable) {
        all.emplace_back(row->Formats);
        if (RunPolicyOf(row->Type).Reads) run.emplace_back(row->Formats);
    }
    std::string types = "0 none";
    for (int code = 1; code < 255; ++code)
        if (const WalkerRow* row = FindWalker(static_cast<ArchiveType>(code)))
            types += ", " + std::to_string(code) + " " + row->Name;
    return {SpokenList(run), SpokenList(all), types};
}

struct DocumentLists {
    const char* file;
    bool run;     // names the formats of the report run
    bool lister;  // names the lister's formats and their type codes
};
std::ostream& operator<<(std::ostream& os, const DocumentLists& d) { return os << d.file; }

constexpr DocumentLists kDocuments[] = {
    {"README.md", true, true},
    {"man/talvorn.1", true, false},
    {"man/talvorn-list.1", false, true},
    {"TALVORN.DOC", true, true},
};

class FormatListOf : public testing::TestWithParam<DocumentLists> {};

// A format added to the table is missing from no document that lists them.
TEST_P(FormatListOf, TheDocumentIsTheTables) {
    const DocumentLists& d = GetParam();
    const std::string doc = Flattened(SourceFile(d.file));
    ASSERT_FALSE(doc.empty());
    const FormatLists lists = ListsOfTheTable();
    if (d.run) {
        EXPECT_NE(doc.find(lists.run + " archives"), std::string::npos) << lists.run;
    }
    if (d.lister) {
        EXPECT_NE(doc.find("reads " + lists.lister + " by content"), std::string::npos) << lists.lister;
        EXPECT_NE(doc.find(lists.types), std::string::npos) << lists.types;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, FormatListOf, testing::ValuesIn(kDocuments));

// ---- The record names and host numbers of the documents, held against the record table. ----

// The words as a reader sees them: no backquotes and no roff font requests.
std::string Plain(const std::string& flattened) {
    std::string out;
    std::size_t at = 0;
    while (at < flattened.size()) {
        std::size_t end = flattened.find(' ', at);
        if (end == std::string::npos) end = flattened.size();
        std::string word = flattened.substr(at, end - at);
        at = end + 1;
        if (word == ".B" || word == ".BR" || word == ".I") continue;
        std::erase(word, '`');
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

// "local (a ZIP local header), ... and member (...)".
std::string RecordNamesOfTheTable() {
    std::vector<std::string> names;
    for (const RecordNaming& n : kRecordNamings)
        names.push_back(std::string(n.Name) + " (" + std::string(n.Records) + ")");
    return SpokenList(names);
}

// "ARJ: 0 MS-DOS, 2 Unix, ...; RAR 5: 0 Windows, 1 Unix".
std::string HostNumbersOfTheTable() {
    std::string out;
    std::string_view numbering;
    for (const HostNaming& h : kHostNamings) {
        if (h.Numbering != numbering) {
            if (!out.empty()) out += "; ";
            out += std::string(h.Numbering) + ":";
            numbering = h.Numbering;
        } else {
            out += ",";
        }
        out += " " + std::to_string(h.Number) + " " + std::string(h.Host);
    }
    return out;
}

// "ZIP 50 to 79 a local header (50 + method), ..., 99 the end record; ARC
// ...": every kind of the record table, format by format in the walker
// table's order.
std::string KindsOfTheTable() {
    std::string out;
    for (const WalkerRow* row : WalkerTable) {
        std::string format;
        for (const KindNaming& k : kKindNamings) {
            if (k.Format != row->Name) continue;
            format += format.empty() ? std::string(row->Name) + " " : ", ";
            format += std::to_string(k.Kinds.First);
            if (k.Kinds.Last != k.Kinds.First) format += " to " + std::to_string(k.Kinds.Last);
            format += " " + std::string(k.Kind);
        }
        if (!out.empty()) out += "; ";
        out += format;
    }
    return out;
}

// Every record name and named host number in the table is in the document
// that lists them, in the table's words and order: a name or number added to
// the table, or a document's list edited by hand, fails here.
class RecordListOf : public testing::TestWithParam<DocumentLists> {};

TEST_P(RecordListOf, TheDocumentIsTheTables) {
    const std::string doc = Plain(Flattened(SourceFile(GetParam().file)));
    ASSERT_FALSE(doc.empty());
    const std::string records = RecordNamesOfTheTable();
    const std::string hosts = HostNumbersOfTheTable();
    const std::size_t recordsAt = doc.find(records);
    EXPECT_NE(recordsAt, std::string::npos) << records;
    EXPECT_EQ(doc.find(records, recordsAt + 1), std::string::npos) << "listed twice";
    EXPECT_NE(doc.find("of which these are named: " + hosts), std::string::npos) << hosts;
    const std::string kinds = KindsOfTheTable();
    EXPECT_NE(doc.find("Kinds, format by format: " + kinds + "."), std::string::npos) << kinds;
}

constexpr DocumentLists kListerDocuments[] = {
    {"README.md", false, true},
    {"man/talvorn-list.1", false, true},
    {"TALVORN.DOC", false, true},
};
INSTANTIATE_TEST_SUITE_P(Documents, RecordListOf, testing::ValuesIn(kListerDocuments));

}  // namespace
