// A byte text as a JSON string: each byte one character, the ones a JSON
// reader or a terminal would take for something else escaped.
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct JsonCase {
    const char* what;
    std::string_view bytes;
    std::string_view json;
};

std::ostream& operator<<(std::ostream& os, const JsonCase& c) { return os << c.what; }

// Each class of byte at both of its edges.
constexpr JsonCase kCases[] = {
    {"empty", ""sv, R"("")"sv},
    {"printable ASCII", " README.TXT~"sv, R"(" README.TXT~")"sv},
    {"quote and backslash", "say \"hi\" \\"sv, R"("say \"hi\" \\")"sv},
    {"C0 controls", "\0\x1F\x1B[2J"sv, R"("\u0000\u001f\u001b[2J")"sv},
    {"delete and C1 controls", "\x7F\x80\x9B\x9F"sv, R"("\u007f\u0080\u009b\u009f")"sv},
    {"bytes from A0h as two-byte characters", "\xA0\xE9\xFF"sv, "\"\xC2\xA0\xC3\xA9\xC3\xBF\""sv},
};

class JsonText : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonText, EachByteOneCharacter) {
    const JsonCase& c = GetParam();
    std::string out = "{";
    AppendJsonString(out, c.bytes);
    EXPECT_EQ(out, "{" + std::string(c.json)) << "appended to what is there";
}

INSTANTIATE_TEST_SUITE_P(Bytes, JsonText, testing::ValuesIn(kCases));

}  // namespace
