// A listed directory is searched, or its failure is said. A line is looked
// up as the path list spells it before its parent is listed, so a line in
// the directory's own case is found under a parent that may be entered but
// not listed (mode 0711), as an ordinary user meets it; the same line in
// upper case needs that listing, and gets a note and the exit code of a run
// that left a directory out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

TEST(DirectorySearch, UnderAParentThatCannotBeListed) {
    if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes do not bind a program run here";
    ScratchDir d;
    MakeDirs(d.File("t1/area/files"));
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) WriteFile(d.File("t1/area/files/") + name, zip);
    // Searchable, not listable, for the user the program runs as: a parent
    // of someone else's at 0711, or, where files cannot be given away, one's
    // own without the read bit.
    const bool givenAway = geteuid() == 0 && chown(d.File("t1").c_str(), 65534, 65534) == 0;
    ASSERT_EQ(chmod(d.File("t1").c_str(), givenAway ? 0711 : 0311), 0);
    WriteFile(d.File("own.lst"), "t1/area/files/\r\n");
    WriteFile(d.File("upper.lst"), "T1/AREA/FILES/\r\n");

    RunResult r = testsupport::RunUnprivileged({TalvornBinary(), "own.lst", "R.TXT"}, d.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "4 Files in: T1/AREA/FILES/  ,7440,2968\r\n");

    r = testsupport::RunUnprivileged({TalvornBinary(), "upper.lst", "R.TXT"}, d.Path());
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_EQ(r.err, "talvorn: cannot search line 1 of upper.lst, \"T1/AREA/FILES/\" (permission denied)\n");
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "0 Files in: T1/AREA/FILES/  ,0,0\r\n");
    chmod(d.File("t1").c_str(), 0755);
}

}  // namespace
