// The lister's JSON lines read back: flat objects of texts and numbers,
// each text's characters U+0000 to U+00FF turned back into the bytes they
// stand for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace listjson {

using JsonObject = std::map<std::string, std::string>;

// The bytes of a text in which each byte b is the character U+00bb, in
// UTF-8: the JSON form's texts, and the catalogue's.
inline std::string BytesOf(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(c));
        }
    }
    return bytes;
}

// A text from its opening quote at i; i ends past its closing quote.
inline std::string ReadText(const std::string& s, std::size_t& i) {
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\\' && i + 1 < s.size()) {
            const char e = s[++i];
            if (e == 'u' && i + 4 < s.size()) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 4), nullptr, 16)));
                i += 4;
            } else {
                out.push_back(e);
            }
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    ++i;
    return BytesOf(out);
}

// One line's object; a key whose value is a number maps to its digits.
inline JsonObject Parse(const std::string& line) {
    JsonObject o;
    std::size_t i = 1;
    while (i < line.size() && line[i] == '"') {
        const std::string key = ReadText(line, i);
        ++i;  // the colon
        if (line[i] == '"') {
            o[key] = ReadText(line, i);
        } else {
            const std::size_t end = line.find_first_of(",}", i);
            o[key] = line.substr(i, end - i);
            i = end;
        }
        if (i < line.size() && line[i] == ',') ++i;
    }
    EXPECT_EQ(line.back(), '}') << line;
    return o;
}

inline std::vector<JsonObject> Records(const std::string& out) {
    std::vector<JsonObject> records;
    for (const std::string& line : testsupport::OutputLines(out)) records.push_back(Parse(line));
    return records;
}

// The value of a key, empty when the object has none.
inline const std::string& Field(const JsonObject& o, const std::string& key) {
    static const std::string kNone;
    const auto at = o.find(key);
    return at == o.end() ? kNone : at->second;
}

}  // namespace listjson
