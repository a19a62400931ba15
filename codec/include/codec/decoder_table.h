// The decoder table: a row per compression method that Talvorn can test,
// listed in decoder_rows.def.
#pragma once

#include <cstddef>
#include <span>

#include "codec/decoder_row.h"

#define TALVORN_DECODER_ROW(name) extern const DecoderRow k##name##Decoder;
#include "codec/decoder_rows.def"
#undef TALVORN_DECODER_ROW

extern const std::span<const DecoderRow* const> DecoderTable;

// The row that decodes the method; null when no row does.
const DecoderRow* FindDecoder(MethodFamily family, std::uint16_t method);
