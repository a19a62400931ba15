/*
 * Reads a ZIP's members by way of its end record and central directory, and runs a decoder row
 * over packed bytes held in memory. The row pulls input through NextBlock and pushes output
 * through Take; both keep their state in structs on DecodeForTest's stack, so the figures gather
 * in its result while the row runs.
 */
#include "codec_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "codec/crc.h"

namespace {

std::uint32_t Le(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    // Goes from the highest byte down: 50 4B 05 06 gives 0x06054B50.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

struct Source {
    const std::vector<unsigned char>* Bytes;
    std::size_t At = 0;
    std::size_t Block = 0;
};
// Lends a pointer into the packed bytes, without a copy; the last block may be shorter, and after
// it each call returns 0.
std::size_t NextBlock(void* s, const unsigned char*& block) {
    auto& src = *static_cast<Source*>(s);
    const std::size_t n = std::min(src.Block, src.Bytes->size() - src.At);
    block = src.Bytes->data() + src.At;
    src.At += n;
    return n;
}

struct Sink {
    DecodedMember* Out;
    std::uint64_t Limit;
};
bool Take(void* s, const unsigned char* bytes, std::size_t n) {
    auto& sink = *static_cast<Sink*>(s);
    // Size never passes Limit, so the subtraction cannot wrap. A block that does not fit is
    // refused whole: with 8 of 10 bytes taken, 3 more leave size and sums as they were.
    if (n > sink.Limit - sink.Out->Size) return false;
    sink.Out->Size += n;
    sink.Out->Crc32 = Crc32Update(sink.Out->Crc32, bytes, n);
    sink.Out->Crc16 = Crc16Update(sink.Out->Crc16, bytes, n);
    return true;
}

}  // namespace

std::vector<ZipMemberBytes> ZipMembersOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<ZipMemberBytes> members;
    if (b.size() < 22) return members;
    std::size_t end = b.size() - 22;
    // The end record is 22 bytes plus a comment of any length, so the search steps back from the
    // last place it can start.
    while (Le(b, end, 4) != 0x06054B50) {
        if (end == 0) return members;
        --end;
    }
    std::size_t at = Le(b, end + 16, 4);
    for (std::uint32_t i = 0, count = Le(b, end + 10, 2); i < count; ++i) {
        if (at + 46 > b.size() || Le(b, at, 4) != 0x02014B50) return {};
        ZipMemberBytes m;
        m.Coding.Family = MethodFamily::Zip;
        m.Coding.Flags = static_cast<std::uint16_t>(Le(b, at + 8, 2));
        m.Coding.Method = static_cast<std::uint16_t>(Le(b, at + 10, 2));
        m.Crc = Le(b, at + 16, 4);
        m.Coding.PackedSize = Le(b, at + 20, 4);
        m.Coding.OriginalSize = Le(b, at + 24, 4);
        const std::size_t nameLen = Le(b, at + 28, 2);
        const std::size_t rest = nameLen + Le(b, at + 30, 2) + Le(b, at + 32, 2);
        const std::size_t local = Le(b, at + 42, 4);
        if (at + 46 + rest > b.size() || local + 30 > b.size()) return {};
        m.Name.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLen));
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so the data's start is worked out from them.
        const std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
        if (data + m.Coding.PackedSize > b.size()) return {};
        m.Packed.assign(b.begin() + static_cast<std::ptrdiff_t>(data),
                        b.begin() + static_cast<std::ptrdiff_t>(data + m.Coding.PackedSize));
        members.push_back(std::move(m));
        at += 46 + rest;
    }
    return members;
}

DecodedMember DecodeForTest(const DecoderRow& row, const MemberCoding& coding, const std::vector<unsigned char>& packed,
                            std::size_t blockSize) {
    DecodedMember out;
    // At least 1, as blocks of 0 bytes would never move the input on.
    Source src{&packed, 0, std::max<std::size_t>(blockSize, 1)};
    Sink sink{&out, coding.OriginalSize};
    CodecInput in{NextBlock, &src};
    CodecOutput to{Take, &sink};
    const std::size_t workSize = row.WorkSize(coding);
    // Not zeroed; null when the row asks for none.
    std::unique_ptr<unsigned char[]> work(workSize != 0 ? new unsigned char[workSize] : nullptr);
    out.Result = row.Decode(coding, in, to, work.get(), workSize);
    return out;
}
