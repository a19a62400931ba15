// The codec's numbers for the LZH methods, which a member's header names by
// a five-character text ("-lh5-"): the one place that maps the text to the
// number that the decoder table's LZH rows carry.
#pragma once

#include <cstdint>
#include <string_view>

enum LzhMethod : std::uint16_t {
    kLzhLh0 = 0,  // stored
    kLzhLh1 = 1,  // 4 KiB window, adaptive Huffman
    kLzhLh2 = 2,  // 8 KiB window, adaptive Huffman (a short-lived test method)
    kLzhLh3 = 3,  // 8 KiB window, static Huffman (likewise)
    kLzhLh4 = 4,  // static Huffman blocks, 4 KiB window
    kLzhLh5 = 5,  // 8 KiB
    kLzhLh6 = 6,  // 32 KiB
    kLzhLh7 = 7,  // 64 KiB
    kLzhLhx = 8,  // UNLHA32's: the same blocks over a window of up to 2 MiB
    kLzhLhd = 13,  // a folder: no data
    kLzhLzs = 20,  // LArc: 2 KiB window, flagged literals and matches
    kLzhLz4 = 21,  // LArc: stored
    kLzhLz5 = 22,  // LArc: 4 KiB window, flagged literals and matches
    kLzhPm0 = 30,  // PMarc: stored
    kLzhPm1 = 31,  // PMarc: 8 KiB window
    kLzhPm2 = 32,  // PMarc: 8 KiB window, a newer coding
    kLzhUnknown = 0xFFFF,
};

// The method that a header's method text names; kLzhUnknown for any other.
constexpr LzhMethod LzhMethodOf(std::string_view text) {
    if (text.size() != 5 || text[0] != '-' || text[4] != '-') return kLzhUnknown;
    const std::string_view family = text.substr(1, 2);
    const char c = text[3];
    if (family == "lh") {
        if (c >= '0' && c <= '7') return static_cast<LzhMethod>(c - '0');
        if (c == 'd') return kLzhLhd;
        if (c == 'x') return kLzhLhx;
    } else if (family == "lz") {
        if (c == 's') return kLzhLzs;
        if (c == '4') return kLzhLz4;
        if (c == '5') return kLzhLz5;
    } else if (family == "pm") {
        if (c >= '0' && c <= '2') return static_cast<LzhMethod>(kLzhPm0 + (c - '0'));
    }
    return kLzhUnknown;
}
