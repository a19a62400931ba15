// What the two rows of liblzma share (ZIP's LZMA and xz): its allocator lent
// from the work memory, and the loop that feeds a decoder its packed bytes
// and hands what it makes to the sink.
#pragma once

#include <lzma.h>

#include <cstddef>

#include "codec/decoder_row.h"
#include "work_arena.h"

inline constexpr std::size_t kLzmaOut = 64 * 1024;

// An allocator for liblzma that lends from the arena.
lzma_allocator LzmaArenaAllocator(WorkArena& arena);

// Runs the decoder of z to its end: first the held bytes (what the caller
// read of the packed data ahead of the decoder), then the input's blocks.
// buffer takes kLzmaOut decoded bytes at a time; invalid is the reason for
// data the decoder refuses. Ends the decoder.
DecodeResult PumpLzma(lzma_stream& z, const unsigned char* held, std::size_t heldSize, CodecInput& in,
                      CodecOutput& out, unsigned char* buffer, const char* invalid);
