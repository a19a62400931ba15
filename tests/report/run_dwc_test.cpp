// A run over more DWC archives than the process may hold open at once. The
// run searches *.zip names only, whose extension is .ZIP however many dots
// come before it, so DWC bytes under such a name are tested by their content
// like any other: DWC has no signature, and detection gives each file back.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

TEST(RunDwc, MoreDwcNamesThanFileHandlesAreTestedAndTheRunGoesOn) {
    constexpr int kArchives = 200;
    ScratchDir d;
    MakeDirs(d.File("DWCS"));
    MakeDirs(d.File("ZIPS"));
    const std::string dwc = ReadFile(FixturePath("dwc/sample.dwc"));
    for (int i = 0; i < kArchives; ++i) WriteFile(d.File("DWCS/F" + std::to_string(i) + ".DWC.ZIP"), dwc);
    // Searched after all the DWC files: its directory opens, and its
    // archive with it, only if detection gave their handles back.
    WriteFile(d.File("ZIPS/SAMPLE.ZIP"), ReadFile(FixturePath("detect/sample.zip")));
    WriteFile(d.File("paths.lst"), "DWCS\\\r\nZIPS\\\r\n");
    const RunResult r = RunCommand(
        {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" paths.lst REPORT.TXT", TalvornBinary()}, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string summary = ReadFile(d.File("Talvorn.dat"));
    const std::string first = std::to_string(kArchives) + " Files in: DWCS\\  ,0,0\r\n";
    EXPECT_EQ(summary.substr(0, first.size()), first) << summary;
    EXPECT_EQ(summary.substr(first.size()), "1 Files in: ZIPS\\  ,1860,742\r\n") << summary;
    // None of the DWC files is an archive here; the ZIP after them opened.
    EXPECT_NE(ReadFile(d.File("REPORT.TXT")).find(".........1 ZipFiles."), std::string::npos);
}

}  // namespace
