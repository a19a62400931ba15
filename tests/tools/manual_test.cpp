// The manual that the usage text points to: a CP437 text with CR LF line
// ends, for a sysop, that gives the figures the report is made of.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/bulletin.h"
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

}  // namespace
