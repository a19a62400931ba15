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

namespace {

using testsupport::Bytes;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

// A local header claiming almost 4 GiB of data, an end record 5 GiB on.
void WriteSparseZip(const std::string& path) {
    Bytes b;
    b.Raw("PK\3\4").U16(20).U16(0).U16(0).U32(0).U32(0).U32(0xFFFFFFF0).U32(0xFFFFFFF0).U16(1).U16(0).Raw("X");
    WriteFile(path, b.data);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    Bytes end;
    end.Raw("PK\5\6").Fill(18);
    ASSERT_EQ(pwrite(fd, end.data.data(), end.Size(), 5LL << 30), static_cast<ssize_t>(end.Size()));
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
    Bytes b;
    b.Raw("PK\3\4").U16(20).U16(0).U16(8).U32(0).U32(0).U32(7).U32(21).U16(5).U16(0).Raw("A.TXT").Fill(7, 'z');
    b.Raw("PK\1\2").U16(20).U16(20).U16(0).U16(8).U32(0).U32(0).U32(7).U32(21).U16(5).U16(0).U16(0);
    b.U16(0).U16(0).U32(0).U32(0).Raw("A.TXT");
    b.Raw("PK\5\6").U16(0).U16(0).U16(1).U16(1).U32(51).U32(42).U16(0);
    return b.data;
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
    back.Raw("MZ").Fill(400).Raw("PK\3\4").U16(20).U16(0).U16(0).U32(0).U32(0).U32(0xFFFFFFFF).U32(0).U16(0).U16(0);
    back.Fill(200);
    WriteFile(d.File("damaged/SFX.ZIP"), back.data);
    Bytes comment;
    comment.Raw("PK\5\6").Fill(16).U16(65535);
    WriteFile(d.File("damaged/" + std::string(200, 'L') + ".zip"), comment.data);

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
