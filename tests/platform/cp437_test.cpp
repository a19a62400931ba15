#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/cp437.h"

namespace {

// The C library's IBM437 converter, an independent table of the upper half
// (it maps the lower half to controls, where the screen draws glyphs).
std::string LibraryUtf8(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* inp = &in;
    char* outp = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    return rc == static_cast<std::size_t>(-1) ? "" : std::string(out, outp);
}

TEST(Cp437, EveryUpperByteMatchesTheLibraryAndComesBack) {
    std::string row;
    std::string oneByOne;
    unsigned char all[256];
    for (int c = 0; c < 256; ++c) {
        all[c] = static_cast<unsigned char>(c);
        std::string utf8;
        AppendCp437AsUtf8(utf8, static_cast<unsigned char>(c));
        oneByOne += utf8;
        if (c < 0x80) continue;
        const std::string library = LibraryUtf8(static_cast<unsigned char>(c));
        if (library.empty()) GTEST_SKIP() << "no IBM437 converter in the C library";
        EXPECT_EQ(utf8, library) << "byte " << c;
        EXPECT_EQ(Utf8ToCp437(utf8), std::string(1, static_cast<char>(c))) << "byte " << c;
    }
    // A row of cells at once is the same bytes as one cell at a time.
    row = "x";
    AppendCp437TextAsUtf8(row, all, 256);
    EXPECT_EQ(row, "x" + oneByOne);
}

TEST(Cp437, TextsWithoutAGlyphBecomeQuestionMarks) {
    // ASCII stays; a glyph of the lower half, one outside the page, a
    // four-byte character and a cut sequence at the end do not come back.
    EXPECT_EQ(Utf8ToCp437("A\xE2\x94\x80z"), std::string("A\xC4z"));
    EXPECT_EQ(Utf8ToCp437("\xE2\x98\xBA"), "?");        // U+263A, the glyph of 01h
    EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC"), "?");        // U+20AC, no glyph
    EXPECT_EQ(Utf8ToCp437("\xF0\x9F\x98\x80!"), "?!");  // U+1F600
    EXPECT_EQ(Utf8ToCp437("ok\xE2\x94"), "ok");
}

}  // namespace
