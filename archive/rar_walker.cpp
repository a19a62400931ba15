// The RAR directory walker, RAR 1.5 to 4 and RAR 5: the archive's blocks in
// file order, each found where the one before and its data end. The marker
// block tells the two apart; it yields no record. The main header, each file
// header, each service block (a comment, a recovery record) and the end
// block yield one record each. Headers are checked by their CRC: a block
// whose check fails ends the walk, so no garbled record is listed. Names are
// decoded to UTF-8 (RAR 1.5-4's Unicode form, RAR 5's own).
#include <cstdint>
#include <cstring>
#include <string_view>

#include "archive/checksums.h"
#include "archive/record_table.h"
#include "archive/walker_support.h"

namespace {

constexpr ArchiveType kTypeRar = 7;

// Kinds (the record table's RAR ones): a member's kind is its method's (the
// five methods and storing, RAR 1.5-4's '0' to '5', RAR 5's 0 to 5), service
// blocks and the end block their own.
static_assert(kKindRar4Member + 6 == kKindRar4Other && kKindRar5Member + 6 == kKindRar5Other,
              "a kind for each named method");

constexpr unsigned char kMarker4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kMarker5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// A header is read whole into the walk's scratch; a longer one (RAR 5 allows
// 2 MiB, no writer makes one) ends the walk.
constexpr std::size_t kHeaderMax = 65536;

// The furthest a walk goes: positions are 64-bit, sizes up to 2^63.
constexpr std::uint64_t kRarPositionLimit = INT64_MAX;

// A decoded name: a RAR 1.5-4 name of 65,535 OEM bytes decodes to at most
// as many 16-bit units, each at most 3 bytes of UTF-8 (a pair of them 4);
// a RAR 5 name is UTF-8 as stored.
constexpr std::size_t kNameMax = 3 * 65535 + 4;

struct NameText {
    std::size_t Length = 0;
    std::uint32_t HighSurrogate = 0;  // the first of a pair, waiting
    char Bytes[kNameMax];             // scratch
    std::string_view View() const { return {Bytes, Length}; }
    void Assign(const unsigned char* p, std::size_t n) {
        Length = n < kNameMax ? n : kNameMax;
        std::memcpy(Bytes, p, Length);
    }
};

void AppendUtf8(NameText& out, std::uint32_t c);

// A 16-bit unit of a name: a surrogate pair makes one character; a lone
// surrogate stands for U+FFFD.
void AppendUnit(NameText& out, std::uint32_t unit) {
    if (out.HighSurrogate != 0) {
        const std::uint32_t high = out.HighSurrogate;
        out.HighSurrogate = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        AppendUtf8(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        out.HighSurrogate = unit;
        return;
    }
    AppendUtf8(out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
}

struct RarWalkState {
    bool Started = false;
    bool Rar5 = false;
    bool Ended = false;
    unsigned char Header[kHeaderMax];  // scratch
    NameText Name;
};

bool IsMarker4(const unsigned char* p) { return std::memcmp(p, kMarker4, sizeof kMarker4) == 0; }
bool IsMarker5(const unsigned char* p) { return std::memcmp(p, kMarker5, sizeof kMarker5) == 0; }

// ---- Names ----

// A character as UTF-8, while the text has room for it.
void AppendUtf8(NameText& out, std::uint32_t c) {
    char* p = out.Bytes + out.Length;
    const std::size_t room = kNameMax - out.Length;
    if (c >= 0x10000) {
        if (room < 4) return;
        p[0] = static_cast<char>(0xF0 | (c >> 18));
        p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (c & 0x3F));
        out.Length += 4;
    } else if (c < 0x80 && room >= 1) {
        p[0] = static_cast<char>(c);
        out.Length += 1;
    } else if (c >= 0x80 && c < 0x800 && room >= 2) {
        p[0] = static_cast<char>(0xC0 | (c >> 6));
        p[1] = static_cast<char>(0x80 | (c & 0x3F));
        out.Length += 2;
    } else if (c >= 0x800 && room >= 3) {
        p[0] = static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
        out.Length += 3;
    }
}

// RAR 1.5-4's Unicode form of a name: the name in the OEM code page, a zero
// byte, then the 16-bit characters packed against it. A high byte first,
// then flag bytes, two bits per character: 0 a low byte alone, 1 a low byte
// with the high byte, 2 both bytes, 3 a run of characters taken from the
// OEM name (with a correction added to each, and the high byte, when the
// run's length byte has its top bit). Decoded no further than the bytes
// there are and the OEM name's length allows.
void DecodeUnicodeName(std::string_view oem, const unsigned char* p, std::size_t n, NameText& out) {
    out.Length = 0;
    out.HighSurrogate = 0;
    std::size_t at = 0;
    if (n == 0) return;
    const std::uint32_t high = p[at++];
    unsigned flags = 0;
    int bits = 0;
    std::size_t decoded = 0;
    // No more characters than the OEM name has: it is the same name.
    while (at < n && decoded < oem.size()) {
        if (bits == 0) {
            flags = p[at++];
            bits = 8;
        }
        switch (flags >> 6) {
            case 0:
                if (at >= n) return;
                AppendUnit(out, p[at++]);
                ++decoded;
                break;
            case 1:
                if (at >= n) return;
                AppendUnit(out, p[at++] | (high << 8));
                ++decoded;
                break;
            case 2:
                if (at + 1 >= n) return;
                AppendUnit(out, p[at] | (std::uint32_t{p[at + 1]} << 8));
                at += 2;
                ++decoded;
                break;
            default: {
                if (at >= n) return;
                unsigned length = p[at++];
                if ((length & 0x80) != 0) {
                    if (at >= n) return;
                    const unsigned correction = p[at++];
                    for (length = (length & 0x7F) + 2; length > 0 && decoded < oem.size(); --length, ++decoded)
                        AppendUnit(out, ((static_cast<unsigned char>(oem[decoded]) + correction) & 0xFF) | (high << 8));
                } else {
                    for (length += 2; length > 0 && decoded < oem.size(); --length, ++decoded)
                        AppendUnit(out, static_cast<unsigned char>(oem[decoded]));
                }
                break;
            }
        }
        flags = (flags << 2) & 0xFF;
        bits -= 2;
    }
    if (out.HighSurrogate != 0) AppendUtf8(out, 0xFFFD);
}

// ---- RAR 1.5 to 4 ----
// Block header:
//   0  2  CRC-16: the low half of the CRC-32 of the header from 2 on
//   2  1  type: 0x73 main, 0x74 file, 0x7A service, 0x7B end (0x75 to
//         0x79 older comment, authenticity and recovery blocks)
//   3  2  flags; 0x8000: a 4-byte data size follows
//   5  2  header size, all of it
// File and service header, after the block header:
//   7  4  packed size (the data's)       24  1  version needed
//  11  4  original size                  25  1  method, '0' store to '5' best
//  15  1  host: 0 DOS, 1 OS/2, 2 Win32,  26  2  name length n
//         3 Unix, 4 Mac OS, 5 BeOS       28  4  attributes
//  16  4  CRC-32 of the file             32  8  high halves of the sizes (flag 0x100)
//  20  4  DOS date and time                     then the name (flag 0x200: Unicode)
constexpr std::size_t kBlock4Size = 7;
constexpr std::size_t kFile4Fixed = 32;
constexpr unsigned char kRar4Main = 0x73;
constexpr unsigned char kRar4File = 0x74;
constexpr unsigned char kRar4Service = 0x7A;
constexpr unsigned char kRar4End = 0x7B;
constexpr std::uint16_t kFlagHasData = 0x8000;
constexpr std::uint16_t kFlagLarge = 0x0100;
constexpr std::uint16_t kFlagUnicode = 0x0200;
constexpr std::uint16_t kDirectoryMask = 0x00E0;

// A main header of RAR 1.5 to 2.x may hold the archive's comment (flag
// 0x2), a file header the file's (flag 0x8); the CRC covers the header
// without it: the main header's 13 bytes, the file header's to its name's
// end.
constexpr std::size_t kMain4Size = 13;
constexpr std::uint16_t kFlagMainComment = 0x0002;
constexpr std::uint16_t kFlagFileComment = 0x0008;

// The CRC of a RAR 1.5-4 header at p of size bytes, as its first two bytes
// hold it.
bool Header4Holds(const unsigned char* p, std::size_t size) {
    if (size < kBlock4Size) return false;
    const std::uint16_t flags = Le16(p, 3);
    std::size_t covered = size;
    if (p[2] == kRar4Main && (flags & kFlagMainComment) != 0 && covered > kMain4Size) covered = kMain4Size;
    if (p[2] == kRar4File && (flags & kFlagFileComment) != 0 && size >= kFile4Fixed) {
        const std::size_t nameEnd = kFile4Fixed + ((flags & kFlagLarge) != 0 ? 8 : 0) + Le16(p, 26);
        if (nameEnd < covered) covered = nameEnd;
    }
    return (Crc32(p + 2, covered - 2) & 0xFFFF) == Le16(p, 0);
}

void TakeName4(RarWalkState& rar, const unsigned char* name, std::size_t n, bool unicode) {
    const void* zero = unicode ? std::memchr(name, 0, n) : nullptr;
    // Without flag 0x200 the OEM name; with it and no zero byte, UTF-8 as
    // it stands.
    if (zero == nullptr) {
        rar.Name.Assign(name, n);
        return;
    }
    const auto oemLength = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - name);
    const std::string_view oem(reinterpret_cast<const char*>(name), oemLength);
    DecodeUnicodeName(oem, name + oemLength + 1, n - oemLength - 1, rar.Name);
}

bool ReadRar4Block(WalkContext& walk, RarWalkState& rar, ArchiveEntry& entry) {
    for (;;) {
        const std::int64_t pos = walk.NextHeaderPos;
        if (!SeekArchive(walk, pos)) return false;
        unsigned char* h = rar.Header;
        if (!ReadArchiveExactly(walk, h, kBlock4Size)) return false;  // the file's end
        const std::size_t size = Le16(h, 5);
        const std::uint16_t flags = Le16(h, 3);
        const unsigned char type = h[2];
        if (size < kBlock4Size || !ReadArchiveExactly(walk, h + kBlock4Size, size - kBlock4Size) ||
            !Header4Holds(h, size)) {
            NoteWalkDamage(walk, pos, false);
            return false;
        }
        std::uint64_t data = 0;
        const bool fileLike = type == kRar4File || type == kRar4Service;
        if (fileLike) {
            if (size < kFile4Fixed) {
                NoteWalkDamage(walk, pos, false);
                return false;
            }
            data = Le32(h, 7);
            if ((flags & kFlagLarge) != 0 && size >= kFile4Fixed + 8) data |= std::uint64_t{Le32(h, 32)} << 32;
        } else if ((flags & kFlagHasData) != 0 && size >= kBlock4Size + 4) {
            data = Le32(h, 7);
        }
        std::int64_t next = 0;
        if (data > kRarPositionLimit - size || !PositionAfter(walk, size + data, kRarPositionLimit, next)) {
            NoteWalkDamage(walk, pos, false);
            return false;
        }
        walk.NextHeaderPos = next;
        entry.HeaderPos = pos;
        entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(size + data));
        entry.Flags = flags;
        switch (type) {
            case kRar4Main:
                entry.Kind = kKindRar4Main;
                entry.Record = kRecordHeader;
                SplitStoredName(walk, entry, {}, {});
                return true;
            case kRar4End:
                entry.Kind = kKindRar4End;
                entry.Record = kRecordEnd;
                SplitStoredName(walk, entry, {}, {});
                rar.Ended = true;
                return true;
            case kRar4File:
            case kRar4Service: {
                const bool large = (flags & kFlagLarge) != 0;
                const std::size_t nameAt = kFile4Fixed + (large ? 8 : 0);
                const std::size_t nameLength = Le16(h, 26);
                if (nameAt + nameLength > size) {
                    NoteWalkDamage(walk, pos, false);
                    return false;
                }
                TakeName4(rar, h + nameAt, nameLength, (flags & kFlagUnicode) != 0);
                const std::uint64_t original = Le32(h, 11) | (large ? std::uint64_t{Le32(h, 36)} << 32 : 0);
                entry.FullPackedSize = data;
                entry.FullOriginalSize = original;
                entry.PackedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(data));
                entry.OriginalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(original));
                entry.HostOs = h[15];
                entry.Crc = Le32(h, 16);
                entry.DateTime = Le32(h, 20);
                entry.Method = h[25];
                const std::uint32_t attributes = Le32(h, 28);
                const bool directory = type == kRar4File && (flags & kDirectoryMask) == kDirectoryMask;
                // DOS, OS/2 and Windows store DOS attributes; the others
                // their own, of which the folder bit is said.
                entry.Attr = h[15] <= kRar4HostLastDos ? static_cast<std::uint8_t>(attributes & 0xFF) : directory ? 0x10 : 0;
                if (type == kRar4Service) {
                    entry.Kind = kKindRar4Service;
                    entry.Record = kRecordExtension;
                } else {
                    const unsigned method = entry.Method;
                    entry.Kind = method >= '0' && method <= '5' ? static_cast<EntryKind>(kKindRar4Member + method - '0')
                                                               : kKindRar4Other;
                    entry.Record = kRecordMember;
                }
                AddToReaderSums(walk, static_cast<std::uint32_t>(original), static_cast<std::uint32_t>(data));
                SplitStoredName(walk, entry, rar.Name.View(), {});
                return true;
            }
            default: break;  // older blocks: stepped over
        }
    }
}

// ---- RAR 5 ----
// Block: CRC-32 (4) of what follows it up to the header's end, the header's
// size (a variable-length number, counting from the type on), then:
//   type: 1 main, 2 file, 3 service, 4 encryption, 5 end
//   flags: 0x1 an extra area, 0x2 a data area, whose sizes follow
// File and service header, after them:
//   file flags: 0x1 folder, 0x2 Unix time (4 bytes), 0x4 CRC-32 (4 bytes)
//   original size, attributes, [time], [CRC], compression information
//   (bits 7-9 the method 0 to 5, bit 6 solid), host (0 Windows, 1 Unix),
//   name length, name (UTF-8, '/' between folders)
// Numbers are 7 bits a byte, the low ones first, the top bit set in every
// byte but the last; at most 10 bytes.
constexpr unsigned kRar5Main = 1;
constexpr unsigned kRar5File = 2;
constexpr unsigned kRar5Service = 3;
constexpr unsigned kRar5End = 5;

struct VintReader {
    const unsigned char* P;
    std::size_t N;
    std::size_t At = 0;
    bool Failed = false;

    std::uint64_t Next() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (At >= N) break;
            const unsigned char b = P[At++];
            if (shift < 64) v |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return v;
        }
        Failed = true;
        return 0;
    }
    std::uint32_t Next32() {
        if (At + 4 > N) {
            Failed = true;
            return 0;
        }
        const std::uint32_t v = Le32(P, At);
        At += 4;
        return v;
    }
};

// The modification time that the extra area's time record holds (type 3:
// its flags, 0x1 Unix seconds or else Windows' 100 ns ticks from 1601,
// 0x2 a modification time, which comes first), as Unix seconds; else the
// time given.
std::int64_t ExtraModificationTime(const unsigned char* p, std::size_t n, std::int64_t otherwise) {
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::uint64_t kSeconds1601To1970 = 11644473600;
    for (std::size_t at = 0; at < n;) {
        VintReader record{p + at, n - at};
        const std::uint64_t size = record.Next();
        if (record.Failed || size == 0 || size > n - at - record.At) return otherwise;
        const std::size_t end = at + record.At + static_cast<std::size_t>(size);
        VintReader r{p, end, at + record.At};
        if (r.Next() == 3) {
            const std::uint64_t timeFlags = r.Next();
            if (r.Failed || (timeFlags & 0x2) == 0) return otherwise;
            if ((timeFlags & 0x1) != 0) {
                const std::uint32_t seconds = r.Next32();
                return r.Failed ? otherwise : std::int64_t{seconds};
            }
            if (r.At + 8 > end) return otherwise;
            const std::uint64_t ticks = Le64(p, r.At);
            const std::uint64_t seconds = ticks / kTicksPerSecond;
            return seconds < kSeconds1601To1970 ? otherwise : static_cast<std::int64_t>(seconds - kSeconds1601To1970);
        }
        at = end;
    }
    return otherwise;
}

bool ReadRar5Block(WalkContext& walk, RarWalkState& rar, ArchiveEntry& entry) {
    const std::int64_t pos = walk.NextHeaderPos;
    if (!SeekArchive(walk, pos)) return false;
    unsigned char* h = rar.Header;
    std::size_t got = 0;
    // The CRC and up to three bytes of size: what every header begins with.
    if (!ReadArchive(walk, h, 7, got) || got == 0) return false;
    VintReader sizeField{h + 4, got > 4 ? got - 4 : 0};
    const std::uint64_t headerSize = sizeField.Next();
    const std::size_t lead = 4 + sizeField.At;
    if (sizeField.Failed || headerSize == 0 || headerSize > kHeaderMax - lead) {
        NoteWalkDamage(walk, pos, false);
        return false;
    }
    const std::size_t total = lead + static_cast<std::size_t>(headerSize);
    if (total > got && !ReadArchiveExactly(walk, h + got, total - got)) {
        NoteWalkDamage(walk, pos, false);
        return false;
    }
    if (Crc32(h + 4, total - 4) != Le32(h, 0)) {
        NoteWalkDamage(walk, pos, false);
        return false;
    }
    VintReader r{h + lead, static_cast<std::size_t>(headerSize)};
    const std::uint64_t type = r.Next();
    const std::uint64_t flags = r.Next();
    const std::uint64_t extraSize = (flags & 0x1) != 0 ? r.Next() : 0;
    const std::uint64_t data = (flags & 0x2) != 0 ? r.Next() : 0;
    std::int64_t next = 0;
    if (r.Failed || data > kRarPositionLimit - total || !PositionAfter(walk, total + data, kRarPositionLimit, next)) {
        NoteWalkDamage(walk, pos, false);
        return false;
    }
    walk.NextHeaderPos = next;
    entry.HeaderPos = pos;
    entry.RecordLen = static_cast<std::int32_t>(static_cast<std::uint32_t>(total + data));
    switch (type) {
        case kRar5Main:
            entry.Kind = kKindRar5Main;
            entry.Record = kRecordHeader;
            entry.Flags = static_cast<std::uint16_t>(r.Next());  // volume 0x1, solid 0x4, locked 0x10
            SplitStoredName(walk, entry, {}, {});
            return true;
        case kRar5End:
            entry.Kind = kKindRar5End;
            entry.Record = kRecordEnd;
            entry.Flags = static_cast<std::uint16_t>(r.Next());  // 0x1: not the last volume
            SplitStoredName(walk, entry, {}, {});
            rar.Ended = true;
            return true;
        case kRar5File:
        case kRar5Service: {
            const std::uint64_t fileFlags = r.Next();
            const std::uint64_t original = r.Next();
            const std::uint64_t attributes = r.Next();
            const bool timed = (fileFlags & 0x2) != 0;
            const std::uint32_t unixTime = timed ? r.Next32() : 0;
            const std::uint32_t crc = (fileFlags & 0x4) != 0 ? r.Next32() : 0;
            const std::uint64_t compression = r.Next();
            const std::uint64_t host = r.Next();
            const std::uint64_t nameLength = r.Next();
            if (r.Failed || nameLength > r.N - r.At) {
                NoteWalkDamage(walk, pos, false);
                return false;
            }
            rar.Name.Assign(r.P + r.At, static_cast<std::size_t>(nameLength));
            const bool directory = (fileFlags & 0x1) != 0;
            const unsigned method = static_cast<unsigned>((compression >> 7) & 0x7);
            entry.FullPackedSize = data;
            // 0x8: the size is not known (a stream).
            entry.FullOriginalSize = (fileFlags & 0x8) != 0 ? 0 : original;
            entry.PackedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(data));
            entry.OriginalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.FullOriginalSize));
            entry.HostOs = static_cast<std::int16_t>(host & 0x7FFF);
            entry.Crc = crc;
            std::int64_t stamp = timed ? std::int64_t{unixTime} : -1;
            if (extraSize <= headerSize) {
                const std::size_t extraAt = lead + static_cast<std::size_t>(headerSize - extraSize);
                stamp = ExtraModificationTime(h + extraAt, static_cast<std::size_t>(extraSize), stamp);
            }
            if (stamp >= 0 && stamp <= INT32_MAX) {
                entry.DateTime = ReaderDosDateTime(static_cast<std::int32_t>(stamp));
                entry.OddSecond = ReaderOddSecond(static_cast<std::int32_t>(stamp));
            }
            entry.Method = static_cast<std::uint16_t>(method);
            // The file flags, and 0x40 for a solid member, as the
            // compression information marks it.
            entry.Flags = static_cast<std::uint16_t>((fileFlags & 0xF) | (compression & 0x40));
            entry.Attr = host == kRar5HostWindows ? static_cast<std::uint8_t>(attributes & 0xFF) : directory ? 0x10 : 0;
            if (type == kRar5Service) {
                entry.Kind = kKindRar5Service;
                entry.Record = kRecordExtension;
            } else {
                entry.Kind = method <= 5 ? static_cast<EntryKind>(kKindRar5Member + method) : kKindRar5Other;
                entry.Record = kRecordMember;
            }
            AddToReaderSums(walk, static_cast<std::uint32_t>(entry.FullOriginalSize), static_cast<std::uint32_t>(data));
            SplitStoredName(walk, entry, rar.Name.View(), {});
            return true;
        }
        default:
            // An encryption header: what follows is encrypted, and no
            // listing can go on; any other type is damage.
            if (type != 4) NoteWalkDamage(walk, pos, false);
            return false;
    }
}

bool ReadRarEntry(WalkContext& walk, ArchiveEntry& entry) {
    RarWalkState& rar = WalkState<RarWalkState>(walk);
    if (rar.Ended) return false;
    if (!rar.Started) {
        rar.Started = true;
        unsigned char marker[sizeof kMarker5];
        if (!SeekArchive(walk, walk.NextHeaderPos) || !ReadArchiveExactly(walk, marker, sizeof kMarker4)) return false;
        if (IsMarker4(marker)) {
            walk.NextHeaderPos += static_cast<std::int64_t>(sizeof kMarker4);
        } else {
            if (!ReadArchiveExactly(walk, marker + sizeof kMarker4, 1) || !IsMarker5(marker)) return false;
            rar.Rar5 = true;
            walk.NextHeaderPos += static_cast<std::int64_t>(sizeof kMarker5);
        }
    }
    return rar.Rar5 ? ReadRar5Block(walk, rar, entry) : ReadRar4Block(walk, rar, entry);
}

// A RAR archive begins with its marker block, RAR 1.5-4's or RAR 5's.
DetectBid RarBid(FileHead& head, std::int64_t&) {
    if (head.Size >= sizeof kMarker4 && IsMarker4(head.Bytes)) return DetectBid::Signature;
    if (head.Size >= sizeof kMarker5 && IsMarker5(head.Bytes)) return DetectBid::Signature;
    return DetectBid::None;
}

// A marker inside another file (a self-extractor), and after it a main
// header whose CRC holds.
bool RarFoundInside(const unsigned char* p, std::size_t room, std::int64_t) {
    if (room >= sizeof kMarker4 + kBlock4Size && IsMarker4(p)) {
        const unsigned char* h = p + sizeof kMarker4;
        const std::size_t size = Le16(h, 5);
        return h[2] == kRar4Main && size <= room - sizeof kMarker4 && Header4Holds(h, size);
    }
    if (room < sizeof kMarker5 + 6 || !IsMarker5(p)) return false;
    const unsigned char* h = p + sizeof kMarker5;
    VintReader sizeField{h + 4, 3};
    const std::uint64_t headerSize = sizeField.Next();
    const std::size_t total = 4 + sizeField.At + static_cast<std::size_t>(headerSize);
    if (sizeField.Failed || headerSize == 0 || headerSize > 64 || total > room - sizeof kMarker5) return false;
    VintReader type{h + 4 + sizeField.At, static_cast<std::size_t>(headerSize)};
    return type.Next() == kRar5Main && Crc32(h + 4, total - 4) == Le32(h, 0);
}

std::string_view RarMethodName(std::uint16_t method) {
    switch (method) {
        case 0:
        case '0': return "stored";
        case 1:
        case '1': return "fastest";
        case 2:
        case '2': return "fast";
        case 3:
        case '3': return "normal";
        case 4:
        case '4': return "good";
        case 5:
        case '5': return "best";
        default: return {};
    }
}

}  // namespace


static_assert(kMarker4[0] == kMarker5[0], "one lead byte finds both markers");

extern const WalkerRow kRarWalker = {
    .Type = kTypeRar,
    .Name = kRarName,
    .Formats = "RAR",
    .Kinds = {kRarKinds[0], kRarKinds[1]},
    .Bid = RarBid,
    .FoundInside = RarFoundInside,
    // Both markers begin with "R".
    .Lead = {true, 0, kMarker4[0]},
    .NameExtension = nullptr,
    .MethodName = RarMethodName,
    .NamePart = nullptr,
    .StateSize = sizeof(RarWalkState),
    .Start = StartWalkState<RarWalkState>,
    .ReadNext = ReadRarEntry,
};
