#include "archive/detect.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/byte_file.h"
#include "platform/memory.h"
#include "tests/support/test_support.h"
#include "archive/walk_context.h"
#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/zip_walker.h"
#include "archive/zoo_walker.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

class Detect : public testing::Test {
protected:
    void SetUp() override { StartArchiveReader(); }
    void TearDown() override {
        ReaderSettings.ScanExecutables = false;
        SetFreeMemoryLimitForTests(0);
        EXPECT_EQ(OpenByteFileCount(), 0) << "detection left a file open";
    }
    // Writes bytes under a name in the scratch directory and detects it.
    ArchiveType DetectBytes(const std::string& name, const std::string& bytes) {
        WriteFile(dir.File(name), bytes);
        return DetectArchiveType(gWalk, Text(dir.File(name)));
    }
    ScratchDir dir;
};

// An embedded ARC entry header: marker, method, name, sizes.
std::string ArcHeader(const std::string& name, std::uint32_t packed, std::uint32_t original) {
    Bytes b;
    b.U8(0x1A).U8(8).Raw(name).Fill(13 - name.size()).U32(packed).U16(0).U16(0).U16(0).U32(original);
    return b.data;
}

// An embedded LZH level-0 header with a name, and its byte sum (off by
// sumSkew) in byte 1.
std::string LzhHeader(const std::string& method, const std::string& name, std::uint32_t packed,
                      std::uint32_t original, unsigned sumSkew = 0) {
    Bytes b;
    b.U8(static_cast<unsigned>(22 + name.size())).U8(0).Raw(method).U32(packed).U32(original)
        .U32(0).U8(0x20).U8(0).U8(static_cast<unsigned>(name.size())).Raw(name).U16(0x1234);
    unsigned sum = sumSkew;
    for (std::size_t i = 2; i < b.data.size(); ++i) sum += static_cast<unsigned char>(b.data[i]);
    b.data[1] = static_cast<char>(sum & 0xFF);
    return b.data;
}

TEST_F(Detect, RealArchivesBySignature) {
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample.zip"))), kTypeZip);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 0);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample.arc"))), kTypeArc);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample.lzh"))), kTypeLzh);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample-lh0.lzh"))), kTypeLzh);
}

TEST_F(Detect, ByteBuiltSignatures) {
    Bytes zoo;
    zoo.Raw("ZOO 2.10 Archive.\x1A").Fill(2).U32(0xFDC4A7DC).U32(34).Fill(30);
    EXPECT_EQ(DetectBytes("a.zoo", zoo.data), kTypeZoo);
    for (const char* method : {"-lh0-", "-lh5-", "-lz4-", "-lz5-", "-lzs-"})
        EXPECT_EQ(DetectBytes("m.lzh", LzhHeader(method, "A.TXT", 1, 1) + std::string(10, 'x')), kTypeLzh)
            << method;
    // A level-0 header of 26 bytes (a 4-character name) starts with 0x1A:
    // its method text makes it LZH, though the ARC test would pass; an ARC
    // member name may begin with '-' and still be ARC.
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("lzh/jlha-utils-0.1.6/folders-level0.lzh"))), kTypeLzh);
    std::string four = LzhHeader("-lh5-", "ABCD", 1, 1) + std::string(10, 'x');
    four[0] = 0x1A;  // header length 26
    four[1] = 0x77;  // its checksum
    EXPECT_EQ(DetectBytes("four.zip", four), kTypeLzh);
    EXPECT_EQ(DetectBytes("dash.arc", ArcHeader("-lh5.TXT", 1, 1) + "x"), kTypeArc);
    // ZIP is tested before ZOO.
    Bytes both;
    both.U32(0x04034B50).Fill(16).U32(0xFDC4A7DC).Fill(10);
    EXPECT_EQ(DetectBytes("both.zip", both.data), kTypeZip);
}

TEST_F(Detect, ShortAndNearMissFiles) {
    EXPECT_EQ(DetectBytes("empty.zip", ""), kTypeNone);
    EXPECT_EQ(DetectBytes("pk.zip", "PK\x03"), kTypeNone);
    // ARC needs 29 bytes read: a 28-byte file is not ARC.
    EXPECT_EQ(DetectBytes("arc28.zip", "\x1A\x08" + std::string(26, 'A')), kTypeNone);
    EXPECT_EQ(DetectBytes("arc29.zip", "\x1A\x08" + std::string(27, 'A')), kTypeArc);
    EXPECT_EQ(DetectBytes("arc0.zip", std::string("\x1A\x00", 2) + std::string(40, 'A')), kTypeNone);
    // A ZOO tag that the read did not reach does not match.
    EXPECT_EQ(DetectBytes("zoo.zip", std::string(20, 'Z') + "\xDC\xA7\xC4"), kTypeNone);
    EXPECT_EQ(DetectBytes("missing.zip", ""), kTypeNone);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(dir.File("not-there.zip"))), kTypeNone);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(dir.Path())), kTypeNone);
}

struct ExtensionCase {
    const char* name;     // below the scratch directory; "\\" or "/" between directories
    const char* fixture;  // its content, or nullptr for no file at all
    ArchiveType type;
};

std::ostream& operator<<(std::ostream& os, const ExtensionCase& c) {
    return os << c.name << (c.fixture ? " holding " : " (no file)") << (c.fixture ? c.fixture : "");
}

// The extension follows the last dot of the name part: a name ending in .DWC
// is DWC unseen, one ending in .EXE or .COM an executable that is not
// searched, and every other name is tested by its content.
constexpr ExtensionCase kExtensionCases[] = {
    {"X.DWC", nullptr, kTypeDwc},
    {"x.dwc", nullptr, kTypeDwc},
    {"A.B.DWC", nullptr, kTypeDwc},
    {"archive.zip.dwc", nullptr, kTypeDwc},
    {"A.DWCX", nullptr, kTypeDwc},  // at most 4 characters with the dot
    {"A.DWC.BAK", "detect/sample.zip", kTypeZip},
    {"A.DWC.BAK", nullptr, kTypeNone},
    {"notes.dwc.zip", "detect/sample.zip", kTypeZip},
    {"setup.exe.zip", "detect/sample.zip", kTypeZip},
    {"site.com.zip", "detect/sample.zip", kTypeZip},
    {"Pkg.Common.zip", "detect/sample.zip", kTypeZip},
    {"old.arc.zip", "detect/sample.lzh", kTypeLzh},
    {"sub.dwc/inner.zip", "detect/sample.zip", kTypeZip},
    {"sub.dwc\\inner", "detect/sample.zip", kTypeZip},
    {"setup.exe", "detect/selfext.exe", kTypeNone},
    {"SETUP.ZIP.COM", "detect/sample.zip", kTypeNone},
};

class DetectByName : public Detect, public testing::WithParamInterface<ExtensionCase> {};

TEST_P(DetectByName, ExtensionFromTheLastDotOfTheNamePart) {
    const ExtensionCase& c = GetParam();
    std::string onHost = c.name;
    for (char& ch : onHost)
        if (ch == '\\') ch = '/';
    if (c.fixture != nullptr) {
        const std::size_t slash = onHost.rfind('/');
        if (slash != std::string::npos) testsupport::MakeDirs(dir.File(onHost.substr(0, slash)));
        WriteFile(dir.File(onHost), testsupport::ReadFile(FixturePath(c.fixture)));
    }
    EXPECT_EQ(DetectArchiveType(gWalk, Text(dir.Path() + "/" + c.name)), c.type);
}

INSTANTIATE_TEST_SUITE_P(Table, DetectByName, testing::ValuesIn(kExtensionCases));

TEST_F(Detect, MemoryShortageGives255ForEveryName) {
    SetFreeMemoryLimitForTests(19999);
    ContextOf(gWalk).StartPos = 77;
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample.zip"))), kTypeNoMemory);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 0);
    EXPECT_EQ(DetectArchiveType(gWalk, Text("X.DWC")), kTypeNoMemory);
    SetFreeMemoryLimitForTests(20000);
    EXPECT_EQ(DetectArchiveType(gWalk, Text("X.DWC")), kTypeDwc);
}

TEST_F(Detect, BufferProvidedSkipsTheMemoryTest) {
    static unsigned char buffer[kWorkBufferSize];
    ReaderSettings.BufferProvided = true;
    ContextOf(gWalk).WorkBuffer = buffer;
    SetFreeMemoryLimitForTests(100);
    EXPECT_EQ(DetectArchiveType(gWalk, Text(FixturePath("detect/sample.zip"))), kTypeZip);
    EXPECT_EQ(buffer[0], 0x50);
    ReaderSettings.BufferProvided = false;
    ContextOf(gWalk).WorkBuffer = nullptr;
}

TEST_F(Detect, SelfExtractorNeedsScanExecutables) {
    const Text exe(FixturePath("detect/selfext.exe"));
    EXPECT_EQ(DetectArchiveType(gWalk, exe), kTypeNone);
    ReaderSettings.ScanExecutables = true;
    EXPECT_EQ(DetectArchiveType(gWalk, exe), kTypeZip);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 3000);
}

TEST_F(Detect, EmbeddedSearchBounds) {
    ReaderSettings.ScanExecutables = true;
    const std::string zip = Bytes().U32(0x04034B50).data;
    // The whole file is searched, a buffer at a time, each read overlapping
    // the last by 4096 bytes (the second read starts at 15905): a header at
    // any position is found, and near the file's end it needs 100 bytes
    // from its start.
    for (const std::size_t at : {19900u, 19901u, 15903u, 15904u, 15905u, 31809u, 31810u, 250000u}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(DetectBytes("late.exe", std::string(at, 'M') + zip + std::string(5000, 'M')), kTypeZip);
        EXPECT_EQ(ContextOf(gWalk).StartPos, static_cast<std::int64_t>(at));
        EXPECT_EQ(DetectBytes("late.bin", std::string(at, 'M') + zip + std::string(96, 'M')), kTypeZip);
    }
    EXPECT_EQ(DetectBytes("tail.exe", std::string(300, 'M') + zip + std::string(96, 'M')), kTypeZip);
    EXPECT_EQ(DetectBytes("tail2.exe", std::string(300, 'M') + zip + std::string(95, 'M')), kTypeNone);
    EXPECT_EQ(DetectBytes("tail3.exe", std::string(30000, 'M') + zip + std::string(95, 'M')), kTypeNone);
    // Another extension without a signature is searched as far.
    EXPECT_EQ(DetectBytes("x.zip", std::string(900, 'M') + zip + std::string(200, 'M')), kTypeZip);
    EXPECT_EQ(DetectBytes("y.zip", std::string(60000, 'M') + zip + std::string(200, 'M')), kTypeZip);
    // Fewer than 200 bytes read: no search.
    EXPECT_EQ(DetectBytes("short.exe", std::string(10, 'M') + zip + std::string(185, 'M')), kTypeNone);
    EXPECT_EQ(DetectBytes("short2.exe", std::string(10, 'M') + zip + std::string(186, 'M')), kTypeZip);
    ReaderSettings.ScanExecutables = false;
    EXPECT_EQ(DetectBytes("off.zip", std::string(10, 'M') + zip + std::string(500, 'M')), kTypeNone);
}

// An LZH level-2 member whose header holds a comment of about 60,000 bytes
// (no data): a header far longer than a basic ARJ one, whole only when the
// search has it at hand whole.
std::string LongLzhHeader() {
    Bytes ext;
    ext.U8(0x01).Raw("LONG.TXT").U16(3 + 60000);  // its name, then the next header's size
    ext.U8(0x3F).Fill(60000, 'c').U16(0);          // the comment, then the end of the headers
    Bytes b;
    const std::size_t total = 26 + ext.Size();
    b.U16(static_cast<unsigned>(total)).Raw("-lh0-").U32(0).U32(0).U32(0).U8(0x20).U8(2).U16(0).U8('M')
        .U16(3 + 8).Raw(ext.data);
    return b.data;
}

struct WindowCase {
    const char* what;
    const char* fixture;  // the archive placed in the file; null: LongLzhHeader
    ArchiveType type;
    std::size_t at;  // where it starts, behind bytes that hold no header
};

std::ostream& operator<<(std::ostream& os, const WindowCase& c) { return os << c.what << " at " << c.at; }

// The lister's type codes of the formats whose walkers have no header here.
constexpr ArchiveType kTypeArj = 6;
constexpr ArchiveType kTypeRar = 7;
constexpr const char* kArj = "arj/arj-3.10/comments.arj";
constexpr const char* kLzh = "lzh/jlha-utils-0.1.6/level2.lzh";
constexpr const char* kRar4 = "rar/rarfile/rar3-readonly-win.rar";
constexpr const char* kRar5 = "rar/rarfile/rar5-times.rar";

// The search inside a file asks for its window as detection asks for its
// buffer: refused, it is the same 255, never the end of the program.
TEST_F(Detect, MemoryShortageForTheSearchInsideGives255) {
    const Text sfx = Text(FixturePath("sfx/arj-3.10/arj-je.exe"));
    ArchiveWalk walk;
    SetFreeMemoryLimitForTests(kScanWindow - 1);
    EXPECT_EQ(DetectArchiveTypeScanning(walk, sfx.View(), true), kTypeNoMemory);
    SetFreeMemoryLimitForTests(0);
    EXPECT_EQ(DetectArchiveTypeScanning(walk, sfx.View(), true), kTypeArj);
}

// The search's reads never show: a header is found wherever it lies, its
// bytes in one read or two (the first read ends at kScanWindow), in the
// first window or far past it.
constexpr WindowCase kWindowCases[] = {
    {"a long LZH header", nullptr, kTypeLzh, 1000},
    {"a long LZH header, the last position the first window tries", nullptr, kTypeLzh, kScanRead - 1},
    {"a long LZH header, the first the second tries", nullptr, kTypeLzh, kScanRead},
    {"a long LZH header across the first read's end", nullptr, kTypeLzh, kScanWindow - 30000},
    {"a long LZH header in the fourth window", nullptr, kTypeLzh, 3 * kScanRead + 12345},
    {"an ARJ main header across the first read's end", kArj, kTypeArj, kScanWindow - 20},
    {"an ARJ archive in the fourth window", kArj, kTypeArj, 3 * kScanRead + 7},
    {"an LZH archive across the first read's end", kLzh, kTypeLzh, kScanWindow - 10},
    {"a RAR 4 marker and main header across the first read's end", kRar4, kTypeRar, kScanWindow - 5},
    {"a RAR 5 marker and main header across the first read's end", kRar5, kTypeRar, kScanWindow - 9},
    {"a RAR 5 archive in the fourth window", kRar5, kTypeRar, 3 * kScanRead + 1},
};

class DetectThroughTheWindow : public Detect, public testing::WithParamInterface<WindowCase> {};

TEST_P(DetectThroughTheWindow, FindsAHeaderWhereverItLies) {
    const WindowCase& c = GetParam();
    ReaderSettings.ScanExecutables = true;
    const std::string archive = c.fixture != nullptr ? ReadFile(FixturePath(c.fixture)) : LongLzhHeader();
    // Data after the archive too, or the archive at the file's end.
    for (const std::size_t after : {std::size_t{70000}, std::size_t{0}}) {
        SCOPED_TRACE(after);
        EXPECT_EQ(DetectBytes("big.exe", std::string(c.at, 'M') + archive + std::string(after, 'M')), c.type);
        EXPECT_EQ(ContextOf(gWalk).StartPos, static_cast<std::int64_t>(c.at));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DetectThroughTheWindow, testing::ValuesIn(kWindowCases));

// A header cut by the file's end is no header; a long one whole in the file,
// found at the last position a whole one can start.
TEST_F(Detect, LongHeaderCutByTheFilesEnd) {
    ReaderSettings.ScanExecutables = true;
    const std::string lzh = LongLzhHeader();
    const std::string pad(kScanRead + 100, 'M');
    EXPECT_EQ(DetectBytes("whole.exe", pad + lzh), kTypeLzh);
    EXPECT_EQ(DetectBytes("cut.exe", pad + lzh.substr(0, lzh.size() - 1)), kTypeNone);
}

TEST_F(Detect, EmbeddedArcAndLzhChecks) {
    ReaderSettings.ScanExecutables = true;
    const std::string pad(400, 'M');
    EXPECT_EQ(DetectBytes("a.exe", "MZ" + ArcHeader("GAME.EXE", 10, 20) + pad), kTypeArc);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 2);
    EXPECT_EQ(DetectBytes("b.exe", "MZ" + ArcHeader("game.exe", 10, 20) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("c.exe", "MZ" + ArcHeader("GAME.EXE", 5000, 6000) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("d.exe", "MZ" + ArcHeader("GAME.EXE", 10, 9) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("e.exe", "MZ" + ArcHeader("", 10, 20) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("f.exe", "MZ" + ArcHeader("DIR\\OK.TXT", 10, 20) + pad), kTypeArc);
    EXPECT_EQ(DetectBytes("g.exe", "MZZZ" + LzhHeader("-lh5-", "DEMO.TXT", 10, 30) + pad), kTypeLzh);
    EXPECT_EQ(ContextOf(gWalk).StartPos, 4);
    // Its header's byte sum tells it, whatever its first name: lower case,
    // longer than a DOS name, a blank; not an empty one.
    EXPECT_EQ(DetectBytes("h.exe", "MZ" + LzhHeader("-lh5-", "FOURTEEN.CHARS", 10, 30) + pad), kTypeLzh);
    EXPECT_EQ(DetectBytes("i.exe", "MZ" + LzhHeader("-lh5-", "a read-me file.txt", 10, 30) + pad), kTypeLzh);
    EXPECT_EQ(DetectBytes("i2.exe", "MZ" + LzhHeader("-lh5-", "DEMO.TXT", 10, 30, 1) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("i3.exe", "MZ" + LzhHeader("-lh5-", "", 10, 30) + pad), kTypeNone);
    EXPECT_EQ(DetectBytes("i4.exe", "MZ" + LzhHeader("-lh5-", "DEMO.TXT", 5000, 6000) + pad), kTypeNone);
    // The lower position wins; at the same position ARC is tested first.
    const std::string zip = Bytes().U32(0x04034B50).data;
    EXPECT_EQ(DetectBytes("j.exe", "M" + zip + ArcHeader("GAME.EXE", 10, 20) + pad), kTypeZip);
    EXPECT_EQ(DetectBytes("k.exe", "MZ" + ArcHeader("GAME.EXE", 10, 20) + zip + pad), kTypeArc);
}

}  // namespace
