// The inflate and CRC-32 choice: every deflated member of the ZIPs named on
// the command line decoded by zlib (streaming), libdeflate (whole buffers),
// ISA-L (streaming) and the deflate row as chosen, and every decoded byte
// summed by each CRC-32 at hand. Prints MB/s of decoded bytes, the best of the rounds, per library and
// member. Reads the central directory itself (no Zip64).
//
//   inflate_choice [-r ROUNDS] ARCHIVE.ZIP...
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "codec/decoder_table.h"

namespace {

// One deflated member copied out of its archive, so it outlives the buffer the archive was read
// into. Crc and Size come from the central directory. Crc is what main holds each decoder's sum
// against, and Size sets the room for decoded bytes.
struct Member {
    std::string Name;
    std::uint32_t Crc;
    std::vector<unsigned char> Packed;
    std::size_t Size;
};

// Builds a little-endian value from the highest byte down, so 50 4B 05 06 read with n = 4 gives
// 0x06054B50. The caller keeps at + n within b and n at most 4.
std::uint32_t Le(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::vector<Member> Deflated(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Member> out;
    if (b.size() < 22) return out;
    // An end record without a comment takes 22 bytes, so the search starts there and steps back
    // over an archive comment. With 1000 bytes and a 10-byte comment it starts at 978 and stops at
    // 968.
    std::size_t end = b.size() - 22;
    while (end > 0 && Le(b, end, 4) != 0x06054B50) --end;
    std::size_t at = Le(b, end + 16, 4);
    for (std::uint32_t i = 0, n = Le(b, end + 10, 2); i < n; ++i) {
        const std::size_t nameLen = Le(b, at + 28, 2);
        const std::size_t local = Le(b, at + 42, 4);
        if (Le(b, at + 10, 2) == 8) {
            Member m{std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 46),
                                 b.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLen)),
                     Le(b, at + 16, 4), {}, Le(b, at + 24, 4)};
            // The local header has its own name and extra lengths, and its extra field may differ
            // from the central one, so the data's place must come from it. A header at 0 with a
            // 5-byte name and 28 extra bytes puts the data at 63. The packed size is taken from
            // the central entry, since a local header may leave it zero when a data descriptor
            // follows.
            const std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
            m.Packed.assign(b.begin() + static_cast<std::ptrdiff_t>(data),
                            b.begin() + static_cast<std::ptrdiff_t>(data + Le(b, at + 20, 4)));
            out.push_back(std::move(m));
        }
        // Runs for skipped methods too: 46 fixed bytes, then name, extra field and comment lead to
        // the next entry.
        at += 46 + nameLen + Le(b, at + 30, 2) + Le(b, at + 32, 2);
    }
    return out;
}

// Output window of the streaming decoders, input block of the row and piece size of the CRC runs.
// The buffer main hands out is at least this long.
constexpr std::size_t kOut = 64 * 1024;

// Each library sums what it yields with zlib's crc32, so that all three do
// the same work and the result shows they decoded right; the row sums with
// its own.
std::uint32_t ZlibInflate(const Member& m, unsigned char* out) {
    z_stream z{};
    // Negative window bits mean raw deflate with a 32 KiB window; ZIP members carry no zlib header
    // or trailer.
    inflateInit2(&z, -15);
    z.next_in = const_cast<unsigned char*>(m.Packed.data());
    z.avail_in = static_cast<uInt>(m.Packed.size());
    uLong crc = 0;
    int rc = Z_OK;
    // Z_STREAM_END or an error ends the loop, but only after that call's output has been summed. A
    // member of 200,000 bytes fills the window three times and leaves 3,392 bytes for the fourth
    // call.
    while (rc == Z_OK) {
        z.next_out = out;
        z.avail_out = kOut;
        rc = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, out, static_cast<uInt>(kOut - z.avail_out));
    }
    inflateEnd(&z);
    return static_cast<std::uint32_t>(crc);
}

// Decodes in a single call, so out must have room for m.Size bytes. Because got is passed, a
// shorter result also counts as success, and just the bytes produced are summed.
std::uint32_t LibdeflateInflate(libdeflate_decompressor* d, const Member& m, unsigned char* out) {
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, m.Packed.data(), m.Packed.size(), out, m.Size, &got) != LIBDEFLATE_SUCCESS)
        return 0;
    return static_cast<std::uint32_t>(crc32(0, out, static_cast<uInt>(got)));
}

std::uint32_t IsalInflate(inflate_state* s, const Member& m, unsigned char* out) {
    // Resets the state so one allocation serves every member and round. The format has to be set
    // after this: ISAL_DEFLATE is raw deflate with no checksum by the library, which leaves the
    // crc32 below as the only summing.
    isal_inflate_init(s);
    s->crc_flag = ISAL_DEFLATE;
    s->next_in = const_cast<unsigned char*>(m.Packed.data());
    s->avail_in = static_cast<std::uint32_t>(m.Packed.size());
    uLong crc = 0;
    while (s->block_state != ISAL_BLOCK_FINISH) {
        s->next_out = out;
        s->avail_out = kOut;
        if (isal_inflate(s) != ISAL_DECOMP_OK) return 0;
        const std::size_t n = kOut - s->avail_out;
        // Input that ends early never reaches ISAL_BLOCK_FINISH; without this exit the loop would
        // not end.
        if (n == 0 && s->avail_in == 0) break;
        crc = crc32(crc, out, static_cast<uInt>(n));
    }
    return static_cast<std::uint32_t>(crc);
}

// Decimal megabytes: 50,000,000 bytes in 0.1 s give 500.
double Mbs(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// The deflate row itself, as the member test runs it: the packed bytes in
// 64 KiB blocks, a sink that sums with Crc32Update.
struct RowSource {
    const Member* M;
    std::size_t At = 0;
};
// Lends a pointer into Packed instead of copying. For 150,000 packed bytes it returns 65,536,
// 65,536, 18,928 and then 0. The member must stay alive while decoding runs.
std::size_t RowNext(void* s, const unsigned char*& block) {
    auto& src = *static_cast<RowSource*>(s);
    const std::size_t n = std::min(kOut, src.M->Packed.size() - src.At);
    block = src.M->Packed.data() + src.At;
    src.At += n;
    return n;
}
bool RowTake(void* s, const unsigned char* bytes, std::size_t n) {
    auto& crc = *static_cast<std::uint32_t*>(s);
    crc = Crc32Update(crc, bytes, n);
    return true;
}
// work: kept from member to member and grown when a member needs more, or
// (null) new for each member, as a caller that does not keep it pays.
std::uint32_t RowInflate(const Member& m, std::vector<unsigned char>* work) {
    MemberCoding coding;
    coding.Method = 8;
    coding.OriginalSize = m.Size;
    coding.PackedSize = m.Packed.size();
    const std::size_t need = kZipDeflatedDecoder.WorkSize(coding);
    std::unique_ptr<unsigned char[]> fresh;
    unsigned char* at = nullptr;
    if (work != nullptr) {
        // Only the first round of a member that needs more room pays for growth, and taking the
        // best round drops that cost.
        if (work->size() < need) work->resize(need);
        at = work->data();
    } else {
        // Plain new[] leaves the bytes unset, so this path pays for allocation but not for
        // zeroing.
        fresh.reset(new unsigned char[need]);
        at = fresh.get();
    }
    RowSource src{&m};
    std::uint32_t crc = 0;
    CodecInput in{RowNext, &src};
    CodecOutput out{RowTake, &crc};
    kZipDeflatedDecoder.Decode(coding, in, out, at, need);
    return crc;
}

// The minimum is kept because other load on the machine can only add time. With rounds at 0 or
// below f never runs and 1e30 comes back.
template <typename F>
double BestSeconds(int rounds, F&& f) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-r") == 0) {
        rounds = std::atoi(argv[2]);
        first = 3;
    }
    std::vector<Member> members;
    for (int i = first; i < argc; ++i)
        for (auto& m : Deflated(argv[i])) members.push_back(std::move(m));
    // Starts at kOut so the streaming decoders get a full window even when all members are small;
    // the largest Size then covers libdeflate's single call.
    std::size_t most = kOut;
    for (const auto& m : members) most = std::max(most, m.Size);
    std::vector<unsigned char> out(most);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    auto* s = new inflate_state;

    std::vector<unsigned char> work;
    std::printf("%-24s %10s %8s %8s %8s %8s %8s   (MB/s of decoded bytes, best of %d)\n", "member", "size", "zlib",
                "libdefl", "isa-l", "row", "row-new", rounds);
    // Sums of best times, so the last row is total bytes over total time, not a mean of rates. 1
    // MB in 0.01 s and 9 MB in 0.03 s give 250 MB/s, not 200.
    double total[5] = {0, 0, 0, 0, 0};
    std::size_t bytes = 0;
    for (const auto& m : members) {
        std::uint32_t got[5] = {};
        const double t[5] = {BestSeconds(rounds, [&] { got[0] = ZlibInflate(m, out.data()); }),
                             BestSeconds(rounds, [&] { got[1] = LibdeflateInflate(d, m, out.data()); }),
                             BestSeconds(rounds, [&] { got[2] = IsalInflate(s, m, out.data()); }),
                             BestSeconds(rounds, [&] { got[3] = RowInflate(m, &work); }),
                             BestSeconds(rounds, [&] { got[4] = RowInflate(m, nullptr); })};
        for (int k = 0; k < 5; ++k) {
            // Compared outside the timed calls; got holds the sum from the last round.
            if (got[k] != m.Crc) std::printf("%s: library %d gave CRC %08x, not %08x\n", m.Name.c_str(), k, got[k], m.Crc);
            total[k] += t[k];
        }
        bytes += m.Size;
        std::printf("%-24s %10zu %8.0f %8.0f %8.0f %8.0f %8.0f\n", m.Name.c_str(), m.Size, Mbs(m.Size, t[0]),
                    Mbs(m.Size, t[1]), Mbs(m.Size, t[2]), Mbs(m.Size, t[3]), Mbs(m.Size, t[4]));
    }
    std::printf("%-24s %10zu %8.0f %8.0f %8.0f %8.0f %8.0f\n", "all", bytes, Mbs(bytes, total[0]),
                Mbs(bytes, total[1]), Mbs(bytes, total[2]), Mbs(bytes, total[3]), Mbs(bytes, total[4]));

    // The sums over 16 MiB in 64 KiB pieces, as a sink meets them.
    std::vector<unsigned char> buf(16u << 20);
    // Computed from the index, so each run sums the same bytes, and the pages are already touched
    // before timing starts.
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    std::uint32_t sums[4] = {};
    const double c[4] = {
        BestSeconds(rounds,
                    [&] {
                        uLong v = 0;
                        // 16 MiB is exactly 256 pieces of kOut, so no short tail needs handling. v
                        // carries the sum from piece to piece.
                        for (std::size_t at = 0; at < buf.size(); at += kOut) v = crc32(v, buf.data() + at, kOut);
                        sums[0] = static_cast<std::uint32_t>(v);
                    }),
        BestSeconds(rounds,
                    [&] {
                        std::uint32_t v = 0;
                        for (std::size_t at = 0; at < buf.size(); at += kOut)
                            v = libdeflate_crc32(v, buf.data() + at, kOut);
                        sums[1] = v;
                    }),
        BestSeconds(rounds,
                    [&] {
                        std::uint32_t v = 0;
                        for (std::size_t at = 0; at < buf.size(); at += kOut)
                            v = crc32_gzip_refl(v, buf.data() + at, kOut);
                        sums[2] = v;
                    }),
        BestSeconds(rounds,
                    [&] {
                        std::uint32_t v = 0;
                        for (std::size_t at = 0; at < buf.size(); at += kOut) v = Crc32Update(v, buf.data() + at, kOut);
                        sums[3] = v;
                    }),
    };
    std::printf("CRC-32 MB/s: zlib crc32 %.0f, libdeflate_crc32 %.0f, isa-l crc32_gzip_refl %.0f, Crc32Update %.0f%s\n",
                Mbs(buf.size(), c[0]), Mbs(buf.size(), c[1]), Mbs(buf.size(), c[2]), Mbs(buf.size(), c[3]),
                sums[0] == sums[1] && sums[1] == sums[2] && sums[2] == sums[3] ? "" : " (SUMS DIFFER)");
    delete s;
    libdeflate_free_decompressor(d);
    return 0;
}
