// I/O faults under every real archive: through the byte-file seam, the n-th
// read or seek of a walk fails, or delivers fewer bytes than asked, for every
// n up to the end of the walk. The walk must end, keep what it returned before
// the fault, invent nothing after it, give its file back, and leave the
// reader fit for the next archive. Detection gets the same treatment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/walker_support.h"
#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"
#include "archive/walk_context.h"
#include "archive/walker_table.h"
#include "archive/zip_walker.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::FilesBelow;

struct RealArchive {
    std::string Path;
    std::string Label;  // the path below the source tree
    ArchiveType Type = kTypeNone;
    std::int64_t StartPos = 0;
};

std::ostream& operator<<(std::ostream& os, const RealArchive& a) {
    return os << a.Label << " (type " << int(a.Type) << ", from " << a.StartPos << ")";
}

constexpr std::uintmax_t kLargestFaultedArchive = 1 << 20;

// Every committed file that detection takes for an archive, with the search
// for embedded archives on, so self-extracting programs count too.
std::vector<RealArchive> RealArchives() {
    std::vector<std::string> files = FilesBelow(TALVORN_FIXTURES);
    const std::vector<std::string> samples = FilesBelow(std::string(TALVORN_SOURCE_DIR) + "/examples/files");
    files.insert(files.end(), samples.begin(), samples.end());
    StartArchiveReader();
    ReaderSettings.ScanExecutables = true;
    std::vector<RealArchive> out;
    const std::string root = std::string(TALVORN_SOURCE_DIR) + "/";
    for (const std::string& f : files) {
        // A fault at every operation of a walk through megabytes of
        // directory would take hours; the small archives hold every shape.
        if (std::filesystem::file_size(f) > kLargestFaultedArchive) continue;
        const ArchiveType type = DetectArchiveType(gWalk, Text(f));
        if (type == kTypeNone || type == kTypeNoMemory) continue;
        out.push_back({f, f.substr(f.rfind(root, 0) == 0 ? root.size() : 0), type, ContextOf(gWalk).StartPos});
    }
    StartArchiveReader();
    return out;
}

enum class Fault { None, Fail, ShortByOne, ShortToNothing };

// The hook's plan: count operations, and at the n-th apply the fault.
struct Plan {
    Fault Kind = Fault::None;
    int At = 0;      // 1-based operation that gets the fault
    int Ops = 0;     // operations seen so far
    int Call = 0;    // ReadNextEntry call in progress (0-based)
    int HitCall = -1;
    bool Hit = false;
} gPlan;

bool FaultHook(char op, std::size_t* n) {
    ++gPlan.Ops;
    if (gPlan.Kind == Fault::None || gPlan.Ops != gPlan.At) return true;
    gPlan.Hit = true;
    gPlan.HitCall = gPlan.Call;
    switch (gPlan.Kind) {
        case Fault::Fail: return false;
        case Fault::ShortByOne:
            if (op == 'r' && *n > 0) --*n;
            return true;
        case Fault::ShortToNothing:
            if (op == 'r') *n = 0;
            return true;
        case Fault::None: break;
    }
    return true;
}

class FaultScope {
public:
    FaultScope(Fault kind, int at) {
        gPlan = Plan{};
        gPlan.Kind = kind;
        gPlan.At = at;
        SetByteFileFaults(ByteFileFaults{FaultHook});
    }
    ~FaultScope() { SetByteFileFaults(ByteFileFaults{}); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

// Guard against a walk that does not end: far more than any fixture holds.
constexpr std::size_t kWalkGuard = 100000;

std::vector<ArchiveEntry> Walk(const RealArchive& a) {
    std::vector<ArchiveEntry> entries;
    if (!OpenArchiveAt(gWalk, Text(a.Path), a.Type, a.StartPos)) return entries;
    ArchiveEntry e;
    for (gPlan.Call = 0; entries.size() < kWalkGuard && ReadNextEntry(gWalk, e); ++gPlan.Call) entries.push_back(e);
    CloseArchive(gWalk);
    return entries;
}

::testing::AssertionResult SamePrefix(const std::vector<ArchiveEntry>& got, const std::vector<ArchiveEntry>& want,
                                      std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= got.size() || i >= want.size() || got[i] != want[i])
            return ::testing::AssertionFailure() << "entry " << i << " differs from the walk without faults";
    }
    return ::testing::AssertionSuccess();
}

// got[from..] is a subsequence of want[start..].
::testing::AssertionResult InOrderWithin(const std::vector<ArchiveEntry>& got, std::size_t from,
                                         const std::vector<ArchiveEntry>& want, std::size_t start) {
    std::size_t j = start;
    for (std::size_t i = from; i < got.size(); ++i) {
        while (j < want.size() && got[i] != want[j]) ++j;
        if (j == want.size())
            return ::testing::AssertionFailure() << "entry " << i << " is not one the clean walk returns";
        ++j;
    }
    return ::testing::AssertionSuccess();
}

void ExpectIdle() {
    EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
    EXPECT_FALSE(ByteFileIsOpen(ContextOf(gWalk).File));
}

// A large archive gets its first and last few hundred operations faulted and
// a sample in between, so the test stays quick.
std::vector<int> FaultPoints(int ops) {
    std::vector<int> points;
    const int step = ops > 1500 ? ops / 1000 : 1;
    for (int n = 1; n <= ops; n += (n <= 300 || n > ops - 300) ? 1 : step) points.push_back(n);
    return points;
}

class FaultInjection : public ::testing::TestWithParam<RealArchive> {
protected:
    void SetUp() override { StartArchiveReader(); }
    void TearDown() override { SetByteFileFaults(ByteFileFaults{}); }
};

TEST_P(FaultInjection, EveryReadAndSeekOfTheWalk) {
    const RealArchive& a = GetParam();
    std::vector<ArchiveEntry> clean;
    int ops = 0;
    {
        FaultScope count(Fault::None, 0);
        clean = Walk(a);
        ops = gPlan.Ops;
    }
    ASSERT_LT(clean.size(), kWalkGuard) << "the walk without faults does not end";
    ExpectIdle();

    for (Fault kind : {Fault::Fail, Fault::ShortByOne, Fault::ShortToNothing}) {
        for (int n : FaultPoints(ops)) {
            SCOPED_TRACE(::testing::Message() << "fault " << int(kind) << " at operation " << n << " of " << ops);
            std::vector<ArchiveEntry> got;
            int hitCall = -1;
            {
                FaultScope fault(kind, n);
                got = Walk(a);
                ASSERT_TRUE(gPlan.Hit) << "the walk took another road";
                hitCall = gPlan.HitCall;
            }
            ASSERT_GE(hitCall, 0);
            const auto hit = static_cast<std::size_t>(hitCall);
            // What came before the fault is what a clean walk returns.
            EXPECT_TRUE(SamePrefix(got, clean, hit));
            // After it the walk may end or recover (a ZIP walk goes on at its
            // central directory), but it returns only records of the clean
            // walk, in their order. Fewer bytes than asked look like an
            // earlier end of the file, which may cut the record being read.
            const std::size_t from = kind == Fault::Fail ? hit : hit + 1;
            EXPECT_TRUE(InOrderWithin(got, from, clean, hit));
            EXPECT_LE(got.size(), clean.size());
            ExpectIdle();
            if (::testing::Test::HasFailure()) return;
        }
    }
    // The reader is fit for the next archive.
    const std::vector<ArchiveEntry> again = Walk(a);
    ASSERT_EQ(again.size(), clean.size());
    EXPECT_TRUE(SamePrefix(again, clean, clean.size()));
}

TEST_P(FaultInjection, EveryReadAndSeekOfTheDetection) {
    const RealArchive& a = GetParam();
    ReaderSettings.ScanExecutables = true;
    int ops = 0;
    {
        FaultScope count(Fault::None, 0);
        ASSERT_EQ(DetectArchiveType(gWalk, Text(a.Path)), a.Type);
        ops = gPlan.Ops;
    }
    for (Fault kind : {Fault::Fail, Fault::ShortByOne, Fault::ShortToNothing}) {
        for (int n = 1; n <= ops; ++n) {
            SCOPED_TRACE(::testing::Message() << "fault " << int(kind) << " at operation " << n);
            ArchiveType type = kTypeNone;
            {
                FaultScope fault(kind, n);
                type = DetectArchiveType(gWalk, Text(a.Path));
            }
            if (kind == Fault::Fail) {
                EXPECT_EQ(type, kTypeNone);
            }
            EXPECT_TRUE(type == kTypeNone || FindWalker(type) != nullptr) << int(type);
            ExpectIdle();
        }
    }
    EXPECT_EQ(DetectArchiveType(gWalk, Text(a.Path)), a.Type);
    EXPECT_EQ(ContextOf(gWalk).StartPos, a.StartPos);
    ReaderSettings.ScanExecutables = false;
}

// The report run's own road: detection as the run does it (no search for
// embedded archives), then the open and the walk with the ZIP directory read
// from its end. The walk's first call is 0; a fault in the detection is
// taken as one in that call.
struct RunRoad {
    ArchiveType Type = kTypeNone;
    std::int64_t StartPos = 0;
    std::vector<ArchiveEntry> Entries;
};

RunRoad WalkAsTheRun(const RealArchive& a) {
    RunRoad road;
    ReaderSettings.ScanExecutables = false;
    ReaderSettings.ReadZipFromEnd = true;
    gPlan.Call = 0;
    road.Type = DetectArchiveType(gWalk, Text(a.Path));
    road.StartPos = ContextOf(gWalk).StartPos;
    if (road.Type != kTypeNone && OpenArchive(gWalk, Text(a.Path), road.Type)) {
        ArchiveEntry e;
        for (; road.Entries.size() < kWalkGuard && ReadNextEntry(gWalk, e); ++gPlan.Call) road.Entries.push_back(e);
        CloseArchive(gWalk);
    }
    ReaderSettings.ReadZipFromEnd = false;
    return road;
}

// What the run takes from a walk, from record from on: of a ZIP its central
// records (a walk from the end that a fault sends to the start also returns
// the local headers, which the run does not count), of the others every one.
std::vector<ArchiveEntry> RunRecords(const std::vector<ArchiveEntry>& walk, std::size_t from, ArchiveType type,
                                     const std::string& bytes) {
    std::vector<ArchiveEntry> out;
    for (std::size_t i = from; i < walk.size(); ++i) {
        const auto at = static_cast<std::size_t>(walk[i].HeaderPos);
        const bool central = at + 4 <= bytes.size() && bytes.compare(at, 4, "PK\1\2") == 0;
        if (type != kTypeZip || central) out.push_back(walk[i]);
    }
    return out;
}

TEST_P(FaultInjection, EveryReadAndSeekOfTheReportRunsRoad) {
    const RealArchive& a = GetParam();
    const std::string bytes = testsupport::ReadFile(a.Path);
    RunRoad clean;
    int ops = 0;
    {
        FaultScope count(Fault::None, 0);
        clean = WalkAsTheRun(a);
        ops = gPlan.Ops;
    }
    ASSERT_LT(clean.Entries.size(), kWalkGuard) << "the walk without faults does not end";
    ExpectIdle();

    for (Fault kind : {Fault::Fail, Fault::ShortByOne, Fault::ShortToNothing}) {
        for (int n : FaultPoints(ops)) {
            SCOPED_TRACE(::testing::Message() << "fault " << int(kind) << " at operation " << n << " of " << ops);
            RunRoad got;
            int hitCall = -1;
            {
                FaultScope fault(kind, n);
                got = WalkAsTheRun(a);
                ASSERT_TRUE(gPlan.Hit) << "the run took another road";
                hitCall = gPlan.HitCall;
            }
            ExpectIdle();
            EXPECT_LT(got.Entries.size(), kWalkGuard) << "the walk does not end";
            // A detection that a fault turned to another type, or to another
            // start, walks something else; it only has to end.
            if (got.Type != clean.Type || got.StartPos != clean.StartPos) continue;
            ASSERT_GE(hitCall, 0);
            const auto hit = static_cast<std::size_t>(hitCall);
            EXPECT_TRUE(SamePrefix(got.Entries, clean.Entries, hit));
            const std::size_t from = kind == Fault::Fail ? hit : hit + 1;
            const std::vector<ArchiveEntry> counted = RunRecords(got.Entries, from, got.Type, bytes);
            EXPECT_TRUE(InOrderWithin(counted, 0, RunRecords(clean.Entries, hit, clean.Type, bytes), 0));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

std::string TestName(const ::testing::TestParamInfo<RealArchive>& info) {
    std::string name = info.param.Label;
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(RealArchives, FaultInjection, ::testing::ValuesIn(RealArchives()), TestName);

}  // namespace
