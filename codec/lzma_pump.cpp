#include "lzma_pump.h"

#include <algorithm>

namespace {

void* Lend(void* arena, std::size_t n, std::size_t size) {
    if (size != 0 && n > static_cast<std::size_t>(-1) / size) return nullptr;
    return ArenaAlloc(*static_cast<WorkArena*>(arena), n * size);
}
void Return(void* arena, void* p) { ArenaFree(*static_cast<WorkArena*>(arena), p); }

DecodeResult LzmaDamaged(lzma_ret rc, const char* invalid) {
    switch (rc) {
        case LZMA_FORMAT_ERROR: return {DecodeOutcome::Damaged, "no xz stream header"};
        case LZMA_OPTIONS_ERROR: return {DecodeOutcome::Damaged, "unsupported lzma options"};
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: return {DecodeOutcome::Damaged, "needs more memory than its first block"};
        default: return {DecodeOutcome::Damaged, invalid};
    }
}

}  // namespace

lzma_allocator LzmaArenaAllocator(WorkArena& arena) { return lzma_allocator{Lend, Return, &arena}; }

DecodeResult PumpLzma(lzma_stream& z, const unsigned char* held, std::size_t heldSize, CodecInput& in,
                      CodecOutput& out, unsigned char* buffer, const char* invalid) {
    z.next_in = held;
    z.avail_in = heldSize;
    DecodeResult result{DecodeOutcome::InputEnded, nullptr};
    bool ended = false;
    for (;;) {
        if (z.avail_in == 0 && !ended) {
            const unsigned char* block = nullptr;
            const std::size_t n = in.Next(in.Source, block);
            if (n == 0) {
                ended = true;
            } else {
                z.next_in = block;
                z.avail_in = n;
            }
        }
        const std::size_t inBefore = z.avail_in;
        z.next_out = buffer;
        z.avail_out = kLzmaOut;
        const lzma_ret rc = lzma_code(&z, LZMA_RUN);
        const std::size_t made = kLzmaOut - z.avail_out;
        if (made != 0 && !out.Take(out.Sink, buffer, made)) {
            result = {DecodeOutcome::Refused, nullptr};
            break;
        }
        if (rc == LZMA_STREAM_END) {
            result = {DecodeOutcome::Done, nullptr};
            break;
        }
        if (rc != LZMA_OK) {
            result = LzmaDamaged(rc, invalid);
            break;
        }
        // Nothing taken and nothing made: the input is spent.
        if (made == 0 && z.avail_in == inBefore) {
            if (ended) break;
            if (z.avail_in != 0) {
                result = LzmaDamaged(LZMA_DATA_ERROR, invalid);
                break;
            }
        }
    }
    lzma_end(&z);
    return result;
}
