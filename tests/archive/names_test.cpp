/*
 * Checks the text helpers for paths, environment lookup and integer parsing against literal
 * expected results. Path splitting and integer conversion run from tables, one parameterized test
 * per row. The other tests call the helpers directly, and the environment test swaps in its own
 * variable list and must put the real one back.
 */
#include "archive/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

struct PathCase {
    const char* in;
    const char* namePart;
    const char* directoryPart;
};

// A directory loses its closing backslash unless it is a root: C:\DIR\FILE.EXT gives C:\DIR, but
// C:\FILE keeps C:\. A drive colon also ends the directory part.
constexpr PathCase kPathCases[] = {
    {"C:\\DIR\\FILE.EXT", "FILE.EXT", "C:\\DIR"},
    {"B:README", "README", "B:"},
    {"FILE", "FILE", ""},
    {"DIR\\", "", "DIR"},
    {"\\FILE", "FILE", "\\"},
    {"C:\\FILE", "FILE", "C:\\"},
    {"C:FILE", "FILE", "C:"},
    {"A\\B\\C", "C", "A\\B"},
    {"DIR\\SUB\\FILE", "FILE", "DIR\\SUB"},
    {"", "", ""},
};

// GoogleTest finds this by argument-dependent lookup and shows the input instead of the struct's
// raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class PathSplit : public testing::TestWithParam<PathCase> {};

TEST_P(PathSplit, NameAndDirectoryParts) {
    const PathCase& c = GetParam();
    EXPECT_EQ(NamePart(Text(c.in)).View(), c.namePart);
    EXPECT_EQ(DirectoryPart(Text(c.in)).View(), c.directoryPart);
}

INSTANTIATE_TEST_SUITE_P(Names, PathSplit, testing::ValuesIn(kPathCases));

TEST(Names, NamePartKeepsSixtyFourCharacters) {
    const std::string seventy(70, 'N');
    EXPECT_EQ(NamePart(Text(seventy)).View(), std::string(64, 'N'));
}

TEST(Names, UpperCaseOnlyTouchesAsciiLetters) {
    EXPECT_EQ(UpperCaseText(Text("a:\\arc\\x.zip")).View(), "A:\\ARC\\X.ZIP");
    EXPECT_EQ(UpperCaseText(Text("\x81\xE9z")).View(), "\x81\xE9Z");
}

TEST(Names, AddBackslash) {
    EXPECT_EQ(AddBackslash(Text("")).View(), "");
    EXPECT_EQ(AddBackslash(Text("C:")).View(), "C:");
    EXPECT_EQ(AddBackslash(Text("C:\\")).View(), "C:\\");
    EXPECT_EQ(AddBackslash(Text("DIR")).View(), "DIR\\");
    // At 255 characters the text comes back unchanged, with no backslash added.
    const std::string full(255, 'D');
    EXPECT_EQ(AddBackslash(Text(full)).View(), full);
}

TEST(Names, EnvironmentValueComparesTheUpperCasedName) {
    const std::vector<std::string> env = {"PATH=/bin", "tz=lower", "TZ=EST5EDT", "TZ=second",
                                          "EMPTY="};
    SetEnvironmentForTests(&env);
    // The name becomes TZ, so tz=lower is passed over, and the first of the two TZ strings wins.
    EXPECT_EQ(EnvironmentValue(Text("tz")).View(), "EST5EDT");
    EXPECT_EQ(EnvironmentValue(Text("TZ=")).View(), "EST5EDT");
    EXPECT_EQ(EnvironmentValue(Text("MISSING")).View(), "");
    EXPECT_EQ(EnvironmentValue(Text("")).View(), "");
    EXPECT_EQ(EnvironmentValue(Text("EMPTY")).View(), "");
    // Only the requested name is upper-cased, so a variable stored in lower case is not found.
    const std::vector<std::string> lowerOnly = {"tz=lower"};
    SetEnvironmentForTests(&lowerOnly);
    EXPECT_EQ(EnvironmentValue(Text("tz")).View(), "");
    // EXPECT checks do not stop the test, so this reset runs even after a failed lookup above.
    SetEnvironmentForTests(nullptr);
    EXPECT_EQ(EnvironmentValue(Text("==")).View(), ProgramPath());
    EXPECT_FALSE(EnvironmentValue(Text("==")).Empty());
}

struct IntCase {
    const char* in;
    bool ok;
    std::int32_t value;
};

// Spaces may surround a number but not split it. Hex fills 32 bits, so $ffffffff is -1 and
// $100000000 is refused; decimal -2147483648 is refused although it would fit.
constexpr IntCase kIntCases[] = {
    {"8  ", true, 8},         {"-1", true, -1},
    {"+12", true, 12},        {"", false, 0},
    {"5X", false, 0},         {"-", false, 0},
    {"  42", true, 42},       {"2147483647", true, 2147483647},
    {"2147483648", false, 0}, {"-2147483648", false, 0},
    {"$FF", true, 255},       {"$ffffffff", true, -1},
    {"$100000000", false, 0}, {"$", false, 0},
    {"54", true, 54},         {"1 2", false, 0},
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class IntegerText : public testing::TestWithParam<IntCase> {};

TEST_P(IntegerText, Converts) {
    const IntCase& c = GetParam();
    std::int32_t v = 0;
    EXPECT_EQ(TextToInteger(Text(c.in), v), c.ok) << c.in;
    // The output value is checked only after a successful conversion, so rows that are refused
    // promise nothing about it.
    if (c.ok) {
        EXPECT_EQ(v, c.value) << c.in;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, IntegerText, testing::ValuesIn(kIntCases));

}  // namespace
