// Walks any input as a LZH archive and checks what the reader promises.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzWalker(kTypeLzh, "ARCHIVE.LZH", data, size);
}
