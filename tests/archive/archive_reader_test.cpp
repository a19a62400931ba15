#include "archive/archive_reader.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include "archive/detect.h"
#include "platform/byte_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;

TEST(ArchiveReader, StartUpValues) {
    ReaderSettings = ReaderOptions{};
    ReaderSettings.ReadCentralDirectory = false;
    ReaderSettings.TzOffsetSeconds = 1;
    Reader.NextHeaderPos = 5;
    StartArchiveReader();
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(Reader.NextHeaderPos, 0);
    EXPECT_TRUE(ReaderSettings.ReadCentralDirectory);
    EXPECT_FALSE(ReaderSettings.ScanExecutables);
    EXPECT_FALSE(ReaderSettings.BufferProvided);
}

TEST(ArchiveReader, ReadNextEntryWithNothingOpenLeavesTheRecord) {
    StartArchiveReader();
    ArchiveEntry e;
    e.Kind = 77;
    e.Name = "KEEP.ME";
    EXPECT_FALSE(ReadNextEntry(e));
    EXPECT_EQ(e.Kind, 77);
    EXPECT_EQ(e.Name, "KEEP.ME");
}

TEST(ArchiveReader, OpenFailsOnAMissingFileAndStaysIdle) {
    StartArchiveReader();
    EXPECT_FALSE(OpenArchive(Text("/no/such/dir/X.ZIP"), kTypeZip));
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, TypeNoMemoryOpensAndYieldsNothing) {
    StartArchiveReader();
    ASSERT_TRUE(OpenArchive(Text(FixturePath("detect/sample.zip")), kTypeNoMemory));
    EXPECT_EQ(Reader.CurrentType, kTypeNoMemory);
    ArchiveEntry e;
    EXPECT_FALSE(ReadNextEntry(e));
    CloseArchive();
    EXPECT_EQ(Reader.CurrentType, kTypeNone);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

TEST(ArchiveReader, OpenResetsSumsAndCloseResetsThePosition) {
    StartArchiveReader();
    for (ArchiveType type : {kTypeArc, kTypeZip, kTypeZoo, kTypeLzh, kTypeDwc}) {
        Reader.ReaderOriginalSum = 9;
        Reader.ReaderPackedSum = 9;
        Reader.Dwc.EntryIndex = 9;
        Reader.Dwc.EntryCount = 9;
        Reader.NextHeaderPos = 123;
        // The name is upper-cased and still found on this host.
        ASSERT_TRUE(OpenArchive(Text(FixturePath("detect/SAMPLE.ZIP")), type));
        EXPECT_EQ(Reader.ReaderOriginalSum, 0);
        EXPECT_EQ(Reader.ReaderPackedSum, 0);
        EXPECT_EQ(Reader.Dwc.EntryIndex, 0);
        EXPECT_EQ(Reader.Dwc.EntryCount, 0);
        EXPECT_EQ(Reader.NextHeaderPos, 123) << "open keeps the detected position";
        CloseArchive();
        EXPECT_EQ(Reader.NextHeaderPos, 0);
        EXPECT_EQ(Reader.CurrentType, kTypeNone);
        EXPECT_EQ(OpenByteFileCount(), 0) << int(type);
    }
}

}  // namespace
