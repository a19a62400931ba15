// Walks any input as a ZIP archive from its start and from its end, and
// checks that the two agree on the central directory.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::FuzzZipFromEnd(data, size);
}
