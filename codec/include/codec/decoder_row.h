// What a row of the decoder table holds: one compression method in one
// format's numbering, the memory decoding it takes, and the decoding. A
// member's data are decoded only to be checked, never kept: the decoder hands
// what it yields to a sink that counts the bytes and sums their CRC.
#pragma once

#include <cstddef>
#include <cstdint>

// Whose numbering a row's Method is in.
enum class MethodFamily : std::uint8_t { Zip, Arc, Zoo, Lzh, Dwc, Arj };

// What a member's record says of its data.
struct MemberCoding {
    MethodFamily Family = MethodFamily::Zip;
    std::uint16_t Method = 0;
    // The record's flags as its format stores them (ZIP: the general purpose
    // bits, which choose implode's dictionary and trees, LZMA's end marker).
    std::uint16_t Flags = 0;
    std::uint64_t OriginalSize = 0;  // what the record declares for the decoded data
    std::uint64_t PackedSize = 0;    // the compressed bytes, which the input holds exactly
    // The first packed bytes, when the caller has them before it sizes the
    // work memory (64 are enough for every row): a method whose own header
    // names its memory (bzip2's block size, LZMA's dictionary, a Zstandard
    // frame's window, an xz block's dictionary) is sized from it. Without
    // them WorkSize gives the most any member of the declared sizes can take.
    const unsigned char* Head = nullptr;
    std::size_t HeadSize = 0;
};

// A member's compressed bytes, a block at a time: exactly its packed range.
struct CodecInput {
    // The next block: its bytes at block, their count returned; 0 once the
    // packed range is used up, or when the file ends or fails before it (the
    // source keeps which).
    std::size_t (*Next)(void* source, const unsigned char*& block) = nullptr;
    void* Source = nullptr;
};

// Where decoded bytes go.
struct CodecOutput {
    // Takes n decoded bytes; false when the sink refuses them (more than the
    // member declares), which ends the decoding at once.
    bool (*Take)(void* sink, const unsigned char* bytes, std::size_t n) = nullptr;
    void* Sink = nullptr;
};

enum class DecodeOutcome : std::uint8_t {
    Done,        // the data ended as the method ends it: its end marker, or the
                 // declared size yielded for a method that has none
    InputEnded,  // the packed bytes ran out before the data's end
    Refused,     // the sink refused bytes
    Damaged,     // the data hold what the method cannot; Reason says what
};

struct DecodeResult {
    DecodeOutcome Outcome = DecodeOutcome::Done;
    // With Damaged: a short static text in lower case ("invalid distance").
    const char* Reason = nullptr;
};

struct DecoderRow {
    MethodFamily Family;
    std::uint16_t Method;
    const char* Name;  // the method as results name it: "deflated", "imploded"
    // The work memory decoding this member takes, in bytes: the caller hands
    // that many, aligned for any type, to Decode, or reports the member as
    // "not tested: needs N MiB" when they pass its bound. A decoder whose
    // library allocates on its own counts that here and allocates no more.
    std::size_t (*WorkSize)(const MemberCoding& coding);
    // Decodes the member from in to out. Every read of the input is bounded
    // by what arrived; every walk over the data ends, whatever they hold.
    DecodeResult (*Decode)(const MemberCoding& coding, CodecInput& in, CodecOutput& out, void* work,
                           std::size_t workSize);
};
