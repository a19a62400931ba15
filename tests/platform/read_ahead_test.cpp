// The read-ahead service: a bounded window in the caller's order, the head
// and tail of each file fetched into the page cache, nothing handed over, so
// a file's bytes at its turn are the file's bytes then.
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/byte_file.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;

// Reads ahead whatever the caller's pace, so that what is read ahead does
// not depend on how fast a test runs.
ReadAheadSettings AtAnyPace() {
    ReadAheadSettings s = DefaultReadAheadSettings();
    s.SlowTurnNs = 0;
    return s;
}

// Starts the service for one test and stops it at the end, whatever fails.
struct RunningReadAhead {
    explicit RunningReadAhead(ReadAheadSettings s = AtAnyPace()) { started = StartReadAhead(s); }
    ~RunningReadAhead() { StopReadAhead(); }
    bool started = false;
};

std::string ReadWhole(const std::string& path, int& ioResult) {
    static ByteFile f;
    std::string out;
    ioResult = OpenByteFile(f, path, true) ? 0 : TakeIoResult();
    if (ioResult != 0) return out;
    char buf[4096];
    while (std::size_t got = ReadBytes(f, buf, sizeof buf)) out.append(buf, got);
    ioResult = TakeIoResult();
    CloseByteFile(f);
    return out;
}

TEST(ReadAhead, TheWindowIsBoundedAndReachingAFileFreesItsPlace) {
    ScratchDir d;
    ReadAheadSettings s = AtAnyPace();
    s.Window = 3;
    RunningReadAhead ra(s);
    ASSERT_TRUE(ra.started);
    for (int i = 0; i < 4; ++i) WriteFile(d.File("A" + std::to_string(i) + ".ZIP"), "PK");
    EXPECT_EQ(ReadAheadRoom(), 3u);
    EXPECT_TRUE(ReadAheadFile(d.File("A0.ZIP")));
    EXPECT_TRUE(ReadAheadDirectory(d.Path()));
    EXPECT_TRUE(ReadAheadFile(d.File("A1.ZIP")));
    EXPECT_EQ(ReadAheadRoom(), 0u);
    EXPECT_FALSE(ReadAheadFile(d.File("A2.ZIP")));
    ReadAheadReached();
    EXPECT_EQ(ReadAheadRoom(), 1u);
    EXPECT_TRUE(ReadAheadFile(d.File("A2.ZIP")));
    WaitForReadAheadForTests();
    // Reaching more than was queued does not open room that is not there.
    for (int i = 0; i < 5; ++i) ReadAheadReached();
    EXPECT_EQ(ReadAheadRoom(), 3u);
    EXPECT_TRUE(ReadAheadFile(d.File("A3.ZIP")));
    WaitForReadAheadForTests();
    // A caller that goes elsewhere drops what it has not reached.
    EXPECT_TRUE(ReadAheadFile(d.File("A0.ZIP")));
    EXPECT_EQ(ReadAheadRoom(), 1u);
    ReadAheadDropQueued();
    EXPECT_EQ(ReadAheadRoom(), 3u);
}

TEST(ReadAhead, NotRunningItTakesNothing) {
    StopReadAhead();
    EXPECT_FALSE(ReadAheadRunning());
    EXPECT_EQ(ReadAheadRoom(), 0u);
    EXPECT_FALSE(ReadAheadFile("/nonexistent/A.ZIP"));
    ReadAheadReached();
    WaitForReadAheadForTests();
}

// Files reached in quick turns come from memory: they are passed over;
// turns that wait start the readers, which then stay on.
TEST(ReadAhead, OnlySlowTurnsAreReadAhead) {
    ScratchDir d;
    for (int i = 0; i < 4; ++i) WriteFile(d.File("P" + std::to_string(i) + ".ZIP"), "PK");
    // Slow by far more than a loaded machine's pause between two quick calls.
    ReadAheadSettings s = DefaultReadAheadSettings();
    s.SlowTurnNs = 100000000;
    RunningReadAhead ra(s);
    ASSERT_TRUE(ra.started);
    // A caller not yet seen waiting has nothing read ahead, and one slow
    // turn does not make it slow.
    ASSERT_TRUE(ReadAheadFile(d.File("P0.ZIP")));
    ReadAheadReached();
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    for (int i = 0; i < 8; ++i) ReadAheadReached();
    ASSERT_TRUE(ReadAheadFile(d.File("P1.ZIP")));
    WaitForReadAheadForTests();
    EXPECT_EQ(ReadAheadDoneForTests(), 0);
    // Four slow turns among the last eight start the readers.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        ReadAheadReached();
    }
    ASSERT_TRUE(ReadAheadFile(d.File("P2.ZIP")));
    WaitForReadAheadForTests();
    EXPECT_EQ(ReadAheadDoneForTests(), 1);
    for (int i = 0; i < 10; ++i) ReadAheadReached();
    ASSERT_TRUE(ReadAheadFile(d.File("P3.ZIP")));
    WaitForReadAheadForTests();
    EXPECT_EQ(ReadAheadDoneForTests(), 2);
}

// Whatever a queued path names, a reader finishes it at once and goes on:
// a FIFO without a writer, a directory queued as a file, a missing file, a
// path longer than a slot, a NUL inside a path.
TEST(ReadAhead, OddPathsNeitherHoldNorStopTheReaders) {
    ScratchDir d;
    ASSERT_EQ(mkfifo(d.File("PIPE.ZIP").c_str(), 0600), 0);
    WriteFile(d.File("LAST.ZIP"), std::string(100000, 'x'));
    RunningReadAhead ra;
    ASSERT_TRUE(ra.started);
    const std::string queued[] = {d.File("PIPE.ZIP"), d.Path(), d.File("GONE.ZIP"),
                                  d.Path() + "/" + std::string(5000, 'N'), std::string("A\0B", 3),
                                  d.File("LAST.ZIP")};
    const std::int64_t before = ReadAheadDoneForTests();
    for (const std::string& p : queued) {
        ASSERT_TRUE(ReadAheadFile(p));
        WaitForReadAheadForTests();
        ReadAheadReached();
    }
    EXPECT_TRUE(ReadAheadDirectory(d.Path() + "/missing"));
    EXPECT_TRUE(ReadAheadDirectory(""));
    WaitForReadAheadForTests();
    // The two paths no slot can hold are passed over; the rest were tried.
    EXPECT_EQ(ReadAheadDoneForTests() - before, 6);
}

// The service fetches; it never hands bytes over. A file rewritten after its
// read-ahead reads as rewritten, one removed is not found, at its turn.
TEST(ReadAhead, AFileChangedOrRemovedAfterItsReadAheadIsReadAsItIsAtItsTurn) {
    ScratchDir d;
    const std::string changed = d.File("CHANGED.ZIP");
    const std::string removed = d.File("REMOVED.ZIP");
    const std::string grown = d.File("GROWN.ZIP");
    WriteFile(changed, "PK old bytes");
    WriteFile(removed, "PK doomed");
    WriteFile(grown, std::string(300000, 'o'));
    RunningReadAhead ra;
    ASSERT_TRUE(ra.started);
    ASSERT_TRUE(ReadAheadFile(changed));
    ASSERT_TRUE(ReadAheadFile(removed));
    ASSERT_TRUE(ReadAheadFile(grown));
    WaitForReadAheadForTests();

    WriteFile(changed, "PK new and longer bytes");
    ASSERT_EQ(unlink(removed.c_str()), 0);
    std::string longer(300000, 'o');
    longer += "tail written after the read-ahead";
    longer[0] = 'P';
    WriteFile(grown, longer);

    int rc = -1;
    ReadAheadReached();
    EXPECT_EQ(ReadWhole(changed, rc), "PK new and longer bytes");
    EXPECT_EQ(rc, 0);
    ReadAheadReached();
    EXPECT_EQ(ReadWhole(removed, rc), "");
    EXPECT_EQ(rc, 2);
    ReadAheadReached();
    EXPECT_EQ(ReadWhole(grown, rc), longer);
    EXPECT_EQ(rc, 0);
}

// Which pages of a file the page cache holds, or false when the host will
// not say.
bool Resident(const std::string& path, std::size_t size, std::vector<unsigned char>& pages) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    const long page = sysconf(_SC_PAGESIZE);
    pages.assign((size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page), 0);
    const bool ok = mincore(map, size, pages.data()) == 0;
    munmap(map, size);
    return ok;
}

// A file whose pages are out of memory has its head and tail fetched: the
// reads the run makes of it at its turn then find them waiting.
TEST(ReadAhead, TheHeadAndTheTailOfAFileComeIntoMemory) {
    ScratchDir d;
    const std::string path = d.File("BIG.ZIP");
    constexpr std::size_t kSize = 4 << 20;
    WriteFile(path, std::string(kSize, 'z'));
    {
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    std::vector<unsigned char> pages;
    if (!Resident(path, kSize, pages) || (pages.front() & 1) || (pages.back() & 1))
        GTEST_SKIP() << "this file system keeps the file's pages in memory";
    RunningReadAhead ra;
    ASSERT_TRUE(ra.started);
    ASSERT_TRUE(ReadAheadFile(path));
    WaitForReadAheadForTests();
    // The hint starts the reads; they finish on the device's time.
    testsupport::WaitUntil(
        [&] { return !Resident(path, kSize, pages) || ((pages.front() & 1) && (pages.back() & 1)); },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    EXPECT_TRUE(pages.front() & 1);
    EXPECT_TRUE(pages.back() & 1);
}

}  // namespace
