#include "platform/cp437.h"

#include <cstring>

namespace {

// Code page 437 as the IBM PC's text screen draws it: the control codes and
// 7Fh have glyphs of their own, so no byte written as text is a control.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Each glyph's UTF-8 form, worked out once at compile time: its bytes and,
// in the last one, how many there are. A cell on the screen is one copy.
struct Utf8Glyph {
    char Bytes[4];
};

constexpr Utf8Glyph EncodeGlyph(char32_t u) {
    Utf8Glyph g{};
    if (u < 0x80) {
        g.Bytes[0] = static_cast<char>(u);
        g.Bytes[3] = 1;
    } else if (u < 0x800) {
        g.Bytes[0] = static_cast<char>(0xC0 | (u >> 6));
        g.Bytes[1] = static_cast<char>(0x80 | (u & 0x3F));
        g.Bytes[3] = 2;
    } else {
        g.Bytes[0] = static_cast<char>(0xE0 | (u >> 12));
        g.Bytes[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        g.Bytes[2] = static_cast<char>(0x80 | (u & 0x3F));
        g.Bytes[3] = 3;
    }
    return g;
}

struct Utf8Glyphs {
    Utf8Glyph Of[256];
};

constexpr Utf8Glyphs MakeUtf8Glyphs() {
    Utf8Glyphs t{};
    for (int c = 0; c < 256; ++c) t.Of[c] = EncodeGlyph(kCp437[c]);
    return t;
}

constexpr Utf8Glyphs kUtf8 = MakeUtf8Glyphs();

// The way back, for bytes 80h to FFh: their glyphs lie in two spans of code
// points, Latin-1 to Greek and the symbols from General Punctuation to the
// block elements, and a table over each gives the byte (0 for none). A
// character is one look-up, not a search of 128 glyphs.
constexpr char32_t kLowSpan = 0x00A0;
constexpr char32_t kLowSpanEnd = 0x0400;
constexpr char32_t kHighSpan = 0x2000;
constexpr char32_t kHighSpanEnd = 0x2600;

struct GlyphBytes {
    unsigned char Low[kLowSpanEnd - kLowSpan];
    unsigned char High[kHighSpanEnd - kHighSpan];
    bool EveryGlyphPlaced;  // each of 80h to FFh has its own place in a span
};

constexpr GlyphBytes MakeGlyphBytes() {
    GlyphBytes t{};
    t.EveryGlyphPlaced = true;
    for (int c = 0x80; c < 0x100; ++c) {
        const char32_t u = kCp437[c];
        unsigned char* place = nullptr;
        if (u >= kLowSpan && u < kLowSpanEnd) place = &t.Low[u - kLowSpan];
        if (u >= kHighSpan && u < kHighSpanEnd) place = &t.High[u - kHighSpan];
        if (place == nullptr || *place != 0) t.EveryGlyphPlaced = false;
        if (place != nullptr) *place = static_cast<unsigned char>(c);
    }
    return t;
}

constexpr GlyphBytes kGlyphBytes = MakeGlyphBytes();
static_assert(kGlyphBytes.EveryGlyphPlaced, "the glyphs of 80h to FFh are distinct and lie in the two spans");

// The byte whose glyph is u, or '?' when code page 437 has none.
char ByteOfGlyph(char32_t u) {
    unsigned char b = 0;
    if (u >= kLowSpan && u < kLowSpanEnd)
        b = kGlyphBytes.Low[u - kLowSpan];
    else if (u >= kHighSpan && u < kHighSpanEnd)
        b = kGlyphBytes.High[u - kHighSpan];
    return b != 0 ? static_cast<char>(b) : '?';
}

}  // namespace

char32_t Cp437ToUnicode(unsigned char c) { return kCp437[c]; }

void AppendCp437AsUtf8(std::string& out, unsigned char c) {
    const Utf8Glyph& g = kUtf8.Of[c];
    out.append(g.Bytes, static_cast<std::size_t>(g.Bytes[3]));
}

void AppendCp437TextAsUtf8(std::string& out, const unsigned char* cells, std::size_t n) {
    // At most three bytes a cell: the room once, then one copy of four bytes
    // a cell, of which the next cell's overwrites what is not its own.
    const std::size_t start = out.size();
    out.resize(start + 3 * n + 1);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        const Utf8Glyph& g = kUtf8.Of[cells[i]];
        std::memcpy(p, g.Bytes, 4);
        p += g.Bytes[3];
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string Utf8ToCp437(std::string_view utf8) {
    // A character is never shorter in CP437 than in UTF-8: the room once,
    // then a store a character.
    std::string out(utf8.size(), '\0');
    char* p = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {  // plain ASCII is the same byte in both
            *p++ = static_cast<char>(lead);
            ++i;
            continue;
        }
        char32_t u = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
            u = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            u = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            length = 2;
            u = lead & 0x1Fu;
        }
        if (i + length > size) break;  // a cut sequence at the end
        for (std::size_t k = 1; k < length; ++k) u = (u << 6) | (in[i + k] & 0x3Fu);
        i += length;
        *p++ = u < 0x80 ? static_cast<char>(u) : ByteOfGlyph(u);
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}
