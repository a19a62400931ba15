// Reading a member's packed bytes as the decoders of the DOS archivers need
// them: a byte at a time, or as a stream of bits taken high bit first. Both
// read only what the input's blocks hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/decoder_row.h"

// The packed bytes a block at a time.
struct PackedBytes {
    CodecInput* In = nullptr;
    const unsigned char* At = nullptr;
    const unsigned char* End = nullptr;
    bool Ended = false;  // the input gave its last block
};

inline bool NextPackedBlock(PackedBytes& p) {
    if (p.Ended) return false;
    const unsigned char* block = nullptr;
    const std::size_t n = p.In->Next(p.In->Source, block);
    if (n == 0) {
        p.Ended = true;
        return false;
    }
    p.At = block;
    p.End = block + n;
    return true;
}

// The next byte in c; false once the packed bytes are used up.
inline bool NextPackedByte(PackedBytes& p, unsigned& c) {
    if (p.At == p.End && !NextPackedBlock(p)) return false;
    c = *p.At++;
    return true;
}

// Bits taken high bit first from each byte (the LZH and ARJ writers). Past
// the last byte zeros are fed, and counted, so that a decoder may look ahead
// freely and learn afterwards whether what it took was there.
struct MsbBits {
    PackedBytes Bytes;
    std::uint64_t Window = 0;   // the next bit at bit 63
    unsigned Count = 0;         // bits in Window
    std::uint64_t Padded = 0;   // zero bits fed past the end
};

// Fills the window to more than 56 bits.
inline void RefillMsb(MsbBits& b) {
    // Eight bytes at once where the block holds them, of which the whole
    // bytes that fit are taken.
    if (b.Count <= 56 && b.Bytes.End - b.Bytes.At >= 8) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | b.Bytes.At[i];
        b.Window |= v >> b.Count;
        const unsigned take = (63 - b.Count) >> 3;
        b.Bytes.At += take;
        b.Count += take * 8;
        // The bits of the next byte that slipped in below stay: they are
        // read again with that byte, over themselves.
        b.Window &= ~std::uint64_t{0} << (64 - b.Count);
        return;
    }
    while (b.Count <= 56) {
        if (b.Bytes.At == b.Bytes.End && !NextPackedBlock(b.Bytes)) {
            b.Padded += 64 - b.Count;  // whole: past the end every bit is a zero
            b.Count = 64;
            return;
        }
        b.Window |= std::uint64_t{*b.Bytes.At++} << (56 - b.Count);
        b.Count += 8;
    }
}

// The next n bits (1 to 16, n <= Count) as a number, not taken.
inline unsigned PeekMsb(const MsbBits& b, unsigned n) { return static_cast<unsigned>(b.Window >> (64 - n)); }

inline void DropMsb(MsbBits& b, unsigned n) {
    b.Window <<= n;
    b.Count -= n;
}

// Takes n bits (0 to 16); the window must hold them.
inline unsigned TakeMsb(MsbBits& b, unsigned n) {
    if (n == 0) return 0;
    const unsigned v = PeekMsb(b, n);
    DropMsb(b, n);
    return v;
}

// Whether a bit taken was a zero fed past the end: the data ran out.
inline bool MsbOverrun(const MsbBits& b) { return b.Padded > b.Count; }

// Decoded bytes on their way to the sink, through a buffer the decoder
// keeps; Left counts what the member still declares.
struct ByteOutput {
    CodecOutput* Out = nullptr;
    unsigned char* Buffer = nullptr;
    std::size_t Size = 0;  // of Buffer
    std::size_t Used = 0;
    bool Refused = false;
};

inline bool FlushBytes(ByteOutput& o) {
    if (o.Used != 0 && !o.Out->Take(o.Out->Sink, o.Buffer, o.Used)) o.Refused = true;
    o.Used = 0;
    return !o.Refused;
}

inline bool PutByte(ByteOutput& o, unsigned char c) {
    o.Buffer[o.Used++] = c;
    return o.Used < o.Size || FlushBytes(o);
}
