/*
 * Checks how the walker reads DWC archives, whose directory is located through a trailer near the
 * end of the file. Small helpers build entries, trailers and whole images as byte strings; Walk
 * writes an image to a scratch file and reads it back with the type given as kTypeDwc, and Names
 * reduces the result to what most layout tests compare. Other tests read prepared archives from
 * disk. The tests share gWalk and the reader's time zone state, which SetUp sets anew before each
 * one.
 */
#include "archive/dwc_walker.h"
#include "archive/walker_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/detect.h"
#include "platform/byte_file.h"
#include "platform/process.h"
#include "tests/support/test_support.h"
#include "archive/walk_context.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;

// One 34-byte directory record: 13 name bytes, four 32-bit fields, the method byte, 2 filler bytes
// and a 16-bit CRC (13 + 16 + 1 + 2 + 2). The packed size is half the original, so a test can tell
// the two apart.
std::string DwcEntry(const std::string& name, std::uint32_t original = 10, std::uint32_t time = 700000000,
                     unsigned method = 2) {
    std::string n = name;
    // Pads with NULs, but also cuts: a 13-character name fills the field and leaves no terminator,
    // which KindsAndNames relies on.
    n.resize(13, '\0');
    return Bytes().Raw(n).U32(original).U32(time).U32(original / 2).U32(0).U8(method).Fill(2).U16(0x1234).data;
}

// The trailer is 27 bytes long with its text at offset 24. The directory starts headerSize + count
// * entrySize bytes before the end of that text, so both sizes can be set to move the start
// without changing the records.
std::string DwcTrailer(std::uint32_t count, unsigned headerSize = 27, unsigned entrySize = 34) {
    return Bytes().U16(headerSize).U8(entrySize).Fill(17, 'n').U32(count).Raw("DWC").data;
}

// Data, then one entry per name, then the trailer.
std::string DwcArchive(const std::vector<std::string>& names, const std::string& data = "member data") {
    std::string image = data;
    for (const std::string& n : names) image += DwcEntry(n);
    return image + DwcTrailer(static_cast<std::uint32_t>(names.size()));
}

// The guard has to stay above 1800, the longest directory EntryCountLimits expects to get back in
// full.
std::vector<ArchiveEntry> Walk(const std::string& image, std::size_t guard = 5000) {
    ScratchDir d;
    WriteFile(d.File("T.DWC"), image);
    return WalkArchive(gWalk, d.File("T.DWC"), kTypeDwc, 0, guard);
}

std::vector<std::string> Names(const std::vector<ArchiveEntry>& entries) {
    std::vector<std::string> out;
    for (const ArchiveEntry& e : entries) out.emplace_back(e.Name.View());
    return out;
}

class DwcWalker : public ::testing::Test {
protected:
    // Start-up time zone: 32400 seconds behind.
    void SetUp() override {
        // The environment must be in place before StartArchiveReader, which takes the time zone
        // from it. The list is empty, so no TZ is set and the start-up zone applies; the override
        // is lifted right after.
        SetEnvironmentForTests(&env_);
        StartArchiveReader();
        SetEnvironmentForTests(nullptr);
    }
    std::vector<std::string> env_;
};

TEST_F(DwcWalker, FixtureGivesEveryField) {
    const std::vector<ArchiveEntry> e = WalkArchive(gWalk, FixturePath("dwc/sample.dwc"), kTypeDwc);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(Names(e), (std::vector<std::string>{"HELLO.TXT", "Notes.Doc", "EMPTY.DAT"}));
    EXPECT_EQ(e[0].OriginalSize, 116);
    EXPECT_EQ(e[0].PackedSize, 116);
    // Date in the high half, time in the low: 0x1867 is 12 << 9 | 3 << 5 | 7, years counted from
    // 1980, and 0x6354 is 12 << 11 | 26 << 5 | 20, seconds stored halved.
    EXPECT_EQ(e[0].DateTime, 0x18676354u);  // 1992-03-07 12:26:40: winter, no daylight hour
    EXPECT_EQ(e[1].OriginalSize, 16);
    EXPECT_EQ(e[1].Crc, 0xFDB6u);
    EXPECT_EQ(e[1].DateTime, (8285u << 16) | (4u << 11));  // 1996-02-29 04:00:00
    EXPECT_EQ(e[2].OriginalSize, 0);
    EXPECT_EQ(e[2].DateTime, 0x14210800u);  // 1990-01-01 01:00:00
    for (const ArchiveEntry& x : e) {
        EXPECT_EQ(x.Kind, kKindDwcMethod2);
        EXPECT_EQ(x.HeaderPos, 0);
        EXPECT_EQ(x.RecordLen, 0);
        EXPECT_EQ(x.Path, "");
        EXPECT_EQ(x.Extra, "");
        EXPECT_EQ(x.Comment, "");
        EXPECT_EQ(x.Attr, 0);
        EXPECT_EQ(x.InternalAttr, 0);
        EXPECT_EQ(x.Flags, 0);
    }
    // 116 + 16 + 0: the sums cover the three members just walked.
    EXPECT_EQ(ContextOf(gWalk).ReaderOriginalSum, 132);
    EXPECT_EQ(ContextOf(gWalk).ReaderPackedSum, 132);
}

TEST_F(DwcWalker, TimeStampsFollowTheTimeZone) {
    const std::vector<std::string> gmt = {"TZ=GMT0"};
    SetEnvironmentForTests(&gmt);
    // SetUp has already started the reader in the other zone, so it is started again to pick up
    // TZ. The same stamps then read eight hours later, 12:26:40 becoming 20:26:40.
    StartArchiveReader();
    SetEnvironmentForTests(nullptr);
    const std::vector<ArchiveEntry> e = WalkArchive(gWalk, FixturePath("dwc/sample.dwc"), kTypeDwc);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].DateTime, (6247u << 16) | (20u << 11) | (26u << 5) | 20u);  // 20:26:40
    EXPECT_EQ(e[2].DateTime, (5153u << 16) | (9u << 11));                       // 09:00:00
}

TEST_F(DwcWalker, DirectoryAtTheStartIsWalkedOnce) {
    const std::vector<ArchiveEntry> e = WalkArchive(gWalk, FixturePath("dwc/empty-members.dwc"), kTypeDwc);
    // The whole list is compared, so a second pass over the directory would show up as repeated
    // names.
    EXPECT_EQ(Names(e), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// The text is the last 3 bytes of the trailer, so n bytes of padding put its first byte n + 3 from
// the end: 2512 gives 2515, the furthest that is still found.
TEST_F(DwcWalker, TrailerSearch) {
    // No text in the last 2515 bytes.
    EXPECT_TRUE(Walk(DwcArchive({"A"}) + std::string(2516, '.')).empty());
    // The text's first byte 2515 bytes from the end lies in the tenth window;
    // 2516 from the end it does not.
    EXPECT_EQ(Walk(DwcArchive({"A"}) + std::string(2512, '.')).size(), 1u);
    EXPECT_TRUE(Walk(DwcArchive({"A"}) + std::string(2513, '.')).empty());
    // The occurrence nearest the end wins.
    EXPECT_EQ(Names(Walk(DwcArchive({"OLD1", "OLD2", "OLD3"}) + DwcArchive({"NEW"}, ""))),
              (std::vector<std::string>{"NEW"}));
    // Across the border of the first two windows: "DW" outside the last 256
    // bytes, "C" inside.
    EXPECT_EQ(Names(Walk(DwcArchive({"EDGE"}) + std::string(255, '.'))), (std::vector<std::string>{"EDGE"}));
    // One byte less padding moves the split: now only "D" lies outside the last 256 bytes.
    EXPECT_EQ(Names(Walk(DwcArchive({"EDGE"}) + std::string(254, '.'))), (std::vector<std::string>{"EDGE"}));
    // A file too small to hold anything, and an empty one.
    EXPECT_TRUE(Walk("DW").empty());
    EXPECT_TRUE(Walk("").empty());
}

TEST_F(DwcWalker, TextAmongTheFirst24BytesYieldsNothing) {
    // A trailer of H = 0, E = 0, C = 1 puts the directory right behind it.
    const std::string trailer = DwcTrailer(1, 0, 0);
    // With both sizes 0 the start is the end of the text itself, offset 27, where the entry lies.
    EXPECT_EQ(Names(Walk(trailer + DwcEntry("FIRST"))), (std::vector<std::string>{"FIRST"}));
    // The same bytes three earlier: the trailer would start before the file.
    EXPECT_TRUE(Walk(trailer.substr(3) + DwcEntry("FIRST")).empty());
    // Here the text is at offset 3, too early for the 24 trailer bytes that must precede it.
    EXPECT_TRUE(Walk("ab DWC and then nothing more of note...").empty());
}

TEST_F(DwcWalker, EntryCountLimits) {
    EXPECT_TRUE(Walk(DwcArchive({})).empty());
    std::vector<std::string> many(1800, "M");
    // 1800 entries is the largest count accepted; one more rejects the whole directory instead of
    // cutting it short.
    EXPECT_EQ(Walk(DwcArchive(many)).size(), 1800u);
    many.push_back("M");
    EXPECT_TRUE(Walk(DwcArchive(many)).empty());
    // Counts with the top bit set would be negative as signed 32-bit numbers, so they must not
    // slip under the upper limit.
    EXPECT_TRUE(Walk(DwcEntry("A") + DwcTrailer(0xFFFFFFFF)).empty());
    EXPECT_TRUE(Walk(DwcEntry("A") + DwcTrailer(0x80000000)).empty());
}

TEST_F(DwcWalker, EntriesAre34BytesApartWhateverTheEntrySize) {
    // E = 40 moves the start 12 bytes further back; the entries follow each
    // other there, then 12 bytes of gap before the trailer.
    const std::string image = "data" + DwcEntry("ONE") + DwcEntry("TWO") + std::string(12, 'g') + DwcTrailer(2, 27, 40);
    EXPECT_EQ(Names(Walk(image)), (std::vector<std::string>{"ONE", "TWO"}));
    // A start before the file's beginning reads nothing.
    EXPECT_TRUE(Walk(DwcEntry("ONE") + DwcTrailer(1, 27, 200)).empty());
}

TEST_F(DwcWalker, KindsAndNames) {
    std::string image = "d";
    // Method 2 comes first because it alone maps to kind 250; the four others, up to the largest
    // byte value, share 251.
    for (unsigned method : {2u, 0u, 1u, 3u, 255u}) image += DwcEntry("m" + std::to_string(method), 10, 0, method);
    image += DwcEntry("ABCDEFGHIJKLM") + DwcEntry("twelve.chars");
    image += DwcTrailer(7);
    const std::vector<ArchiveEntry> e = Walk(image);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0].Kind, 250);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(e[i].Kind, 251) << e[i].Name.View();
    // 0x0021 is month 1, day 1 of year 0: the stamp is held at 1980-01-01 00:00:00.
    EXPECT_EQ(e[0].DateTime, 0x00210000u) << "a time before 1980 local";
    EXPECT_EQ(e[0].Crc, 0x1234u);
    // All 13 name bytes are used with no NUL among them, and the name comes back empty, not cut to
    // 12 characters.
    EXPECT_EQ(e[5].Name, "");
    EXPECT_EQ(e[6].Name, "twelve.chars");
}

TEST_F(DwcWalker, ManyArchivesLeaveNoFileOpen) {
    ScratchDir d;
    const std::string image = DwcArchive({"ONE", "TWO"});
    for (int i = 0; i < 300; ++i) WriteFile(d.File("A" + std::to_string(i) + ".DWC"), image);
    for (int i = 0; i < 300; ++i) {
        const Text name(d.File("A" + std::to_string(i) + ".DWC"));
        ASSERT_EQ(DetectArchiveType(gWalk, name), kTypeDwc);
        ASSERT_TRUE(OpenArchive(gWalk, name, kTypeDwc)) << i;
        ArchiveEntry e;
        int n = 0;
        while (ReadNextEntry(gWalk, e)) ++n;
        EXPECT_EQ(n, 2);
        CloseArchive(gWalk);
        EXPECT_EQ(ContextOf(gWalk).CurrentType, kTypeNone);
        EXPECT_EQ(ContextOf(gWalk).NextHeaderPos, 0);
        // Checked after every round, so a handle left by detection, the open or the walk is caught
        // at the first archive that leaks it.
        ASSERT_EQ(OpenByteFileCount(), 0) << i;
    }
}

}  // namespace
