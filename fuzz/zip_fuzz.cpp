// Walks any input as a ZIP archive and checks what the reader promises.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzWalker(kTypeZip, "ARCHIVE.ZIP", data, size);
}
