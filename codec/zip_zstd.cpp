// ZIP method 93, Zstandard: one frame or more, decoded by libzstd's
// streaming decoder placed in the work memory itself (it allocates nothing
// then). Its window buffer is what the first frame's header asks; later
// frames are held to that window. Without the header the window is the
// declared size's power of two, at least kLeastWindow (what writers use at
// their usual levels) and at most kMostWindow (libzstd's own default limit).
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>

#include "codec/decoder_table.h"

namespace {

constexpr std::size_t kOut = 64 * 1024;
constexpr std::uint64_t kLeastWindow = 8u << 20;
constexpr std::uint64_t kMostWindow = std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

struct Window {
    std::size_t Work;
    std::uint64_t Size;
};

Window WindowOf(const MemberCoding& coding) {
    ZSTD_frameHeader frame{};
    if (coding.Head != nullptr && ZSTD_getFrameHeader(&frame, coding.Head, coding.HeadSize) == 0 &&
        frame.frameType == ZSTD_frame) {
        const std::size_t work = ZSTD_estimateDStreamSize_fromFrame(coding.Head, coding.HeadSize);
        if (!ZSTD_isError(work)) return {kOut + work, std::max<std::uint64_t>(frame.windowSize, 1u << ZSTD_WINDOWLOG_MIN)};
    }
    const std::uint64_t size =
        std::clamp<std::uint64_t>(std::bit_ceil(std::max<std::uint64_t>(coding.OriginalSize, 1)), kLeastWindow, kMostWindow);
    return {kOut + ZSTD_estimateDStreamSize(static_cast<std::size_t>(size)), size};
}

std::size_t ZstdWork(const MemberCoding& coding) { return WindowOf(coding).Work; }

const char* ZstdReason(std::size_t rc) {
    switch (ZSTD_getErrorCode(rc)) {
        case ZSTD_error_prefix_unknown: return "no zstandard frame";
        case ZSTD_error_checksum_wrong: return "frame checksum mismatch";
        case ZSTD_error_frameParameter_windowTooLarge:
        case ZSTD_error_memory_allocation: return "frame window beyond the work memory";
        case ZSTD_error_frameParameter_unsupported: return "unsupported frame parameters";
        case ZSTD_error_srcSize_wrong: return "frame size mismatch";
        default: return "invalid zstandard data";
    }
}

DecodeResult DecodeZstd(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                        std::size_t workSize) {
    if (work == nullptr || workSize <= kOut) return {DecodeOutcome::Damaged, "work memory too small"};
    auto* buffer = static_cast<unsigned char*>(work);
    ZSTD_DStream* z = ZSTD_initStaticDStream(buffer + kOut, workSize - kOut);
    if (z == nullptr) return {DecodeOutcome::Damaged, "work memory too small"};
    const int windowLog = static_cast<int>(std::bit_width(WindowOf(coding).Size - 1));
    ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, std::clamp(windowLog, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX));
    ZSTD_inBuffer input{nullptr, 0, 0};
    // Whether the last frame was whole and flushed: the data may end there.
    bool betweenFrames = true;
    for (;;) {
        if (input.pos == input.size) {
            const unsigned char* block = nullptr;
            const std::size_t n = in.Next(in.Source, block);
            if (n == 0) {
                if (betweenFrames) return {DecodeOutcome::Done, nullptr};
                // What libzstd still holds of the frame made, then the end.
                ZSTD_outBuffer rest{buffer, kOut, 0};
                const std::size_t rc = ZSTD_decompressStream(z, &rest, &input);
                if (ZSTD_isError(rc)) return {DecodeOutcome::Damaged, ZstdReason(rc)};
                if (rest.pos != 0 && !out.Take(out.Sink, buffer, rest.pos)) return {DecodeOutcome::Refused, nullptr};
                if (rc == 0) return {DecodeOutcome::Done, nullptr};
                if (rest.pos == 0) return {DecodeOutcome::InputEnded, nullptr};
                continue;
            }
            input = {block, n, 0};
        }
        ZSTD_outBuffer made{buffer, kOut, 0};
        const std::size_t rc = ZSTD_decompressStream(z, &made, &input);
        if (ZSTD_isError(rc)) return {DecodeOutcome::Damaged, ZstdReason(rc)};
        if (made.pos != 0 && !out.Take(out.Sink, buffer, made.pos)) return {DecodeOutcome::Refused, nullptr};
        betweenFrames = rc == 0;
    }
}

}  // namespace

const DecoderRow kZipZstdDecoder{
    .Family = MethodFamily::Zip,
    .Method = 93,
    .Name = "zstd",
    .WorkSize = ZstdWork,
    .Decode = DecodeZstd,
};
