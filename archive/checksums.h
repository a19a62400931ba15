// The checksums that archive headers carry, one table for every walker:
// CRC-32 as ZIP, ARJ and RAR compute it (reflected, polynomial 0xEDB88320).
// The decoders' own are codec/'s.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of n bytes at p.
std::uint32_t Crc32(const unsigned char* p, std::size_t n);
