// The work memory a decoder is handed, lent to its library through the
// library's allocator hooks, so that the library takes no memory but what
// the row's WorkSize counted. Blocks are stacked one above the other; a freed
// block is taken back once no live block lies above it, which fits how the
// libraries use memory: their state first, their buffers after, a buffer
// freed to be made again larger.
#pragma once

#include <cstddef>

struct WorkArena {
    unsigned char* Base = nullptr;
    std::size_t Size = 0;
    std::size_t Top = 0;  // bytes in use, headers included
};

// What each block costs beyond its bytes: its header and the rounding to
// the alignment of any type.
inline constexpr std::size_t kArenaBlockCost = 32;
// Rounds n up to the arena's alignment.
constexpr std::size_t ArenaRound(std::size_t n) { return (n + 15) & ~std::size_t{15}; }

// Null when the bytes are not left (or n is absurd).
void* ArenaAlloc(WorkArena& arena, std::size_t n);
void ArenaFree(WorkArena& arena, void* p);
