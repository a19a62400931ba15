// Walks any input as an archive of one format, the walker table's row named
// TALVORN_FUZZ_FORMAT, and checks what the reader promises.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzWalker(TALVORN_FUZZ_FORMAT, data, size);
}
