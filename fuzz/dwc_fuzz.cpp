// Walks any input as a DWC archive and checks what the reader promises.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzWalker(kTypeDwc, "ARCHIVE.DWC", data, size);
}
