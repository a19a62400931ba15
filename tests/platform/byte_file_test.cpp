// The byte file's block buffer: every read gives the file's bytes, wherever
// the read falls against the blocks, and a set-aside file comes back whole.
#include "platform/byte_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr std::int64_t kB = static_cast<std::int64_t>(kByteFileBlock);

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// A walk of reads: seek to At (or read on from where the last read ended
// when At is negative), read N.
struct Step {
    std::int64_t At;
    std::size_t N;
};

struct BufferCase {
    const char* what;
    std::int64_t fileSize;
    Step steps[6];
};

std::ostream& operator<<(std::ostream& os, const BufferCase& c) { return os << c.what; }

constexpr std::size_t kBlock = kByteFileBlock;
constexpr std::int64_t kFirst = static_cast<std::int64_t>(kByteFileFirstRead);

constexpr BufferCase kCases[] = {
    {"small reads across a block border", 3 * kB, {{kB - 3, 2}, {-1, 2}, {-1, 2}, {2 * kB - 1, 1}, {-1, 1}, {-1, 0}}},
    {"seeks backwards inside and before the block", 3 * kB, {{kB + 10, 4}, {kB + 2, 4}, {5, 30}, {kB + 9, 8}, {0, 1}, {-1, 0}}},
    {"a file that ends mid-block", kB + 1000, {{kB + 990, 4}, {-1, 20}, {kB + 999, 5}, {kB + 1000, 3}, {kB + 5000, 1}, {-1, 0}}},
    {"a read of exactly the block size", 3 * kB, {{0, kBlock}, {-1, kBlock}, {7, kBlock}, {-1, 1}, {3 * kB - 1, kBlock}, {-1, 0}}},
    {"a file of exactly one block", kB, {{0, 4}, {kB - 4, 8}, {0, kBlock}, {kB - 1, 1}, {-1, 1}, {-1, 0}}},
    {"larger than a block, straight through", 4 * kB + 17, {{3, 2 * kBlock + 5}, {-1, 4}, {-1, 3 * kBlock}, {1, 1}, {-1, 0}, {-1, 0}}},
    {"an empty file", 0, {{0, 4}, {0, 0}, {10, 1}, {-1, 0}, {-1, 0}, {-1, 0}}},
    {"a byte short of the first read", kFirst - 1, {{kFirst - 3, 4}, {0, 8}, {-1, kBlock}, {-1, 1}, {-1, 0}, {-1, 0}}},
    {"exactly the first read", kFirst, {{kFirst - 2, 4}, {0, 8}, {kFirst, 1}, {-1, 0}, {-1, 0}, {-1, 0}}},
    {"a tail past the first read", 2 * kFirst + 5, {{2 * kFirst - 1, 4}, {3, 8}, {kFirst - 1, 2}, {-1, kBlock}, {-1, 0}, {-1, 0}}},
};

class ByteFileBuffer : public ::testing::TestWithParam<BufferCase> {};

void WalkTheSteps(const BufferCase& c, const std::string& path, const std::string& data, bool sizeByFirstRead) {
    static ByteFile f;
    f.SizeByFirstRead = sizeByFirstRead;
    f.LastFitFirstRead = true;
    ASSERT_TRUE(OpenByteFile(f, path));
    ASSERT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(ByteFileSize(f), c.fileSize);
    std::string got;
    std::int64_t pos = 0;
    for (const Step& s : c.steps) {
        if (s.At >= 0) {
            ASSERT_TRUE(SeekByteFile(f, s.At));
            ASSERT_EQ(TakeIoResult(), 0);
            pos = s.At;
        }
        got.assign(s.N + 1, '\x5A');
        const std::size_t n = ReadBytes(f, got.data(), s.N);
        EXPECT_EQ(TakeIoResult(), 0);
        const std::size_t want =
            pos >= c.fileSize ? 0 : std::min<std::size_t>(s.N, static_cast<std::size_t>(c.fileSize - pos));
        ASSERT_EQ(n, want) << "read of " << s.N << " at " << pos;
        EXPECT_EQ(got.substr(0, n), data.substr(static_cast<std::size_t>(std::min(pos, c.fileSize)), n))
            << "read of " << s.N << " at " << pos;
        EXPECT_EQ(got[n], '\x5A') << "nothing is written past what arrived";
        pos += static_cast<std::int64_t>(n);
        EXPECT_EQ(ByteFilePosition(f), pos);
    }
    CloseByteFile(f);
    f.SizeByFirstRead = false;
    EXPECT_EQ(OpenByteFileCount(), 0);
}

// Both ways: the size asked of the host, and taken from a first read.
TEST_P(ByteFileBuffer, EveryReadGivesTheFilesBytes) {
    const BufferCase& c = GetParam();
    const std::string data = Pattern(static_cast<std::size_t>(c.fileSize));
    ScratchDir d;
    WriteFile(d.File("data.bin"), data);
    for (const bool sizeByFirstRead : {false, true}) {
        SCOPED_TRACE(sizeByFirstRead ? "sized by the first read" : "sized by the host");
        WalkTheSteps(c, d.File("data.bin"), data, sizeByFirstRead);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, ByteFileBuffer, ::testing::ValuesIn(kCases));

TEST(ByteFileSetAside, ComesBackForTheSameNameOnly) {
    ScratchDir d;
    const std::string data = Pattern(2 * kByteFileBlock + 10);
    WriteFile(d.File("a.zip"), data);
    WriteFile(d.File("b.zip"), "other");
    static ByteFile f;
    char buf[8];

    ASSERT_TRUE(OpenByteFile(f, d.File("a.zip")));
    ASSERT_EQ(ReadBytes(f, buf, 4), 4u);
    SetAsideByteFile(f);
    EXPECT_FALSE(ByteFileIsOpen(f));
    EXPECT_EQ(OpenByteFileCount(), 0) << "a set-aside file counts as closed";
    EXPECT_EQ(ReadBytes(f, buf, 1), 0u) << "nor can it be read";
    EXPECT_NE(TakeIoResult(), 0);

    // The same name: back at position 0, size and bytes as before.
    ASSERT_TRUE(ReopenByteFile(f, d.File("a.zip")));
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(OpenByteFileCount(), 1);
    EXPECT_EQ(ByteFilePosition(f), 0);
    EXPECT_EQ(ByteFileSize(f), static_cast<std::int64_t>(data.size()));
    ASSERT_TRUE(SeekByteFile(f, kB + 3));
    ASSERT_EQ(ReadBytes(f, buf, 8), 8u);
    EXPECT_EQ(std::string(buf, 8), data.substr(kByteFileBlock + 3, 8));

    // Another name opens its own file.
    SetAsideByteFile(f);
    ASSERT_TRUE(ReopenByteFile(f, d.File("b.zip")));
    EXPECT_EQ(ReadBytes(f, buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "other");
    CloseByteFile(f);

    // A plain open never takes a set-aside file: it reads the file as it is now.
    ASSERT_TRUE(OpenByteFile(f, d.File("b.zip")));
    ASSERT_EQ(ReadBytes(f, buf, 2), 2u);
    SetAsideByteFile(f);
    WriteFile(d.File("b.zip"), "fresh");
    ASSERT_TRUE(OpenByteFile(f, d.File("b.zip")));
    ASSERT_EQ(ReadBytes(f, buf, 8), 5u);
    EXPECT_EQ(std::string(buf, 5), "fresh");

    // Closing gives a set-aside file up: the reopen opens anew.
    SetAsideByteFile(f);
    CloseByteFile(f);
    EXPECT_FALSE(ReopenByteFile(f, d.File("missing.zip")));
    EXPECT_EQ(TakeIoResult(), 2);
    EXPECT_EQ(OpenByteFileCount(), 0);
}

// The buffer's fast path still lets a fault hook fail or shorten a read.
TEST(ByteFileSetAside, FaultHookSeesReadsTheBufferCouldServe) {
    ScratchDir d;
    WriteFile(d.File("a.bin"), Pattern(1000));
    static ByteFile f;
    char buf[16];
    ASSERT_TRUE(OpenByteFile(f, d.File("a.bin")));
    ASSERT_EQ(ReadBytes(f, buf, 4), 4u);  // the block is in memory now
    SetByteFileFaults({[](char op, std::size_t* n) {
        if (op == 'r' && *n > 3) *n = 3;
        return op != 'r' || *n != 1;
    }});
    EXPECT_EQ(ReadBytes(f, buf, 10), 3u);
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(ReadBytes(f, buf, 1), 0u);
    EXPECT_NE(TakeIoResult(), 0);
    SetByteFileFaults({});
    EXPECT_EQ(ReadBytes(f, buf, 2), 2u);
    CloseByteFile(f);
}

}  // namespace

// What an open saw of a file is what a look-up of its name in its directory
// sees, until the file is changed, replaced or removed; a failed open saw
// nothing.
TEST(ByteFileIdentity, IsTheNamesUntilTheFileChanges) {
    ScratchDir d;
    WriteFile(d.File("A.ZIP"), "first");
    ByteFile f;
    ASSERT_TRUE(OpenByteFile(f, d.File("A.ZIP"), true));
    TakeIoResult();
    CloseByteFile(f);
    ASSERT_TRUE(f.Identified);
    const int dir = OpenDirectoryHandle(d.Path() + "/");
    ASSERT_GE(dir, 0);
    FileIdentity now;
    ASSERT_TRUE(IdentityAt(dir, "A.ZIP", now));
    EXPECT_EQ(now, f.Identity);
    WriteFile(d.File("A.ZIP"), "second, longer");
    ASSERT_TRUE(IdentityAt(dir, "A.ZIP", now));
    EXPECT_NE(now, f.Identity);
    ASSERT_EQ(unlink(d.File("A.ZIP").c_str()), 0);
    EXPECT_FALSE(IdentityAt(dir, "A.ZIP", now));
    CloseDirectoryHandle(dir);
    EXPECT_FALSE(OpenByteFile(f, d.File("A.ZIP"), true));
    TakeIoResult();
    TakeByteFileFailure();
    EXPECT_FALSE(f.Identified);
}

// A read that waits (here on the fault hook, which stands for the device)
// is counted for its thread; one from memory is not.
TEST(ByteFileWaitedReads, AreCountedPerThreadUntilTaken) {
    ScratchDir d;
    WriteFile(d.File("A.ZIP"), std::string(100000, 'a'));
    ByteFile f;
    ASSERT_TRUE(OpenByteFile(f, d.File("A.ZIP"), true));
    TakeIoResult();
    unsigned char buf[16];
    CountWaitedReadsOnThisThread();
    // The first read touches the block's pages, which may take a while.
    EXPECT_EQ(ReadBytes(f, buf, sizeof buf), sizeof buf);
    TakeWaitedReads();
    // A read from memory is quick, on a machine that is not too busy to
    // let one of a few be.
    int waited = 1;
    for (int tries = 0; tries < 5 && waited > 0; ++tries) {
        ASSERT_TRUE(SeekByteFile(f, tries % 2 == 0 ? 66000 : 10));
        EXPECT_EQ(ReadBytes(f, buf, sizeof buf), sizeof buf);
        waited = TakeWaitedReads();
    }
    EXPECT_EQ(waited, 0);
    SetByteFileFaults({[](char op, std::size_t*) {
        if (op == 'r') usleep(200);
        return true;
    }});
    ASSERT_TRUE(SeekByteFile(f, 0));  // before either block read above
    EXPECT_EQ(ReadBytes(f, buf, sizeof buf), sizeof buf);
    SetByteFileFaults({});
    EXPECT_EQ(TakeWaitedReads(), 1);
    EXPECT_EQ(TakeWaitedReads(), 0);
    CloseByteFile(f);
    TakeIoResult();
}

// Sized by its first read, a file shorter than a page keeps no identity,
// since the host was asked nothing; a longer one asks, and the file after it
// asks first, so a walk over large files reads only what it needs. A
// directory, a FIFO and a device open or fail as they do when asked first.
TEST(ByteFileFirstRead, SizesAShortFileAndAsksTheHostOtherwise) {
    ScratchDir d;
    WriteFile(d.File("small"), std::string(100, 's'));
    WriteFile(d.File("large"), std::string(9000, 'l'));
    ASSERT_EQ(mkdir(d.File("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(d.File("fifo").c_str(), 0644), 0);
    static ByteFile f;
    f.SizeByFirstRead = true;
    f.LastFitFirstRead = true;
    struct Open {
        const char* name;
        bool opens;
        std::int64_t size;
        bool identified;
    };
    constexpr Open kOpens[] = {
        {"small", true, 100, false},
        {"large", true, 9000, true},
        {"small", true, 100, true},  // after a large file the host is asked first
        {"small", true, 100, false},
        {"fifo", true, 0, true},     // the read fails: the host says what it is
        {"small", true, 100, false},
        {"dir", false, 0, false},
        {"/dev/zero", true, 0, true},  // a page arrives, but a device holds no bytes
    };
    for (const Open& o : kOpens) {
        const std::string path = o.name[0] == '/' ? std::string(o.name) : d.File(o.name);
        SCOPED_TRACE(path);
        TakeByteFileFailure();
        EXPECT_EQ(OpenByteFile(f, path, true), o.opens);
        const int code = TakeIoResult();
        const ByteFileFailure failure = TakeByteFileFailure();
        EXPECT_EQ(f.Identified, o.identified);
        if (!o.opens) {
            EXPECT_EQ(code, 5);
            EXPECT_EQ(failure.HostError, EISDIR);
            EXPECT_TRUE(failure.AtOpen);
            continue;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ByteFileSize(f), o.size);
        char buf[16] = {};
        const std::size_t want = o.size < 16 ? static_cast<std::size_t>(o.size) : 16;
        EXPECT_EQ(ReadBytes(f, buf, 16), want);
        EXPECT_EQ(TakeIoResult(), 0);
        if (want > 0) {
            EXPECT_EQ(buf[0], o.name[0]);
        }
        CloseByteFile(f);
    }
    f.SizeByFirstRead = false;
    EXPECT_EQ(OpenByteFileCount(), 0);
}

// A thread with a descriptor table of its own holds none of the process's
// files beyond the standard three, and what it opens is its own.
TEST(ByteFileOwnDescriptors, AThreadKeepsOnlyWhatItOpens) {
    ScratchDir d;
    WriteFile(d.File("a.bin"), "abc");
    const int heldByTheProcess = open(d.File("a.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldByTheProcess, 3);
    std::vector<int> seen;
    bool own = false;
    std::thread t([&] {
        own = KeepOwnDescriptorsOnThisThread();
        static ByteFile f;
        if (!OpenByteFile(f, d.File("a.bin"), true)) return;
        TakeIoResult();
        if (DIR* dir = opendir("/proc/thread-self/fd")) {
            while (const dirent* e = readdir(dir))
                if (e->d_name[0] != '.') seen.push_back(std::atoi(e->d_name));
            closedir(dir);
        }
        CloseByteFile(f);
    });
    t.join();
    if (!own) GTEST_SKIP() << "the host gives no thread a table of its own";
    // 0, 1, 2, the byte file and the listing's own descriptor: no copy of
    // the one the process holds.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(fcntl(heldByTheProcess, F_GETFD), FD_CLOEXEC) << "the process's own file stays open";
    close(heldByTheProcess);
}

// A host path that fits the byte file's own name buffer is opened from it,
// a longer one from a string of its own: either way the very file named,
// and a set-aside file of a short name comes back by that name.
TEST(ByteFileHostPath, OpensEveryLengthAroundItsNameBuffer) {
    ScratchDir d;
    constexpr std::size_t kRoom = sizeof ByteFile{}.Name;
    ByteFile f;
    // The longer of two short names first: the shorter one written over it
    // must not open the longer.
    for (const std::size_t length : {kRoom - 1, kRoom - 2, kRoom, kRoom + 1, 3 * kRoom}) {
        // The scratch directory, then folders of 100 characters, then a
        // file name that makes up the length.
        std::string path = d.Path();
        while (path.size() + 1 + 100 + 1 + 8 < length) {
            path += "/" + std::string(100, 'd');
            testsupport::MakeDirs(path);
        }
        ASSERT_LT(path.size() + 2, length);
        path += "/" + std::string(length - path.size() - 1, 'n');
        ASSERT_EQ(path.size(), length);
        const std::string content = "file of " + std::to_string(length);
        WriteFile(path, content);
        SCOPED_TRACE(length);
        ASSERT_TRUE(OpenByteFile(f, path, true));
        EXPECT_EQ(TakeIoResult(), 0);
        std::string got(content.size() + 1, '\0');
        EXPECT_EQ(ReadBytes(f, got.data(), got.size()), content.size());
        EXPECT_EQ(got.substr(0, content.size()), content);
        SetAsideByteFile(f);
        EXPECT_EQ(OpenByteFileCount(), 0);
        ASSERT_TRUE(ReopenByteFile(f, path, true));
        EXPECT_EQ(ReadBytes(f, got.data(), got.size()), content.size());
        EXPECT_EQ(got.substr(0, content.size()), content);
        CloseByteFile(f);
        // A name one character off names no file, whatever was opened before.
        EXPECT_FALSE(OpenByteFile(f, path + "x", true));
        EXPECT_EQ(TakeIoResult(), 2);
        TakeByteFileFailure();
    }
    EXPECT_EQ(OpenByteFileCount(), 0);
}
