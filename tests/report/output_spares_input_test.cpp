// An output never replaces an input: a report that is the path list or the
// summary file Talvorn.dat, however it is spelled, an archive, or a file
// that a search of the path list finds, or a path list that is Talvorn.dat,
// stops the run with error 5 before any file is created or truncated; so
// does a path list that is not there, with error 2. Other reports run as
// ever.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::FilesBelow;
using testsupport::InScratch;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

struct SpareCase {
    const char* pathList;  // "@" stands for the scratch directory's full path
    const char* report;
    bool summaryExists;    // Talvorn.dat is there before the run (with dat.lnk, a hard link)
    const char* reason;    // of the stop, or nullptr for a run that completes
};

std::ostream& operator<<(std::ostream& os, const SpareCase& c) {
    return os << "talvorn " << c.pathList << " " << c.report << (c.summaryExists ? ", Talvorn.dat there" : "");
}

constexpr const char* kIsPathList = "it is the path list";
constexpr const char* kIsSummary = "it is the summary file Talvorn.dat";
constexpr const char* kIsArchive = "it is an archive";
constexpr const char* kIsRead = "it is a file the run reads";
constexpr const char* kNoPathList = "not found";  // the path list: error 2

// p.lst holds a path list; link.lst is a hard link to it, sym.lst a symbolic one.
// sub/A.ZIP is a ZIP archive, b.arc an ARC one and c.arj an ARJ one; GAME.EXE is a
// self-extractor and pre.zip a ZIP behind 500 bytes of other data; sub/notes.zip holds text,
// and notes.lnk is a symbolic link to it.
constexpr SpareCase kCases[] = {
    {"p.lst", "p.lst", false, kIsPathList},
    {"p.lst", "./p.lst", false, kIsPathList},
    {"p.lst", "P.LST", false, kIsPathList},
    {"p.lst", "sub\\..\\p.lst", false, kIsPathList},
    {"p.lst", "@/p.lst", false, kIsPathList},
    {"p.lst", "link.lst", false, kIsPathList},
    {"p.lst", "sym.lst", false, kIsPathList},
    {"new.lst", "NEW.LST", false, kIsPathList},  // the report would become the path list
    {"p.lst", "Talvorn.dat", false, kIsSummary},
    {"p.lst", "TALVORN.DAT", false, kIsSummary},
    {"p.lst", "sub/../Talvorn.dat", false, kIsSummary},
    {"p.lst", "./talvorn.dat", true, kIsSummary},
    {"p.lst", "@/Talvorn.dat", true, kIsSummary},
    {"p.lst", "dat.lnk", true, kIsSummary},
    {"Talvorn.dat", "R.TXT", true, kIsPathList},
    {"talvorn.DAT", "R.TXT", true, kIsPathList},
    {"p.lst", "R.TXT", true, nullptr},
    {"p.lst", "sub/Talvorn.dat", false, nullptr},
    {"p.lst", "sub/p.lst", false, nullptr},
    {"sub/Talvorn.dat", "R.TXT", false, kNoPathList},
    {"talvorn.dat", "R.TXT", false, kNoPathList},  // Talvorn.dat is made only after a path list
    {"/dev/null", "/dev/null", false, nullptr},    // writing a device replaces nothing
    {"p.lst", "sub/A.ZIP", false, kIsArchive},
    {"p.lst", "SUB\\a.zip", false, kIsArchive},
    {"p.lst", "b.arc", false, kIsArchive},         // in no listed directory
    {"p.lst", "c.arj", false, kIsArchive},         // a type the run does not count
    {"p.lst", "GAME.EXE", false, kIsArchive},      // a self-extractor: an archive inside another file
    {"p.lst", "pre.zip", false, kIsArchive},       // a ZIP behind a prefix, which the run counts as no archive
    {"p.lst", "sub/notes.zip", false, kIsRead},
    {"p.lst", "notes.lnk", false, kIsRead},
    {"p.lst", "sub/.notes.zip", false, nullptr},   // hidden: no search finds it
    {"p.lst", "sub/notes.txt", false, nullptr},
};

std::map<std::string, std::string> Contents(const ScratchDir& d) {
    std::map<std::string, std::string> files;
    for (const std::string& f : FilesBelow(d.Path())) files[f] = ReadFile(f);
    return files;
}

class OutputSparesInput : public testing::TestWithParam<SpareCase> {};

TEST_P(OutputSparesInput, OrTheRunStopsBeforeTouchingAFile) {
    const SpareCase& c = GetParam();
    ScratchDir d;
    MakeDirs(d.File("sub"));
    WriteFile(d.File("p.lst"), "sub/\r\n");
    ASSERT_EQ(link(d.File("p.lst").c_str(), d.File("link.lst").c_str()), 0);
    ASSERT_EQ(symlink("p.lst", d.File("sym.lst").c_str()), 0);
    WriteFile(d.File("sub/A.ZIP"), ReadFile(testsupport::FixturePath("detect/sample.zip")));
    WriteFile(d.File("b.arc"), ReadFile(testsupport::FixturePath("detect/sample.arc")));
    WriteFile(d.File("c.arj"), ReadFile(testsupport::FixturePath("arj/arj-3.10/methods.arj")));
    WriteFile(d.File("GAME.EXE"), ReadFile(testsupport::FixturePath("detect/selfext.exe")));
    WriteFile(d.File("pre.zip"), std::string(500, 'M') + ReadFile(testsupport::FixturePath("detect/sample.zip")));
    for (const char* text : {"sub/notes.zip", "sub/.notes.zip", "sub/notes.txt"}) WriteFile(d.File(text), "notes\r\n");
    ASSERT_EQ(symlink("sub/notes.zip", d.File("notes.lnk").c_str()), 0);
    if (c.summaryExists) {
        WriteFile(d.File("Talvorn.dat"), "sub/\r\n");
        ASSERT_EQ(link(d.File("Talvorn.dat").c_str(), d.File("dat.lnk").c_str()), 0);
    }
    const std::map<std::string, std::string> before = Contents(d);
    const std::string report = InScratch(d, c.report);
    const RunResult r = RunCommand({TalvornBinary(), InScratch(d, c.pathList), report}, d.Path());
    if (c.reason == nullptr) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return;
    }
    EXPECT_EQ(Contents(d), before) << "every file as it was, and none made";
    if (c.reason == kNoPathList) {
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "talvorn: Error 2: cannot open the path list " + std::string(c.pathList) + " (not found)\n");
        return;
    }
    EXPECT_EQ(r.exitCode, 5);
    // The summary file is the one refused when it is the path list.
    const bool listIsSummary = std::string(c.reason) == kIsPathList && std::string(c.report) == "R.TXT";
    const std::string created = listIsSummary ? "Talvorn.dat" : report;
    EXPECT_EQ(r.err, "talvorn: Error 5: cannot create " + created + " (" + c.reason + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Table, OutputSparesInput, testing::ValuesIn(kCases));

}  // namespace
