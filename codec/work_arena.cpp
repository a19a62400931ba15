#include "work_arena.h"

#include <cstdint>

namespace {

// Sits just below each block: its size (header included) and whether it is free.
struct alignas(16) BlockHeader {
    std::size_t Bytes;
    std::size_t Freed;
};
static_assert(sizeof(BlockHeader) == 16);
static_assert(sizeof(BlockHeader) + 15 <= kArenaBlockCost);

}  // namespace

void* ArenaAlloc(WorkArena& arena, std::size_t n) {
    if (arena.Base == nullptr || n > arena.Size) return nullptr;
    const std::size_t bytes = sizeof(BlockHeader) + ArenaRound(n);
    if (bytes > arena.Size - arena.Top) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(arena.Base + arena.Top);
    header->Bytes = bytes;
    header->Freed = 0;
    arena.Top += bytes;
    return header + 1;
}

void ArenaFree(WorkArena& arena, void* p) {
    if (p == nullptr) return;
    auto* header = static_cast<BlockHeader*>(p) - 1;
    header->Freed = 1;
    // Takes back every freed block at the top. Each header's size leads to
    // the next, so the walk from the bottom finds the topmost live block.
    std::size_t live = 0;
    for (std::size_t at = 0; at < arena.Top;) {
        const auto* h = reinterpret_cast<const BlockHeader*>(arena.Base + at);
        at += h->Bytes;
        if (h->Freed == 0) live = at;
    }
    arena.Top = live;
}
