// The window a decoder writes through: a ring of a power-of-two size in the
// decoder's work memory, handed to the sink a span at a time each time it
// fills and once more at the end. Back-references read from it, so it is at
// least as large as the method's farthest distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/decoder_row.h"

struct WindowOutput {
    unsigned char* Ring = nullptr;
    std::size_t Size = 0;  // a power of two
    std::size_t Pos = 0;   // the ring's bytes before Pos are not yet handed on
    std::uint64_t Total = 0;
    CodecOutput* Out = nullptr;
};

// Starts an empty window; zeroed, a reference before the data's start reads
// zeros, as the old PKZIP writers expect of their readers.
inline void StartWindow(WindowOutput& w, CodecOutput& out, unsigned char* ring, std::size_t size, bool zeroed) {
    w = WindowOutput{ring, size, 0, 0, &out};
    if (zeroed) std::memset(ring, 0, size);
}

// Hands on the full ring and starts it again from its beginning.
inline bool WrapWindow(WindowOutput& w) {
    w.Pos = 0;
    return w.Out->Take(w.Out->Sink, w.Ring, w.Size);
}

inline bool PutByte(WindowOutput& w, unsigned char c) {
    w.Ring[w.Pos++] = c;
    ++w.Total;
    return w.Pos != w.Size || WrapWindow(w);
}

inline bool PutBytes(WindowOutput& w, const unsigned char* bytes, std::size_t n) {
    w.Total += n;
    if (n < 16 && n < w.Size - w.Pos) {
        // Most strings are short: a call to copy them costs more than they do.
        unsigned char* to = w.Ring + w.Pos;
        for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
        w.Pos += n;
        return true;
    }
    while (n != 0) {
        const std::size_t room = w.Size - w.Pos;
        const std::size_t k = n < room ? n : room;
        std::memcpy(w.Ring + w.Pos, bytes, k);
        w.Pos += k;
        bytes += k;
        n -= k;
        if (w.Pos == w.Size && !WrapWindow(w)) return false;
    }
    return true;
}

// Copies n bytes from distance back (1 to the ring's size); the copy may
// overlap what it writes, which repeats the bytes.
inline bool CopyMatch(WindowOutput& w, std::size_t distance, std::size_t n) {
    const std::size_t mask = w.Size - 1;
    w.Total += n;
    while (n != 0) {
        const std::size_t room = w.Size - w.Pos;
        const std::size_t k = n < room ? n : room;
        const std::size_t from = (w.Pos - distance) & mask;
        unsigned char* to = w.Ring + w.Pos;
        if (from + k <= w.Size && (from + k <= w.Pos || from >= w.Pos + k)) {
            std::memcpy(to, w.Ring + from, k);
        } else {
            for (std::size_t i = 0; i < k; ++i) to[i] = w.Ring[(from + i) & mask];
        }
        w.Pos += k;
        n -= k;
        if (w.Pos == w.Size && !WrapWindow(w)) return false;
    }
    return true;
}

// Hands on what the ring holds at the end of the data.
inline bool FinishWindow(WindowOutput& w) {
    if (w.Pos == 0) return true;
    const std::size_t n = w.Pos;
    w.Pos = 0;
    return w.Out->Take(w.Out->Sink, w.Ring, n);
}
