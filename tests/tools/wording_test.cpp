// What the user reads about Talvorn: it is a tool that keeps DOS behaviour
// (DOS names, CP437, DOS error numbers) on Linux, and no text that ships
// with it calls it a copy of something else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace {

struct WordingCase {
    const char* file;    // below the source directory
    const char* phrase;  // lower case
};

std::ostream& operator<<(std::ostream& os, const WordingCase& c) {
    return os << c.file << " without \"" << c.phrase << "\"";
}

constexpr WordingCase kAbsent[] = {
    {"README.md", "port of"},
    {"README.md", "faithful"},
    {"README.md", "always has"},
    {"CMakeLists.txt", "port of"},
    {"CMakeLists.txt", "always has"},
    {"bench/README.md", "port of"},
    {"fuzz/README.md", "port of"},
};

std::string LowerCaseText(const std::string& relative) {
    std::string text = testsupport::ReadFile(std::string(TALVORN_SOURCE_DIR) + "/" + relative);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class Wording : public testing::TestWithParam<WordingCase> {};

TEST_P(Wording, NoTextCallsTalvornACopy) {
    const std::string text = LowerCaseText(GetParam().file);
    ASSERT_FALSE(text.empty()) << GetParam().file << " is missing";
    EXPECT_EQ(text.find(GetParam().phrase), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Wording, testing::ValuesIn(kAbsent));

TEST(Wording, TheReadmeSaysWhatTalvornKeeps) {
    EXPECT_NE(LowerCaseText("README.md").find("keeps dos behaviour on linux"), std::string::npos);
}

}  // namespace
