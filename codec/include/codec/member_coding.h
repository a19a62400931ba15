// Where a member's packed data lie and how they are coded, from the record
// the walker gave and the record's first bytes in the file, for LZH, ARJ,
// ARC/PAK, ZOO and DWC: what the member test needs to hand a member to its row.
// Two of their methods end at an end code (ARC's squeezed, ZOO's LZW): their
// rows end Done there, even short of the declared size, which the bytes the
// sink took then fall short of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/archive_entry.h"
#include "codec/decoder_row.h"

// The check a record keeps of its member's data.
enum class MemberSum : std::uint8_t { Crc16, Crc32 };

struct MemberPlace {
    std::int64_t DataStart = 0;  // file position of the packed bytes (MemberCoding.PackedSize of them)
    MemberSum Sum = MemberSum::Crc16;
    std::uint32_t Crc = 0;  // the record's, to compare with the decoded data's
    // Set when the member's data are not to be decoded, with the reason in
    // the results' words ("garbled", "multi-volume"); the coding is still
    // filled.
    const char* NotTested = nullptr;
};

enum class MemberFound : std::uint8_t {
    Data,        // a member with packed data: coding and place filled
    // A record with no member data: an archive header, a folder, an ARJ
    // volume or chapter label, a PAK extension record, a deleted ZOO entry.
    NoData,
    Unreadable,  // the record's bytes do not give the data's place
};

// The record's first bytes, from its HeaderPos on: as many as the file
// holds, up to kMemberHeadBytes (an LZH level-1 header's extended headers
// lie inside its packed size and may take 64 KiB).
constexpr std::size_t kMemberHeadBytes = 65536 + 512;
struct RecordHead {
    const unsigned char* Bytes = nullptr;
    std::size_t Size = 0;
};

// LZH: the method from the header's method text (lzh_methods.h), the data
// behind the header (at level 1 behind its extended headers too, which its
// packed size counts); CRC-16. -lhd- is a folder.
MemberFound LzhMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place);
// ARJ: the method byte, the header's flags; CRC-32. A garbled member
// (encrypted) or one that goes on from or into another volume is not tested.
MemberFound ArjMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place);
// ARC and PAK: the header type is the method; CRC-16. Needs no head bytes.
MemberFound ArcMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place);
// ZOO: the method byte, the data where the directory entry says; CRC-16.
MemberFound ZooMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place);
// DWC: head is the 34-byte directory entry (the walker gives it no position:
// the member test finds it in the directory); the data where the entry says,
// the method in the low half of its method byte (2 stored, 1 crunched) and
// flags in the high half; CRC-16, of the stored bytes. A crunched member is
// not tested: its LZW has special codes that no public note explains. An
// encrypted one is not tested either.
MemberFound DwcMemberCoding(const ArchiveEntry& entry, RecordHead head, MemberCoding& coding, MemberPlace& place);
