// Walks any input as a ZIP archive from its start and from its end, and
// checks the walk from the end against the rule: a vouched directory alone,
// or else the walk from the start.
#include <cstring>

#include "fuzz/fuzz_support.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

std::uint32_t Get32(const std::uint8_t* d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
void Put32(std::uint8_t* d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Add64(std::uint8_t* d, std::size_t at, std::uint64_t add, std::uint64_t from) {
    std::uint64_t v = Get32(d, at) | static_cast<std::uint64_t>(Get32(d, at + 4)) << 32;
    if (v < from) return;
    v += add;
    Put32(d, at, static_cast<std::uint32_t>(v));
    Put32(d, at + 4, static_cast<std::uint32_t>(v >> 32));
}
void Add32(std::uint8_t* d, std::size_t at, std::uint32_t add, std::uint32_t from) {
    const std::uint32_t v = Get32(d, at);
    if (v >= from && v != 0xFFFFFFFF) Put32(d, at, v + add);
}

// Pads the first member's data past 4 KiB (and at times past 64 KiB), with
// its sizes and every offset behind the padding patched, so that a shape
// found small is tried where the reads no longer bring the whole file.
std::size_t PadFirstMember(std::uint8_t* d, std::size_t size, std::size_t maxSize, unsigned seed) {
    if (size < 30 || d[0] != 'P' || d[1] != 'K' || d[2] != 3 || d[3] != 4) return 0;
    const std::size_t dataEnd = 30 + (d[26] | d[27] << 8) + (d[28] | d[29] << 8) + std::size_t{Get32(d, 18)};
    if (Get32(d, 18) == 0xFFFFFFFF || dataEnd > size) return 0;
    std::size_t pad = 4096 + seed % (seed % 4 == 0 ? 70000 : 9000);
    if (size + pad > maxSize) pad = maxSize > size ? maxSize - size : 0;
    if (pad == 0) return 0;
    std::memmove(d + dataEnd + pad, d + dataEnd, size - dataEnd);
    std::memset(d + dataEnd, 'p', pad);
    size += pad;
    const auto add = static_cast<std::uint32_t>(pad);
    const auto from = static_cast<std::uint32_t>(dataEnd);
    Add32(d, 18, add, 0);
    for (std::size_t at = dataEnd + pad; at + 4 <= size; ++at) {
        if (d[at] != 'P' || d[at + 1] != 'K') continue;
        if (d[at + 2] == 1 && d[at + 3] == 2 && at + 46 <= size) {
            if (Get32(d, at + 42) == 0) Add32(d, at + 20, add, 0);  // the first member's central record
            Add32(d, at + 42, add, from);
        } else if (d[at + 2] == 5 && d[at + 3] == 6 && at + 22 <= size) {
            Add32(d, at + 16, add, from);
        } else if (d[at + 2] == 6 && d[at + 3] == 6 && at + 56 <= size) {
            Add64(d, at + 48, pad, dataEnd);
        } else if (d[at + 2] == 6 && d[at + 3] == 7 && at + 20 <= size) {
            Add64(d, at + 8, pad, dataEnd);
        }
    }
    return size;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    if (seed % 8 == 0) {
        const std::size_t padded = PadFirstMember(data, size, maxSize, seed / 8);
        if (padded != 0) return padded;
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzZipFromEnd(data, size);
}
