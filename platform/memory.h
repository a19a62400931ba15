// Memory as the reader's type detection asks about it.
#pragma once

#include <cstddef>

// The largest block the process may allocate. On this host that is bounded
// only by the address space, unless a test has set a limit.
std::size_t LargestFreeBlock();
// Test seam: makes LargestFreeBlock report at most limit bytes (0 lifts it).
void SetFreeMemoryLimitForTests(std::size_t limit);

// A block of n bytes, or nullptr; released with ReleaseBlock.
unsigned char* AllocateBlock(std::size_t n);
void ReleaseBlock(unsigned char* block);
