#include "codec/member_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "archive/walker_table.h"
#include "codec/crc.h"
#include "codec/decoder_table.h"
#include "codec/member_coding.h"

namespace {

// ---- Reading the packed bytes -------------------------------------------

// Reads up to n bytes at pos; what arrived, 0 at the file's end or on a
// failure (kept in file.Error).
std::size_t ReadAt(MemberFile& file, std::int64_t pos, unsigned char* to, std::size_t n) {
    for (;;) {
        const ssize_t got = pread(file.Fd, to, n, pos);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        file.Error = errno;
        return 0;
    }
}

// Exactly n bytes at pos, or false.
bool ReadExactlyAt(MemberFile& file, std::int64_t pos, unsigned char* to, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const std::size_t got = ReadAt(file, pos + static_cast<std::int64_t>(have), to + have, n - have);
        if (got == 0) return false;
        have += got;
    }
    return true;
}

// A member's packed range, handed to the decoder a block at a time; the
// first block is read before the decoding starts (its head sizes the work
// memory) and handed as it lies.
struct PackedSource {
    MemberFile* File = nullptr;
    std::int64_t Pos = 0;
    std::uint64_t Left = 0;
    unsigned char* Block = nullptr;
    std::size_t BlockSize = 0;
    std::size_t Waiting = 0;  // bytes of the first block read and not yet handed
};

// Reads the first block of the range into the source's block.
void ReadFirstBlock(PackedSource& src) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(src.Left, src.BlockSize));
    src.Waiting = want == 0 ? 0 : ReadAt(*src.File, src.Pos, src.Block, want);
}

std::size_t NextPacked(void* s, const unsigned char*& block) {
    auto& src = *static_cast<PackedSource*>(s);
    if (src.Waiting != 0) {
        const std::size_t got = src.Waiting;
        src.Waiting = 0;
        src.Pos += static_cast<std::int64_t>(got);
        src.Left -= got;
        block = src.Block;
        return got;
    }
    if (src.Left == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(src.Left, src.BlockSize));
    const std::size_t got = ReadAt(*src.File, src.Pos, src.Block, want);
    // The file ends (or fails) inside the range: nothing more comes.
    if (got == 0) {
        src.Left = 0;
        return 0;
    }
    src.Pos += static_cast<std::int64_t>(got);
    src.Left -= got;
    block = src.Block;
    return got;
}

// The sink: counts the decoded bytes, sums their CRC, and refuses any that
// would pass the declared size, so a member that declares little costs
// little whatever its data hold.
struct CheckSink {
    std::uint64_t Limit = 0;
    std::uint64_t Size = 0;
    bool Crc16 = false;
    std::uint32_t Crc32 = 0;
    std::uint16_t Crc16Value = 0;
};

bool TakeDecoded(void* s, const unsigned char* bytes, std::size_t n) {
    auto& sink = *static_cast<CheckSink*>(s);
    if (n > sink.Limit - sink.Size) return false;
    sink.Size += n;
    if (sink.Crc16)
        sink.Crc16Value = Crc16Update(sink.Crc16Value, bytes, n);
    else
        sink.Crc32 = Crc32Update(sink.Crc32, bytes, n);
    return true;
}

std::uint32_t Le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | (std::uint64_t{Le32(p + 4)} << 32); }

// ---- ZIP -----------------------------------------------------------------

constexpr ArchiveType kZipArchive = 2;  // the ZIP walker row's type
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;

constexpr std::uint16_t kMethodAes = 99;

const char* ZipRefusal(const TestedMember& m) {
    // AES sets the encryption flag too; its own method names it.
    if (m.Coding.Method == kMethodAes) return "AES";
    // Traditional encryption, or the strong encryption of flag bit 6.
    if ((m.Coding.Flags & kFlagEncrypted) != 0) return "encrypted";
    return nullptr;
}

const char* ZipMethodName(std::uint16_t method) {
    switch (method) {
        case 0: return "stored";
        case 1: return "shrunk";
        case 2:
        case 3:
        case 4:
        case 5: return "reduced";
        case 6: return "imploded";
        case 7: return "tokenized";
        case 8: return "deflated";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL imploded";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 20:
        case 93: return "Zstandard";
        case 95: return "xz";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES";
        default: return nullptr;
    }
}

// Central-directory record, as far as the test needs it:
//   0  4  signature PK 1 2      28  2  name length n
//  20  4  compressed size       30  2  extra length e
//  24  4  uncompressed size     34  2  disk number start
//  42  4  local header offset   46  n  name, then e extra
// A Zip64 extra field (id 1) holds, in this order, the 64-bit values of the
// fields marked 0xFFFFFFFF: uncompressed size, compressed size, offset.
bool ZipLocalOffset(MemberFile& file, const TestedMember& m, unsigned char* b, std::size_t room,
                    std::uint64_t& offset) {
    if (!ReadExactlyAt(file, m.HeaderPos, b, kCentralSize) || Le32(b) != 0x02014B50) return false;
    const std::size_t nameLen = Le16(b + 28);
    const std::size_t extraLen = Le16(b + 30);
    offset = Le32(b + 42);
    if (offset != kZip64Marker) return true;
    const bool original = Le32(b + 24) == kZip64Marker;
    const bool packed = Le32(b + 20) == kZip64Marker;
    if (kCentralSize + nameLen + extraLen > room) return false;
    unsigned char* extra = b + kCentralSize;
    if (!ReadExactlyAt(file, m.HeaderPos + static_cast<std::int64_t>(kCentralSize + nameLen), extra, extraLen))
        return false;
    for (std::size_t at = 0; at + 4 <= extraLen;) {
        const std::size_t id = Le16(extra + at);
        const std::size_t len = Le16(extra + at + 2);
        if (at + 4 + len > extraLen) return false;
        if (id == 1) {
            const std::size_t skip = (original ? 8 : 0) + (packed ? 8 : 0);
            if (skip + 8 > len) return false;
            offset = Le64(extra + at + 4 + skip);
            return true;
        }
        at += 4 + len;
    }
    return false;
}

// Local file header:
//   0  4  signature PK 3 4      26  2  name length n
//   6  2  flags                 28  2  extra length e
//  18  4  compressed size       30  n  name, then e extra, then the data
bool ZipDataStart(MemberFile& file, const TestedMember& m, unsigned char* block, std::size_t blockSize,
                  std::int64_t& start, MemberTest& result) {
    std::uint64_t local = static_cast<std::uint64_t>(m.HeaderPos);
    const bool central = m.Record == kRecordCentral;
    if (central && !ZipLocalOffset(file, m, block, blockSize, local)) {
        result = {.Result = TestResult::Damaged, .Reason = "its central record cannot be read"};
        return false;
    }
    if (!central && (m.Coding.Flags & kFlagDataDescriptor) != 0 && m.Coding.PackedSize == 0) {
        // A local header whose sizes follow the data, with no directory to give them.
        result = {.Result = TestResult::NotTested, .Reason = "its sizes follow its data, and no directory gives them"};
        return false;
    }
    unsigned char h[kLocalSize];
    // An offset no file reaches, its header and texts added, ends here.
    const auto localAt = [&](std::uint64_t at) {
        return at <= static_cast<std::uint64_t>(INT64_MAX / 2) &&
               ReadExactlyAt(file, static_cast<std::int64_t>(at), h, kLocalSize) && Le32(h) == 0x04034B50;
    };
    if (!localAt(local)) {
        // A self-extractor made by joining its program to a ZIP as it was:
        // the offsets count from the archive's start, as its peers allow.
        const std::uint64_t shifted = local + static_cast<std::uint64_t>(file.ArchiveStart);
        if (!central || file.ArchiveStart <= 0 || local > static_cast<std::uint64_t>(INT64_MAX / 2) ||
            !localAt(shifted)) {
            result = {.Result = TestResult::Damaged, .Reason = "no local header where its record points"};
            return false;
        }
        local = shifted;
    }
    start = static_cast<std::int64_t>(local + kLocalSize + Le16(h + 26) + Le16(h + 28));
    return true;
}

const MemberDataRow kZipData{
    .Type = kZipArchive,
    .Family = MethodFamily::Zip,
    .Crc = MemberCrc::Crc32,
    .Members = kRecordCentral,
    .Fallback = kRecordLocal,
    .FallbackDamage = "no central directory",
    .Refusal = ZipRefusal,
    .MethodName = ZipMethodName,
    .DataStart = ZipDataStart,
    .FromRecord = nullptr,
};

// ---- LZH, ARJ, ARC/PAK, ZOO: the record read again (member_coding.h) ----

using CodingOf = MemberFound (*)(const ArchiveEntry&, RecordHead, MemberCoding&, MemberPlace&);

template <CodingOf Coding>
bool PlacedFromRecord(MemberFile& file, const ArchiveEntry& e, unsigned char* block, std::size_t blockSize,
                      TestedMember& m) {
    // The record's first bytes, as many as the file holds.
    const std::size_t want = std::min(kMemberHeadBytes, blockSize);
    std::size_t got = 0;
    while (e.HeaderPos >= 0 && got < want) {
        const std::size_t n = ReadAt(file, e.HeaderPos + static_cast<std::int64_t>(got), block + got, want - got);
        if (n == 0) break;
        got += n;
    }
    MemberCoding coding = m.Coding;
    MemberPlace place;
    switch (Coding(e, RecordHead{block, got}, coding, place)) {
        case MemberFound::NoData: return false;
        case MemberFound::Unreadable:
            m.DataPos = -1;
            return true;
        case MemberFound::Data: break;
    }
    coding.Head = nullptr;
    coding.HeadSize = 0;
    m.Coding = coding;
    m.Crc = place.Crc;
    m.DataPos = place.DataStart;
    m.Refused = place.NotTested;
    return true;
}

const char* RecordRefusal(const TestedMember& m) { return m.Refused; }

bool PlacedDataStart(MemberFile&, const TestedMember& m, unsigned char*, std::size_t, std::int64_t& start,
                     MemberTest& result) {
    if (m.DataPos < 0) {
        result = {.Result = TestResult::Damaged, .Reason = "its record does not give its data's place"};
        return false;
    }
    start = m.DataPos;
    return true;
}

// The walker rows' types.
constexpr ArchiveType kArcArchive = 1;
constexpr ArchiveType kZooArchive = 3;
constexpr ArchiveType kLzhArchive = 4;
constexpr ArchiveType kDwcArchive = 5;
constexpr ArchiveType kArjArchive = 6;

constexpr MemberDataRow PlacedRow(ArchiveType type, MethodFamily family, MemberCrc crc, bool (*from)(
                                      MemberFile&, const ArchiveEntry&, unsigned char*, std::size_t, TestedMember&)) {
    return {.Type = type,
            .Family = family,
            .Crc = crc,
            .Members = kRecordMember,
            .Fallback = kRecordNone,
            .FallbackDamage = nullptr,
            .Refusal = RecordRefusal,
            .MethodName = nullptr,
            .DataStart = PlacedDataStart,
            .FromRecord = from};
}

const MemberDataRow kArcData = PlacedRow(kArcArchive, MethodFamily::Arc, MemberCrc::Crc16, PlacedFromRecord<ArcMemberCoding>);
const MemberDataRow kZooData = PlacedRow(kZooArchive, MethodFamily::Zoo, MemberCrc::Crc16, PlacedFromRecord<ZooMemberCoding>);
const MemberDataRow kLzhData = PlacedRow(kLzhArchive, MethodFamily::Lzh, MemberCrc::Crc16, PlacedFromRecord<LzhMemberCoding>);
const MemberDataRow kArjData = PlacedRow(kArjArchive, MethodFamily::Arj, MemberCrc::Crc32, PlacedFromRecord<ArjMemberCoding>);
const MemberDataRow kDwcData = PlacedRow(kDwcArchive, MethodFamily::Dwc, MemberCrc::Crc16, PlacedFromRecord<DwcMemberCoding>);

// The formats whose members the test reads.
const MemberDataRow* const kDataRows[] = {&kZipData, &kArcData, &kZooData, &kLzhData, &kArjData, &kDwcData};

// DWC's entries carry no position of their own: the walker reads them one
// after another, 34 bytes apart, from the directory's start, where the walk
// stands once it has found the directory.
constexpr std::int64_t kDwcEntryBytes = 34;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Work memory kept from one archive to the next; more, which a large
// dictionary took, goes back once its archive is done.
constexpr std::size_t kWorkKept = 16 * kMiB;

void AppendHex(std::string& out, std::uint32_t v, int digits) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
    out += buf;
}

void AppendNumber(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// Work memory of at least need bytes, aligned for any type: the workspace's,
// grown when a member needs more than any before it. False when it cannot be had.
bool HaveWork(TestWorkspace& ws, std::size_t need) {
    if (need <= ws.WorkSize) return true;
    const std::size_t units = (need + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    ws.Work.reset();
    ws.WorkSize = 0;
    ws.Work.reset(new (std::nothrow) std::max_align_t[units]);
    if (ws.Work == nullptr) return false;
    ws.WorkSize = units * sizeof(std::max_align_t);
    return true;
}

MemberTest NotTested(const char* reason, std::uint16_t method = 0) {
    return {.Result = TestResult::NotTested, .Reason = reason, .Method = method};
}

}  // namespace

const MemberDataRow* FindMemberDataRow(ArchiveType type) {
    for (const MemberDataRow* row : kDataRows)
        if (row->Type == type) return row;
    return nullptr;
}

const char* TestResultName(TestResult result) {
    switch (result) {
        case TestResult::Ok: return "ok";
        case TestResult::BadCrc: return "bad CRC";
        case TestResult::EndsEarly: return "data ends early";
        case TestResult::RunsPast: return "data runs past its size";
        case TestResult::Damaged: return "damaged data";
        case TestResult::NotTested: return "not tested";
    }
    return "not tested";
}

void TestDetailText(const MemberTest& test, std::string& out) {
    out.clear();
    switch (test.Result) {
        case TestResult::Ok:
        case TestResult::EndsEarly:
        case TestResult::RunsPast: return;
        case TestResult::BadCrc:
            out += "stored ";
            AppendHex(out, test.Stored, test.Crc16 ? 4 : 8);
            out += ", computed ";
            AppendHex(out, test.Computed, test.Crc16 ? 4 : 8);
            return;
        case TestResult::Damaged: out += test.Reason != nullptr ? test.Reason : "the decoder stopped"; return;
        case TestResult::NotTested:
            if (test.NeedMiB != 0) {
                out += "needs ";
                AppendNumber(out, test.NeedMiB);
                out += " MiB";
            } else if (test.Reason != nullptr) {
                out += test.Reason;
            } else {
                out += "method ";
                AppendNumber(out, test.Method);
            }
            return;
    }
}

void TestResultText(const MemberTest& test, std::string& out) {
    std::string detail;
    TestDetailText(test, detail);
    JoinTestText(TestResultName(test.Result), detail, out);
}

void JoinTestText(std::string_view result, std::string_view detail, std::string& out) {
    out = result;
    if (detail.empty()) return;
    if (result == TestResultName(TestResult::NotTested)) {
        out += ": ";
        out += detail;
    } else {
        out += " (";
        out += detail;
        out += ")";
    }
}

void TestMemberData(TestWorkspace& ws, const MemberDataRow& data, const DecoderRow* decoder, MemberFile& file,
                    std::int64_t start, TestedMember& m) {
    if (decoder == nullptr) {
        m.Test = NotTested(data.MethodName != nullptr ? data.MethodName(m.Coding.Method) : nullptr, m.Coding.Method);
        return;
    }
    if (ws.Block == nullptr) ws.Block.reset(new unsigned char[kMemberBlock]);
    file.Error = 0;
    PackedSource src{&file, start, m.Coding.PackedSize, ws.Block.get(), kMemberBlock};
    // A method whose own header names its memory is sized from it.
    ReadFirstBlock(src);
    MemberCoding coding = m.Coding;
    coding.Head = src.Waiting != 0 ? src.Block : nullptr;
    coding.HeadSize = src.Waiting;
    const std::size_t need = decoder->WorkSize(coding);
    if (need > ws.WorkBound) {
        m.Test = NotTested(nullptr, m.Coding.Method);
        m.Test.NeedMiB = (need + kMiB - 1) / kMiB;
        return;
    }
    if (!HaveWork(ws, need)) {
        m.Test = NotTested("not enough memory");
        return;
    }
    CheckSink sink{.Limit = m.Coding.OriginalSize, .Crc16 = data.Crc == MemberCrc::Crc16};
    CodecInput in{NextPacked, &src};
    CodecOutput out{TakeDecoded, &sink};
    const DecodeResult r = decoder->Decode(coding, in, out, ws.Work.get(), need);
    MemberTest& t = m.Test;
    t = MemberTest{};
    t.Decoded = sink.Size;
    t.Crc16 = sink.Crc16;
    if (file.Error != 0) {
        // The file failed under the member's data: its bytes are not to be had.
        t.Result = TestResult::Damaged;
        t.Reason = "the file cannot be read there";
        return;
    }
    switch (r.Outcome) {
        case DecodeOutcome::Refused: t.Result = TestResult::RunsPast; return;
        case DecodeOutcome::InputEnded: t.Result = TestResult::EndsEarly; return;
        case DecodeOutcome::Damaged:
            t.Result = TestResult::Damaged;
            t.Reason = r.Reason;
            return;
        case DecodeOutcome::Done: break;
    }
    if (sink.Size < m.Coding.OriginalSize) {
        t.Result = TestResult::EndsEarly;
        return;
    }
    t.Stored = sink.Crc16 ? (m.Crc & 0xFFFF) : m.Crc;
    t.Computed = sink.Crc16 ? sink.Crc16Value : sink.Crc32;
    t.Result = t.Stored == t.Computed ? TestResult::Ok : TestResult::BadCrc;
}

namespace {

// Tests the members of an open archive's file, the records chosen.
void TestMembers(TestWorkspace& ws, const MemberDataRow& data, MemberFile& file, ArchiveTest& out) {
    for (TestedMember& m : out.Members) {
        if (file.Fd < 0) {
            m.Test = {.Result = TestResult::Damaged, .Reason = "the file cannot be opened again"};
            continue;
        }
        if (const char* refusal = data.Refusal != nullptr ? data.Refusal(m) : nullptr; refusal != nullptr) {
            m.Test = NotTested(refusal);
            continue;
        }
        std::int64_t start = 0;
        file.Error = 0;
        if (!data.DataStart(file, m, ws.Block.get(), kMemberBlock, start, m.Test)) continue;
        TestMemberData(ws, data, FindDecoder(data.Family, m.Coding.Method), file, start, m);
    }
}

}  // namespace

void TestArchiveFile(TestWorkspace& ws, std::string_view hostPath, ArchiveTest& out) {
    out.Type = DetectArchiveType(ws.Walk, hostPath);
    out.Opened = false;
    out.Testable = false;
    out.Damage = nullptr;
    out.Records = 0;
    out.MemberCount = 0;
    out.Members.clear();
    out.Ok = out.Bad = out.NotTested = out.Decoded = 0;
    out.Failure = TakeByteFileFailure();
    if (out.Type == kTypeNone || out.Type == kTypeNoMemory) return;
    const std::int64_t start = DetectedArchiveStart(ws.Walk);
    if (!OpenArchive(ws.Walk, hostPath, out.Type)) {
        if (out.Failure.HostError == 0) out.Failure = TakeByteFileFailure();
        return;
    }
    out.Opened = true;
    const MemberDataRow* data = FindMemberDataRow(out.Type);
    out.Testable = data != nullptr;
    const RecordType members = data != nullptr ? data->Members : kRecordMember;
    const RecordType fallback = data != nullptr ? data->Fallback : kRecordNone;
    bool anyMembers = false;
    // The archive's file a second time, for its members' data (and, for a
    // format whose records are read again, for those).
    MemberFile file;
    if (data != nullptr) file.Fd = open(std::string(hostPath).c_str(), O_RDONLY | O_CLOEXEC);
    file.ArchiveStart = start;
    if (ws.Block == nullptr) ws.Block.reset(new unsigned char[kMemberBlock]);
    const ReaderWholeTexts& whole = WalkWholeTexts(ws.Walk);
    ArchiveEntry& e = ws.Entry;
    for (; ReadNextEntry(ws.Walk, e); ++out.Records) {
        if (e.Record != members && e.Record != fallback) continue;
        TestedMember& m = out.Members.emplace_back();
        m.Ordinal = out.Records;
        m.Record = e.Record;
        m.Coding = {.Family = data != nullptr ? data->Family : MethodFamily::Zip,
                    .Method = e.Method,
                    .Flags = e.Flags,
                    .OriginalSize = e.FullOriginalSize,
                    .PackedSize = e.FullPackedSize};
        m.Crc = e.Crc;
        if (out.Type == kDwcArchive)
            e.HeaderPos = WalkNextHeaderPos(ws.Walk) + kDwcEntryBytes * static_cast<std::int64_t>(out.Records);
        m.HeaderPos = e.HeaderPos;
        if (data != nullptr && data->FromRecord != nullptr && file.Fd >= 0 &&
            !data->FromRecord(file, e, ws.Block.get(), kMemberBlock, m)) {
            out.Members.pop_back();
            continue;
        }
        anyMembers = anyMembers || e.Record == members;
        if (ReaderSettings.KeepWholeTexts)
            m.Name = whole.Name;
        else
            m.Name.assign(e.Path.View()).append(e.Name.View());
    }
    CloseArchive(ws.Walk);
    if (out.Failure.HostError == 0) out.Failure = TakeByteFileFailure();
    // The records that stand for members, where the archive has them; an
    // archive of the others alone has lost what its peers would read first.
    if (anyMembers && fallback != kRecordNone)
        std::erase_if(out.Members, [&](const TestedMember& m) { return m.Record != members; });
    if (!anyMembers && !out.Members.empty() && data != nullptr) out.Damage = data->FallbackDamage;
    if (data != nullptr) {
        TestMembers(ws, *data, file, out);
        if (file.Fd >= 0) close(file.Fd);
    } else {
        for (TestedMember& m : out.Members) m.Test = NotTested("its format is not tested yet");
    }
    out.MemberCount = out.Members.size();
    for (const TestedMember& m : out.Members) {
        out.Decoded += m.Test.Decoded;
        if (m.Test.Result == TestResult::Ok)
            ++out.Ok;
        else if (m.Test.Result == TestResult::NotTested)
            ++out.NotTested;
        else
            ++out.Bad;
    }
    if (ws.WorkSize > kWorkKept) {
        ws.Work.reset();
        ws.WorkSize = 0;
    }
    if (!ws.KeepOk) std::erase_if(out.Members, [](const TestedMember& m) { return m.Test.Result == TestResult::Ok; });
}

std::string ArchiveTestText(std::uint64_t members, std::uint64_t bad, std::uint64_t notTested,
                            std::string_view damage, const char* refusal) {
    if (refusal != nullptr) return std::string("not tested: ") + refusal;
    std::string text;
    if (!damage.empty()) {
        text.append("damaged archive (").append(damage).append(")");
        if (bad == 0 && notTested == 0) return text;
        text += ", ";
    }
    if (bad == 0 && notTested == 0) return "ok";
    if (bad != 0) {
        AppendNumber(text, bad);
        text += " of ";
        AppendNumber(text, members);
        text += members == 1 ? " member bad" : " members bad";
        if (notTested != 0) {
            text += ", ";
            AppendNumber(text, notTested);
            text += " not tested";
        }
        return text;
    }
    AppendNumber(text, notTested);
    text += " of ";
    AppendNumber(text, members);
    text += members == 1 ? " member not tested" : " members not tested";
    return text;
}

std::string ArchiveTestText(const ArchiveTest& t) {
    std::string refusal;
    if (!t.Testable) {
        const WalkerRow* row = FindWalker(t.Type);
        refusal.assign(row != nullptr ? row->Name : "these").append(" archives");
        return ArchiveTestText(t.MemberCount, t.Bad, t.NotTested, {}, refusal.c_str());
    }
    return ArchiveTestText(t.MemberCount, t.Bad, t.NotTested, t.Damage != nullptr ? t.Damage : "");
}
