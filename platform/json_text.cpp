/*
 * Makes one pass over the bytes and appends to out, which keeps what it held before.
 */
#include "platform/json_text.h"

void AppendJsonString(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
            out.append("\\u00");
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        } else if (b < 0x80) {
            out.push_back(ch);
        } else {
            // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9, its top two bits in the lead byte and its
            // low six in the second.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    out.push_back('"');
}
