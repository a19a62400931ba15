// A directory swapped for a refreshed copy while walkers read ahead in it
// (`mv area area.away`, a copy with one archive rewritten put in its place):
// at each turn after the swap the run reads the archive from the path as it
// resolves now, so the outputs are those of a run without walkers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/dir_search.h"
#include "platform/host_path.h"
#include "report/run.h"
#include "report/side_walk.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using namespace testsupport;

constexpr int kArchives = 12;

struct Swap {
    std::string Dir;
    std::vector<std::string> Order;
    bool Done = false;
};
Swap gSwap;

// At the third archive's turn, once the walkers have walked what they were
// handed and the run has looked the second one's name up from the
// directory's handle: the walkers are done with the first archives before
// the second one's turn, and with the next ones before the swap.
void SwapAheadOfTheRun(std::string_view hostPath) {
    Swap& s = gSwap;
    if (!s.Done && hostPath.ends_with(s.Order[0])) WaitForSideWalkersForTests();
    if (s.Done || !hostPath.ends_with(s.Order[2])) return;
    s.Done = true;
    WaitForSideWalkersForTests();
    ASSERT_EQ(rename(s.Dir.c_str(), (s.Dir + ".away").c_str()), 0);
    MakeDirs(s.Dir);
    for (std::size_t i = 0; i < s.Order.size(); ++i)
        WriteFile(s.Dir + "/" + s.Order[i], ReadFile(s.Dir + ".away/" + s.Order[i]));
    // The refreshed copy: one archive rewritten.
    WriteFile(s.Dir + "/" + s.Order[6], OneMemberZip("NEWER.TXT", 5000));
}

struct SwappedRun {
    int Code = -1;
    std::string Summary;
    std::string Report;
    std::vector<std::string> Notes;
    std::int64_t ReadAgain = 0;
};

SwappedRun RunSwapping(const char* walkers) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    for (int i = 0; i < kArchives; ++i)
        WriteFile(d.File("area/A" + std::to_string(i) + ".ZIP"), OneMemberZip("M.TXT", 100 + i));
    WriteFile(d.File("p.lst"), "AREA\\\r\n");
    InDirectory in(d.Path());
    ForgetHostListings();
    gSwap = Swap{};
    gSwap.Dir = d.File("area");
    SearchRec rec;
    for (int rc = FindFirst("AREA\\*.zip", kAttrArchive, rec); rc == 0; rc = FindNext(rec))
        gSwap.Order.push_back(rec.Name);
    EXPECT_EQ(gSwap.Order.size(), static_cast<std::size_t>(kArchives));
    EXPECT_EQ(setenv("TALVORN_WORKERS", walkers, 1), 0);
    StartArchiveReader();
    SetTurnHookForTests(SwapAheadOfTheRun);
    SwappedRun r;
    r.Code = RunTalvorn({"p.lst", "R.TXT"});
    SetTurnHookForTests(nullptr);
    EXPECT_EQ(unsetenv("TALVORN_WORKERS"), 0);
    EXPECT_TRUE(gSwap.Done);
    r.Summary = ReadFile(d.File("Talvorn.dat"));
    r.Report = ReadFile(d.File("R.TXT"));
    r.Notes = RunNoteLines();
    r.ReadAgain = ArchivesReadAgainForTests();
    return r;
}

TEST(SwappedDirectory, CountsTheRefreshedCopyWithAnyNumberOfWalkers) {
    const SwappedRun alone = RunSwapping("0");
    EXPECT_EQ(alone.Code, 0);
    // The rewritten archive's 5,000 bytes, not its 106.
    EXPECT_EQ(alone.Summary.rfind("12 Files in: AREA\\  ,", 0), 0u) << alone.Summary;
    EXPECT_NE(alone.Summary.find(std::to_string(5000 + 100 * 11 + (0 + 1 + 2 + 3 + 4 + 5 + 7 + 8 + 9 + 10 + 11))),
              std::string::npos)
        << alone.Summary;
    for (const char* walkers : {"1", "6"}) {
        SCOPED_TRACE(std::string(walkers) + " walkers");
        const SwappedRun beside = RunSwapping(walkers);
        EXPECT_EQ(beside.Code, alone.Code);
        EXPECT_EQ(beside.Summary, alone.Summary);
        EXPECT_EQ(beside.Report, alone.Report);
        EXPECT_EQ(beside.Notes, alone.Notes);
        // Each one walked ahead from the directory that went away.
        EXPECT_GE(beside.ReadAgain, 8);
    }
}

}  // namespace
