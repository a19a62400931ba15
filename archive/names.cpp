/*
 * Cuts paths into directory and name parts, looks up environment variables and converts text to
 * 32-bit integers. Both path cuts rest on the same search for the last separator, so they agree on
 * where the name begins. No state is kept between calls. The time zone reader chains the other
 * two: it looks up TZ, then converts the offset found there.
 */
#include "archive/names.h"

#include <string>

#include "platform/process.h"

namespace {

constexpr std::size_t kMaxNamePart = 64;

// Position (from 1) of the last separator, 0 when there is none.
std::size_t LastSeparator(const Text& s) {
    for (std::size_t i = s.Size(); i > 0; --i)
        if (IsPathSeparator(s[i - 1])) return i;
    return 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace


Text UpperCaseText(Text s) {
    for (std::size_t i = 0; i < s.Size(); ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
    return s;
}

Text AddBackslash(Text s) {
    if (s.Empty() || IsPathSeparator(s[s.Size() - 1])) return s;
    s.Append('\\');
    return s;
}

Text NamePart(Text s) {
    Text name = s.View().substr(LastSeparator(s));
    name.Truncate(kMaxNamePart);
    return name;
}

Text DirectoryPart(Text s) {
    const std::size_t i = LastSeparator(s);
    if (i == 0) return Text{};
    // A lone leading separator is the root and stays; returning here also keeps s[i - 2] below
    // within the text.
    if (i == 1) return s.View().substr(0, 1);
    // "C:\DIR\A.LZH" gives "C:\DIR", but "C:\A.LZH" keeps "C:\", since "C:" alone would mean the
    // drive's current directory.
    if (s[i - 1] == '\\' && s[i - 2] != ':') return s.View().substr(0, i - 1);
    return s.View().substr(0, i);
}

Text EnvironmentValue(Text name) {
    if (name.Empty()) return Text{};
    Text search = UpperCaseText(name);
    // The '=' makes the match cover the whole variable name: "TZ=" does not match an entry
    // "TZX=1".
    if (search[search.Size() - 1] != '=') search.Append('=');
    const std::string_view key = search.View();
    for (std::string_view entry : EnvironmentStrings()) {
        if (entry.substr(0, key.size()) == key) return entry.substr(key.size());
    }
    // Behind the environment block stands the program's own path.
    if (key == "==") return Text(ProgramPath());
    return Text{};
}

// On false, value is left untouched.
bool TextToInteger(Text s, std::int32_t& value) {
    std::string_view t = s.View();
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return false;
    std::uint64_t magnitude = 0;
    if (t.front() == '$') {
        t.remove_prefix(1);
        if (t.empty() || t.size() > 8) {
            // More than eight digits cannot fit unless they are leading zeros.
            while (t.size() > 8 && t.front() == '0') t.remove_prefix(1);
            if (t.empty() || t.size() > 8) return false;
        }
        for (char c : t) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
        }
    } else {
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked at each digit, so a long digit string cannot overflow the 64-bit sum.
            if (magnitude >= (std::uint64_t{1} << 31)) return false;
        }
    }
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = ~bits + 1;
    // Hex digits fill the bits directly: "$FFFFFFFF" gives -1.
    value = static_cast<std::int32_t>(bits);
    return true;
}
