// The run with read-ahead on: archives rewritten or removed after their
// read-ahead and before their turn are counted as they are at their turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/byte_file.h"
#include "platform/dir_search.h"
#include "platform/host_path.h"
#include "platform/read_ahead.h"
#include "report/run.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using namespace testsupport;

// The search order of the directory, which is the order of the run.
std::vector<std::string> SearchOrder(const std::string& pattern) {
    std::vector<std::string> names;
    SearchRec rec;
    for (int rc = FindFirst(pattern, kAttrArchive, rec); rc == 0; rc = FindNext(rec)) names.push_back(rec.Name);
    return names;
}

// What the hook does on the run's first read of an archive: wait for the
// read-ahead of the others, then change them behind the run's back.
struct Change {
    std::string rewrite;  // host path of the file rewritten, with its new bytes
    std::string bytes;
    std::string remove;   // host path of the file removed
    std::int64_t readAheadBefore = 0;
    bool done = false;
};
Change gChange;

bool ChangeAtFirstRead(char op, std::size_t*) {
    if (op != 'r' || gChange.done) return true;
    gChange.done = true;
    WaitForReadAheadForTests();
    gChange.readAheadBefore = ReadAheadDoneForTests();
    WriteFile(gChange.rewrite, gChange.bytes);
    unlink(gChange.remove.c_str());
    return true;
}

TEST(RunReadAhead, ArchivesChangedAfterTheirReadAheadCountAsTheyAreAtTheirTurn) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    const std::string names[] = {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"};
    for (const std::string& n : names) WriteFile(d.File("area/" + n), OneMemberZip("M.TXT", 100));
    WriteFile(d.File("p.lst"), "AREA\\\r\n");

    InDirectory in(d.Path());
    ForgetHostListings();
    const std::vector<std::string> order = SearchOrder("AREA\\*.zip");
    ASSERT_EQ(order.size(), 3u);
    gChange = Change{};
    gChange.rewrite = d.File("area/" + order[1]);
    gChange.bytes = OneMemberZip("NEW.TXT", 7);
    gChange.remove = d.File("area/" + order[2]);

    ReadAheadSettings s = DefaultReadAheadSettings();
    s.SlowTurnNs = 0;
    ASSERT_TRUE(StartReadAhead(s));
    StartArchiveReader();
    SetByteFileFaults({ChangeAtFirstRead});
    const int code = RunTalvorn({"p.lst", "R.TXT"});
    SetByteFileFaults({});
    StopReadAhead();
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(gChange.done);
    // Both later archives were read ahead before they changed.
    EXPECT_EQ(gChange.readAheadBefore, 2);
    // The first as it was, the second as rewritten, the third gone: still a
    // match of the search, but nothing to count.
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "3 Files in: AREA\\  ,107,107\r\n");
    EXPECT_EQ(Tallies.ArchivesOpened, 2);
    EXPECT_EQ(Tallies.EntriesCounted, 2);
}

}  // namespace
