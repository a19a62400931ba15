// Names in the notes on standard error: valid UTF-8 text as it is, every
// byte a terminal could take for a control, or that is no part of valid
// UTF-8, as \xNN.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "platform/note_text.h"

namespace {

struct NoteCase {
    std::string_view name;
    std::string_view shown;
};

std::ostream& operator<<(std::ostream& os, const NoteCase& c) { return os << c.shown; }

constexpr NoteCase kCases[] = {
    {"FILES/GAMES/DOOM.ZIP", "FILES/GAMES/DOOM.ZIP"},
    {"caf\xC3\xA9/\xE2\x82\xAC.zip", "caf\xC3\xA9/\xE2\x82\xAC.zip"},  // é and the euro sign
    {"\xF0\x9F\x93\xA6.zip", "\xF0\x9F\x93\xA6.zip"},                  // a four-byte character
    {"a\x1B[2Jb\x7F", "a\\x1B[2Jb\\x7F"},                               // C0 and DEL
    {"a\x9B" "31mb", "a\\x9B31mb"},                                     // the raw 8-bit CSI
    {"a\xC2\x9B" "31mb", "a\\xC2\\x9B31mb"},                            // U+009B, CSI written as UTF-8
    {"\x80\x9F\xFF\xFE", "\\x80\\x9F\\xFF\\xFE"},                       // no lead byte
    {"CP437 \x82t\x82", "CP437 \\x82t\\x82"},                           // a DOS name's é
    {"\xC3", "\\xC3"},                                                  // cut short at the end
    {"\xE2\x82" "A", "\\xE2\\x82A"},                                    // cut short before ASCII
    {"\xC0\xAF", "\\xC0\\xAF"},                                         // an overlong "/"
    {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                                // a surrogate
    {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                       // past U+10FFFF
};

class PrintableNames : public testing::TestWithParam<NoteCase> {};

TEST_P(PrintableNames, EscapeWhatIsNoText) { EXPECT_EQ(PrintableName(GetParam().name), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(Table, PrintableNames, testing::ValuesIn(kCases));

}  // namespace
