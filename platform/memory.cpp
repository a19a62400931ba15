/*
 * Reports a block size from one process-wide limit, which AllocateBlock itself does not consult.
 */
#include "platform/memory.h"

#include <limits>
#include <new>

namespace {
std::size_t gLimit = 0;
}

std::size_t LargestFreeBlock() {
    return gLimit != 0 ? gLimit : std::numeric_limits<std::size_t>::max() / 2;
}

void SetFreeMemoryLimitForTests(std::size_t limit) { gLimit = limit; }

// The bytes are left uninitialised.
unsigned char* AllocateBlock(std::size_t n) { return new (std::nothrow) unsigned char[n]; }

void ReleaseBlock(unsigned char* block) { delete[] block; }
