#include "platform/memory.h"

#include <cstdlib>
#include <limits>

namespace {
std::size_t gLimit = 0;
}

std::size_t LargestFreeBlock() {
    return gLimit != 0 ? gLimit : std::numeric_limits<std::size_t>::max() / 2;
}

void SetFreeMemoryLimitForTests(std::size_t limit) { gLimit = limit; }

// From malloc, not new: a block refused is an answer here, and the
// program's new handler ends the program on a refusal.
unsigned char* AllocateBlock(std::size_t n) { return static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n)); }

void ReleaseBlock(unsigned char* block) { std::free(block); }
