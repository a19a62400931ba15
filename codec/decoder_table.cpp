#include "codec/decoder_table.h"

namespace {
constexpr const DecoderRow* kRows[] = {
#define TALVORN_DECODER_ROW(name) &k##name##Decoder,
#include "codec/decoder_rows.def"
#undef TALVORN_DECODER_ROW
};
}  // namespace

const std::span<const DecoderRow* const> DecoderTable{kRows};

const DecoderRow* FindDecoder(MethodFamily family, std::uint16_t method) {
    for (const DecoderRow* row : kRows)
        if (row->Family == family && row->Method == method) return row;
    return nullptr;
}
