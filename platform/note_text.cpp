/*
 * Walks a name one UTF-8 sequence at a time: SequenceLength validates and decodes the bytes at the
 * current position, then PrintableName either copies them or has AppendEscaped write each one in
 * hex.
 */
#include "platform/note_text.h"

#include <cstddef>
#include <cstdint>

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that begins s[at], or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
std::size_t SequenceLength(std::string_view s, std::size_t at, std::uint32_t& codePoint) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2, min = 0x80, codePoint = b0 & 0x1Fu;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, min = 0x800, codePoint = b0 & 0x0Fu;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, codePoint = b0 & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is refused before a byte past it is read; at is
    // below s.size(), so the subtraction cannot wrap.
    if (s.size() - at < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        if (!IsContinuation(b)) return 0;
        codePoint = (codePoint << 6) | (b & 0x3Fu);
    }
    // The bytes 0xC0 0xAF decode to 0x2F, below the two-byte minimum 0x80, so they are refused as
    // overlong.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return n;
}

bool IsControl(std::uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

std::string PrintableName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t n = SequenceLength(name, at, codePoint);
        // An invalid byte is taken alone, so a valid character right after it is still recognised.
        const std::string_view bytes = name.substr(at, n == 0 ? 1 : n);
        // U+009B arrives as valid UTF-8, 0xC2 0x9B, and comes out as \xC2\x9B.
        if (n == 0 || IsControl(codePoint))
            AppendEscaped(out, bytes);
        else
            out.append(bytes);
        at += bytes.size();
    }
    return out;
}
