// A collection as a careless or hostile host may present it: names that
// match *.zip but are a directory, a FIFO, a link to a device or to itself, a
// sparse file of 5 GiB whose headers claim 4 GiB members, empty and one-byte
// files, chains that loop, lengths that point backwards, a name longer than
// the screen. The run finishes, exit code 0, one summary line per path-list
// line, and counts only what is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::Bytes;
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

// A local header claiming almost 4 GiB of data, an end record 5 GiB on.
void WriteSparseZip(const std::string& path) {
    WriteFile(path, ZipLocal({.name = "X", .packed = 0xFFFFFFF0, .original = 0xFFFFFFF0, .crc = 0, .dateTime = 0}));
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string end = ZipEnd({.entriesHere = 0, .entries = 0});
    ASSERT_EQ(pwrite(fd, end.data(), end.size(), 5LL << 30), static_cast<ssize_t>(end.size()));
    close(fd);
}

std::string ZooLoopingToItself() {
    Bytes b;
    b.Raw("ZOO 2.10 Archive.\x1a").U16(0).U32(0xFDC4A7DC).U32(34).Fill(6);
    b.U32(0xFDC4A7DC).U8(1).U8(2).U32(34).Fill(46);
    return b.data;
}

// One deflated member of 7 bytes packed, 21 original.
std::string GoodZip() {
    const std::string local =
        ZipLocal({.method = 8, .packed = 7, .original = 21, .data = std::string(7, 'z'), .crc = 0, .dateTime = 0});
    const std::string central = ZipCentral({.method = 8, .packed = 7, .original = 21, .external = 0, .internal = 0,
                                            .crc = 0, .dateTime = 0, .localAt = 0, .madeBy = 20});
    return local + central + ZipEnd({.dirSize = central.size(), .dirOffset = local.size()});
}

TEST(HostileTree, TheRunFinishesWithOneLinePerPathListLine) {
    ScratchDir d;
    for (const char* dir : {"odd", "damaged", "good"}) MakeDirs(d.File(dir));
    MakeDirs(d.File("odd/DIR.ZIP"));
    ASSERT_EQ(mkfifo(d.File("odd/FIFO.ZIP").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", d.File("odd/ZERO.ZIP").c_str()), 0);
    ASSERT_EQ(symlink("LOOP.ZIP", d.File("odd/LOOP.ZIP").c_str()), 0);
    WriteFile(d.File("odd/EMPTY.ZIP"), "");
    WriteFile(d.File("odd/ONE.ZIP"), "P");
    WriteSparseZip(d.File("odd/SPARSE.ZIP"));

    WriteFile(d.File("damaged/LOOP.ZIP"), ZooLoopingToItself());
    WriteFile(d.File("damaged/ARC.ZIP"), std::string("\x1a\x00", 2));
    Bytes lzh;
    lzh.U8(40).U8(0).Raw("-lh5-").Fill(14).U8(255).Fill(300, 'N');
    WriteFile(d.File("damaged/LZH.ZIP"), lzh.data);
    Bytes back;
    back.Raw("MZ").Fill(400).Raw(ZipLocal({.name = "", .packed = 0xFFFFFFFF, .crc = 0, .dateTime = 0}));
    back.Fill(200);
    WriteFile(d.File("damaged/SFX.ZIP"), back.data);
    const std::string comment = ZipEnd({.entriesHere = 0, .entries = 0, .commentLength = 65535});
    WriteFile(d.File("damaged/" + std::string(200, 'L') + ".zip"), comment);

    WriteFile(d.File("good/GOOD.ZIP"), GoodZip());
    WriteFile(d.File("paths.lst"), "odd/\r\ndamaged/\r\nnowhere/\r\n\r\ngood/\r\n");

    const RunResult r = RunCommand({TalvornBinary(), "paths.lst", "REPORT.TXT"}, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Directories, FIFOs, device links and dangling links are no archives.
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")),
              "3 Files in: ODD/  ,0,0\r\n"
              "5 Files in: DAMAGED/  ,0,0\r\n"
              "0 Files in: NOWHERE/  ,0,0\r\n"
              "0 Files in:   ,0,0\r\n"
              "1 Files in: GOOD/  ,21,7\r\n");
}

}  // namespace
