// The test of an archive's members: each member's packed bytes read from
// exactly their range in the file, decoded by its method's row into a sink
// that counts them, sums their CRC and refuses what passes the declared
// size, and the result compared with what the record declares. No member is
// written anywhere; a member's work memory is bounded whatever it declares.
//
// What the test knows of a format lies in one row per archive type (where a
// member's data lie, whose numbering its methods are in, which CRC it
// keeps); a format with no row has its members "not tested".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "codec/decoder_row.h"
#include "platform/byte_file.h"

enum class TestResult : std::uint8_t {
    Ok,
    BadCrc,      // decoded whole, to another CRC than the record's
    EndsEarly,   // the packed bytes or the decoded data ended before the declared size
    RunsPast,    // the data decode to more than the declared size
    Damaged,     // the decoder met what its method cannot hold
    NotTested,   // a method with no row, an encrypted member, one that needs too much memory
};

// One member's result. Texts are static.
struct MemberTest {
    TestResult Result = TestResult::Ok;
    std::uint32_t Stored = 0;    // bad CRC: the record's value, and the data's
    std::uint32_t Computed = 0;
    bool Crc16 = false;          // the values are CRC-16s
    const char* Reason = nullptr;  // damaged: the decoder's; not tested: why (a method's name, "encrypted")
    std::uint16_t Method = 0;    // not tested with no reason: the method's number
    std::uint64_t NeedMiB = 0;   // not tested for its memory: what it asks for
    std::uint64_t Decoded = 0;   // bytes the decoder yielded
};

// "ok", "bad CRC", "data ends early", "data runs past its size",
// "damaged data", "not tested".
const char* TestResultName(TestResult result);
// What goes with the result: the CRC values, the decoder's reason, the
// method or what stopped the test; empty for ok.
void TestDetailText(const MemberTest& test, std::string& out);
// The result as one line shows it: "bad CRC (stored 1A2B3C4D, computed
// 00FF00FF)", "damaged data (invalid distance)", "not tested: imploded".
void TestResultText(const MemberTest& test, std::string& out);
// The same of a result's name and detail as the catalogue keeps them.
void JoinTestText(std::string_view result, std::string_view detail, std::string& out);

// Which CRC a format keeps of its members' data.
enum class MemberCrc : std::uint8_t { Crc32, Crc16 };

// A member as the walk gave it, kept for its test.
struct TestedMember {
    std::uint64_t Ordinal = 0;  // its record's number in the walk, from 0
    RecordType Record = kRecordMember;
    MemberCoding Coding;
    std::uint32_t Crc = 0;
    std::int64_t HeaderPos = 0;
    // Where a format's record placed its data (DataPos, -1: it could not),
    // and why its data are not to be decoded, when its record says so.
    std::int64_t DataPos = -1;
    const char* Refused = nullptr;
    std::string Name;  // whole, as the lister shows it
    MemberTest Test;
};

// The bytes of one file, read a block at a time by position; each test opens
// the archive's file a second time for its members' data.
struct MemberFile {
    int Fd = -1;
    std::int64_t Size = 0;
    int Error = 0;  // the host error of the last read that failed
    // Where detection found the archive in the file (past a self-extractor's
    // program): the offsets of a ZIP joined to one with no adjustment count
    // from there.
    std::int64_t ArchiveStart = 0;
};

// What the test knows of one archive type.
struct MemberDataRow {
    ArchiveType Type;
    MethodFamily Family;
    MemberCrc Crc;
    // The records that stand for members, and the ones that do when the
    // archive holds none of those (ZIP: its central records; the local
    // headers of an archive cut before its directory), and what an archive
    // whose members only the fallback records stand for has lost.
    RecordType Members;
    RecordType Fallback;
    const char* FallbackDamage;
    // A reason not to decode the member at all ("encrypted"), or null.
    const char* (*Refusal)(const TestedMember& m);
    // The name of a method that has no decoder row, or null to name it by number.
    const char* (*MethodName)(std::uint16_t method);
    // Where the member's packed bytes begin; false with a damaged or
    // not-tested result in m.Test when they cannot be found. block is the
    // caller's scratch of blockSize bytes.
    bool (*DataStart)(MemberFile& file, const TestedMember& m, unsigned char* block, std::size_t blockSize,
                      std::int64_t& start, MemberTest& result);
    // For a format whose record, read again from the file, gives its
    // member's method and place (null for ZIP, whose records the walk gives
    // whole): fills m from the record at hand in the walk; false when the
    // record stands for no member's data (an archive header, a folder).
    bool (*FromRecord)(MemberFile& file, const ArchiveEntry& e, unsigned char* block, std::size_t blockSize,
                       TestedMember& m);
};

// The row of an archive type; null when its members cannot be tested yet.
const MemberDataRow* FindMemberDataRow(ArchiveType type);

// A bound on one member's work memory; a member whose method asks for more
// is "not tested: needs N MiB".
constexpr std::size_t kMemberWorkBound = std::size_t{256} << 20;
// The block that packed bytes are read in.
constexpr std::size_t kMemberBlock = std::size_t{256} << 10;

// What a thread keeps from member to member: its walk, its block and the
// largest work memory a member has needed so far. Made empty.
struct TestWorkspace {
    ArchiveWalk Walk;
    ArchiveEntry Entry;
    std::unique_ptr<unsigned char[]> Block;
    std::unique_ptr<std::max_align_t[]> Work;
    std::size_t WorkSize = 0;
    std::size_t WorkBound = kMemberWorkBound;
    // Keep the members found ok in the archive's test; without them an
    // archive in hand costs only its members that are not.
    bool KeepOk = true;
};

// One archive's test.
struct ArchiveTest {
    ArchiveType Type = kTypeNone;
    bool Opened = false;       // opened as an archive
    bool Testable = false;     // its type has a row
    // What the archive itself has lost ("no central directory"), which makes
    // it bad whatever its members' results; null when nothing.
    const char* Damage = nullptr;
    ByteFileFailure Failure;   // why it could not be opened or read
    std::uint64_t Records = 0; // records the walk yielded
    std::uint64_t MemberCount = 0;
    // The members in the walk's order: all of them, or, unless the workspace
    // keeps those ok, the others.
    std::vector<TestedMember> Members;
    std::uint64_t Ok = 0;
    std::uint64_t Bad = 0;
    std::uint64_t NotTested = 0;
    std::uint64_t Decoded = 0;  // bytes decoded over all members
};

// Detects, opens and walks the file at hostPath with the reader's settings,
// and tests each member. Any thread, each with its own workspace.
void TestArchiveFile(TestWorkspace& ws, std::string_view hostPath, ArchiveTest& out);

// Tests one member whose packed bytes begin at start in file: the row's
// decoder (null: not tested for its method) with its work memory from ws.
void TestMemberData(TestWorkspace& ws, const MemberDataRow& data, const DecoderRow* decoder, MemberFile& file,
                    std::int64_t start, TestedMember& m);

// An archive's line: "ok", "N of M members bad", "K of M members not
// tested", or both, after "damaged archive (DAMAGE)" when it has lost
// something of its own; refusal (a format with no row) says why none was
// tested.
std::string ArchiveTestText(std::uint64_t members, std::uint64_t bad, std::uint64_t notTested,
                            std::string_view damage = {}, const char* refusal = nullptr);
// The same of a test just made.
std::string ArchiveTestText(const ArchiveTest& t);
