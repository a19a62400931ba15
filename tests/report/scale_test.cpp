// A collection of 20,000 small archives of every format, some of them
// damaged, in directories of 1,000: a run over all of it needs no more memory
// than a run over a tenth of it, and holds no file handle from one archive to
// the next (it runs with 32 descriptors).
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FilesBelow;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;

constexpr int kPerDirectory = 1000;
constexpr int kDirectories = 20;
constexpr std::uint32_t kDosStamp = 0x1CB16000;

std::string MemberName(int i) { return "F" + std::to_string(i) + ".TXT"; }

// One deflated member: the walker reads its local header, central record and
// end record; the run counts the central record.
std::string ZipArchive(int i, std::uint32_t packed, std::uint32_t original) {
    const std::string name = MemberName(i);
    const std::string local = ZipLocal({.name = name, .method = 8, .packed = packed, .original = original,
                                        .data = std::string(packed, 'z'), .crc = 0, .dateTime = kDosStamp});
    const std::string central = ZipCentral({.name = name, .method = 8, .packed = packed, .original = original,
                                            .internal = 0, .crc = 0, .dateTime = kDosStamp, .localAt = 0,
                                            .madeBy = 20});
    return local + central + ZipEnd({.dirSize = central.size(), .dirOffset = local.size()});
}

std::string ArcArchive(int i) {
    Bytes b;
    std::string name = MemberName(i);
    name.resize(13, '\0');
    b.U8(0x1A).U8(8).Raw(name).U32(7).U16(0x1CB1).U16(0x6000).U16(0).U32(20).Fill(7, 'a');
    b.U8(0x1A).U8(0);
    return b.data;
}

std::string LzhArchive(int i) {
    const std::string name = MemberName(i);
    Bytes b;
    b.U8(static_cast<unsigned>(22 + name.size())).U8(0).Raw("-lh5-").U32(9).U32(30).U32(kDosStamp).U8(0x20).U8(0);
    b.U8(static_cast<unsigned>(name.size())).Raw(name).U16(0).Fill(9, 'l').U8(0);
    return b.data;
}

std::string ZooArchive(int i) {
    std::string name = MemberName(i);
    name.resize(13, '\0');
    Bytes b;
    b.Raw("ZOO 2.10 Archive.\x1a").U16(0).U32(0xFDC4A7DC).U32(34).Fill(6);
    for (std::uint32_t next : {90u, 0u}) {
        b.U32(0xFDC4A7DC).U8(1).U8(2).U32(next).U32(0).U16(0x1CB1).U16(0x6000).U16(0).U32(40).U32(11);
        b.Fill(2).U8(0).U8(0).U32(0).U16(0).Raw(name).U16(0).Fill(3);
    }
    return b.data;
}

struct Collection {
    std::vector<std::string> Directories;
    std::vector<std::string> ExpectedLines;  // the summary line of each directory
};

// Six in ten archives are ZIP, the rest ARC, LZH, ZOO and damaged files.
Collection MakeCollection(const ScratchDir& d) {
    Collection c;
    for (int dir = 0; dir < kDirectories; ++dir) {
        const std::string dirName = "D" + std::to_string(dir);
        MakeDirs(d.File(dirName));
        long long original = 0, packed = 0;
        for (int k = 0; k < kPerDirectory; ++k) {
            const int i = dir * kPerDirectory + k;
            const auto p = static_cast<std::uint32_t>(1 + i % 97);
            std::string bytes;
            switch (i % 10) {
                case 6: bytes = ArcArchive(i); break;
                case 7: bytes = LzhArchive(i); break;
                case 8: bytes = ZooArchive(i); break;
                case 9: bytes = i % 20 == 9 ? ZipArchive(i, p, 3 * p).substr(0, 40) : std::string(64, '\xFE'); break;
                default:
                    bytes = ZipArchive(i, p, 3 * p);
                    packed += p;
                    original += 3 * p;
            }
            WriteFile(d.File(dirName + "/A" + std::to_string(i) + ".ZIP"), bytes);
        }
        c.Directories.push_back(dirName + "/");
        c.ExpectedLines.push_back(std::to_string(kPerDirectory) + " Files in: " + dirName + "/  ," +
                                  std::to_string(original) + "," + std::to_string(packed) + "\r\n");
    }
    return c;
}

// A run over the first n directories with at most 32 open descriptors.
RunResult RunOver(const ScratchDir& d, const Collection& c, int n, std::string& expected) {
    std::string list;
    expected.clear();
    for (int i = 0; i < n; ++i) {
        list += c.Directories[static_cast<std::size_t>(i)] + "\r\n";
        expected += c.ExpectedLines[static_cast<std::size_t>(i)];
    }
    WriteFile(d.File("paths.lst"), list);
    return RunCommand({"/bin/sh", "-c", "ulimit -n 32 && exec \"$0\" paths.lst REPORT.TXT", TalvornBinary()},
                      d.Path());
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

TEST(Scale, TwentyThousandArchivesInFlatMemoryAndFewHandles) {
    ScratchDir d;
    const Collection c = MakeCollection(d);
    std::string expected;

    const RunResult tenth = RunOver(d, c, kDirectories / 10, expected);
    ASSERT_EQ(tenth.exitCode, 0) << tenth.err;
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), expected);

    const RunResult all = RunOver(d, c, kDirectories, expected);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), expected);

    std::printf("peak resident set: %ld KiB over %d archives, %ld KiB over %d\n", tenth.maxRssKb,
                kDirectories / 10 * kPerDirectory, all.maxRssKb, kDirectories * kPerDirectory);
    // A run keeps one directory's listing at a time and nothing per archive;
    // the sanitizer's quarantine holds freed memory back, so it is not asked.
    if (!testsupport::kSanitized) {
        EXPECT_LE(all.maxRssKb, tenth.maxRssKb + 1024);
    }
}

TEST(Scale, TheReaderGivesBackEveryHandle) {
    ScratchDir d;
    MakeCollection(d);
    StartArchiveReader();
    const int descriptors = OpenDescriptors();
    int archives = 0;
    ArchiveEntry e;
    for (const std::string& f : FilesBelow(d.Path())) {
        const ArchiveType type = DetectArchiveType(gWalk, Text(f));
        ASSERT_EQ(OpenByteFileCount(), 0) << f;
        if (type == kTypeNone) continue;
        ASSERT_TRUE(OpenArchive(gWalk, Text(f), type)) << f;
        ++archives;
        for (int guard = 0; guard < 10 && ReadNextEntry(gWalk, e); ++guard) {
        }
        CloseArchive(gWalk);
        ASSERT_EQ(OpenByteFileCount(), 0) << f;
    }
    // All but the garbage files, which are one in twenty.
    EXPECT_EQ(archives, kDirectories * kPerDirectory * 19 / 20);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
