// ZIP records built by hand with named fields, for tests that need an exact
// shape: the local header, the central record, the end record, the Zip64 end
// record and its locator, and the Zip64 extra field. Every field not named
// keeps a plain value: one stored member of version 2.0, dated, with a CRC.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tests/support/test_support.h"

namespace testsupport {

// A local header: the fixed part, the name, the extra field, then whatever
// follows.
struct ZipLocalSpec {
    std::string name = "A.TXT";
    unsigned method = 0;
    unsigned flags = 0;
    std::uint32_t packed = 0;    // as stored in the header
    std::uint32_t original = 0;
    std::string extra{};
    std::string data{};          // what follows the header, whatever its size says
    std::uint32_t crc = 0x12345678;
    std::uint32_t dateTime = 0x5A216000;  // DOS date in the high half, time in the low
    unsigned needed = 20;        // version needed to extract
    int extraLength = -1;        // as stored; -1 for the extra field's own length
};

inline std::string ZipLocal(const ZipLocalSpec& s) {
    const auto extraLength = s.extraLength < 0 ? static_cast<unsigned>(s.extra.size())
                                               : static_cast<unsigned>(s.extraLength);
    Bytes b;
    b.U32(0x04034B50).U16(s.needed).U16(s.flags).U16(s.method).U32(s.dateTime).U32(s.crc);
    b.U32(s.packed).U32(s.original).U16(static_cast<unsigned>(s.name.size())).U16(extraLength);
    b.Raw(s.name).Raw(s.extra).Raw(s.data);
    return b.data;
}

// A central directory record with its name, extra field and comment.
struct ZipCentralSpec {
    std::string name = "A.TXT";
    unsigned method = 0;
    unsigned flags = 0;
    std::uint32_t packed = 0;
    std::uint32_t original = 0;
    std::string extra{};
    std::string comment{};
    std::uint32_t external = 0x20;
    unsigned internal = 1;
    std::uint32_t crc = 0x12345678;
    std::uint32_t dateTime = 0x5A216000;
    std::uint32_t localAt = 0xDEADBEEF;  // the local header's offset; the walk never follows it
    unsigned madeBy = 0x031E;
    unsigned needed = 20;
    unsigned disk = 0;                   // where the member starts
};

inline std::string ZipCentral(const ZipCentralSpec& s) {
    Bytes b;
    b.U32(0x02014B50).U16(s.madeBy).U16(s.needed).U16(s.flags).U16(s.method).U32(s.dateTime).U32(s.crc);
    b.U32(s.packed).U32(s.original).U16(static_cast<unsigned>(s.name.size()));
    b.U16(static_cast<unsigned>(s.extra.size())).U16(static_cast<unsigned>(s.comment.size()));
    b.U16(s.disk).U16(s.internal).U32(s.external).U32(s.localAt);
    b.Raw(s.name).Raw(s.extra).Raw(s.comment);
    return b.data;
}

// The end of central directory record and its comment.
struct ZipEndSpec {
    std::uint64_t dirSize = 0;    // stored in 32 bits, as the record holds them
    std::uint64_t dirOffset = 0;
    std::string comment{};
    unsigned entriesHere = 1;  // on this disk
    unsigned entries = 1;
    unsigned disk = 0;
    unsigned dirDisk = 0;      // where the directory starts
    int commentLength = -1;    // as stored; -1 for the comment's own length
};

inline std::string ZipEnd(const ZipEndSpec& s) {
    const auto commentLength = s.commentLength < 0 ? static_cast<unsigned>(s.comment.size())
                                                   : static_cast<unsigned>(s.commentLength);
    Bytes b;
    b.U32(0x06054B50).U16(s.disk).U16(s.dirDisk).U16(s.entriesHere).U16(s.entries);
    b.U32(static_cast<std::uint32_t>(s.dirSize)).U32(static_cast<std::uint32_t>(s.dirOffset));
    b.U16(commentLength).Raw(s.comment);
    return b.data;
}

inline Bytes& ZipU64(Bytes& b, std::uint64_t v) {
    return b.U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
}

// The Zip64 end record: the directory's 64-bit count, size and place.
struct Zip64EndSpec {
    std::uint64_t entriesHere = 1;
    std::uint64_t entries = 1;
    std::uint64_t dirSize = 0;
    std::uint64_t dirOffset = 0;
    unsigned madeBy = 45;
    unsigned needed = 45;
    std::uint32_t disk = 0;
    std::uint32_t dirDisk = 0;
};

inline std::string Zip64End(const Zip64EndSpec& s) {
    constexpr std::uint64_t kSizeAfterLength = 44;  // the record's length counts from its version
    Bytes b;
    ZipU64(b.U32(0x06064B50), kSizeAfterLength).U16(s.madeBy).U16(s.needed).U32(s.disk).U32(s.dirDisk);
    ZipU64(ZipU64(ZipU64(ZipU64(b, s.entriesHere), s.entries), s.dirSize), s.dirOffset);
    return b.data;
}

// The Zip64 end locator: where the Zip64 end record lies, on a single disk.
inline std::string Zip64Locator(std::uint64_t zip64At) {
    Bytes b;
    ZipU64(b.U32(0x07064B50).U32(0), zip64At).U32(1);
    return b.data;
}

// The Zip64 extra field with its 64-bit values in the order the format
// gives them (original size, packed size, local header's offset).
inline std::string Zip64Extra(std::initializer_list<std::uint64_t> values) {
    Bytes b;
    b.U16(0x0001).U16(static_cast<unsigned>(8 * values.size()));
    for (const std::uint64_t v : values) ZipU64(b, v);
    return b.data;
}

// A ZIP of one stored member of the given size, its directory vouched for by
// the end record.
inline std::string OneMemberZip(const std::string& name, std::uint32_t size) {
    const std::string local = ZipLocal({.name = name, .packed = size, .original = size, .data = std::string(size, 'x')});
    const std::string central = ZipCentral({.name = name, .packed = size, .original = size, .localAt = 0});
    return local + central + ZipEnd({.dirSize = central.size(), .dirOffset = local.size()});
}

}  // namespace testsupport
