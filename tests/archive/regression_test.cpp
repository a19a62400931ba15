// Every input that once broke the reader, walked as every archive type and
// detected as the run does: each walk ends, stays inside the file and gives
// its handle back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/walker_support.h"
#include "archive/walker_table.h"
#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"
#include "archive/walk_context.h"
#include "archive/dwc_walker.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::FilesBelow;
using testsupport::FixturePath;
using testsupport::ReadFile;

void ExpectSoundWalk(const std::string& path, ArchiveType type, std::int64_t startPos) {
    SCOPED_TRACE(::testing::Message() << "walked as type " << int(type) << " from " << startPos);
    const auto size = static_cast<std::int64_t>(ReadFile(path).size());
    // No format yields more records than the file has bytes.
    const std::size_t guard = static_cast<std::size_t>(size) + 2;
    const std::vector<ArchiveEntry> entries = testsupport::WalkArchive(path, type, startPos, guard + 1);
    EXPECT_LE(entries.size(), guard) << "the walk does not end";
    for (const ArchiveEntry& e : entries) {
        if (type == kTypeDwc) {
            EXPECT_EQ(e.HeaderPos, 0);
        } else {
            EXPECT_GE(e.HeaderPos, 0);
            EXPECT_LT(e.HeaderPos, size);
        }
    }
    EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(Regression, EveryKeptInputWalksSoundly) {
    StartArchiveReader();
    for (const std::string& f : FilesBelow(FixturePath("regression"))) {
        if (f.ends_with("README.md")) continue;
        SCOPED_TRACE(f);
        for (const WalkerRow* row : WalkerTable) ExpectSoundWalk(f, row->Type, 0);
        for (bool scan : {false, true}) {
            ReaderSettings.ScanExecutables = scan;
            const ArchiveType type = DetectArchiveType(gWalk, Text(f));
            EXPECT_EQ(OpenByteFileCount(), 0);
            if (type != kTypeNone && type != kTypeNoMemory) ExpectSoundWalk(f, type, ContextOf(gWalk).StartPos);
        }
        ReaderSettings.ScanExecutables = false;
    }
}

}  // namespace
