// The kernel's submission ring by its system calls: requests linked into
// one chain run in order, a file opened into the ring's own table is read
// and closed there, and a failed request posts its error and leaves the
// process as it was (no descriptor of its own, nothing left in flight).
#include "platform/io_ring.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr std::uint8_t kOps[] = {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE};

// The process's open descriptors, counted from its table.
int OpenDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// A ring for one test, or the test is skipped on a host without one.
struct TestRing {
    TestRing() { opened = OpenIoRing(ring, 8, 2, kOps, sizeof kOps); }
    ~TestRing() { CloseIoRing(ring); }
    IoRing ring;
    bool opened = false;
};

void Open(IoRing& ring, const char* path, unsigned slot, std::uint8_t link, std::uint64_t tag) {
    io_uring_sqe* sqe = NextIoRequest(ring);
    ASSERT_NE(sqe, nullptr);
    sqe->opcode = IORING_OP_OPENAT;
    sqe->fd = AT_FDCWD;
    sqe->addr = reinterpret_cast<std::uintptr_t>(path);
    sqe->open_flags = O_RDONLY;
    sqe->file_index = slot + 1;
    sqe->flags = link;
    sqe->user_data = tag;
}

void Read(IoRing& ring, unsigned slot, char* buf, unsigned len, std::uint8_t link, std::uint64_t tag) {
    io_uring_sqe* sqe = NextIoRequest(ring);
    ASSERT_NE(sqe, nullptr);
    sqe->opcode = IORING_OP_READ;
    sqe->fd = static_cast<int>(slot);
    sqe->flags = static_cast<std::uint8_t>(IOSQE_FIXED_FILE | link);
    sqe->addr = reinterpret_cast<std::uintptr_t>(buf);
    sqe->len = len;
    sqe->user_data = tag;
}

void Close(IoRing& ring, unsigned slot, std::uint64_t tag) {
    io_uring_sqe* sqe = NextIoRequest(ring);
    ASSERT_NE(sqe, nullptr);
    sqe->opcode = IORING_OP_CLOSE;
    sqe->file_index = slot + 1;
    sqe->user_data = tag;
}

// Submits and takes the three results of one chain, by tag 0, 1, 2.
bool RunChain(IoRing& ring, std::int32_t (&results)[3]) {
    if (!SubmitIoRing(ring, 3)) return false;
    int taken = 0;
    std::uint64_t tag = 0;
    std::int32_t result = 0;
    while (taken < 3 && TakeIoRingResult(ring, tag, result)) {
        if (tag > 2) return false;
        results[tag] = result;
        ++taken;
    }
    return taken == 3 && !TakeIoRingResult(ring, tag, result);
}

TEST(IoRing, AFileOpenedIntoTheRingsTableIsReadAndClosedThere) {
    TestRing t;
    if (!t.opened) GTEST_SKIP() << "this host has no io_uring (or refuses it)";
    ScratchDir d;
    const std::string path = d.File("A.ZIP");
    WriteFile(path, "PK\x03\x04 the local header");
    const int before = OpenDescriptors();
    char buf[64] = {};
    Open(t.ring, path.c_str(), 1, IOSQE_IO_LINK, 0);
    Read(t.ring, 1, buf, sizeof buf, IOSQE_IO_HARDLINK, 1);
    Close(t.ring, 1, 2);
    std::int32_t results[3] = {};
    ASSERT_TRUE(RunChain(t.ring, results));
    EXPECT_EQ(results[0], 0);   // a slot of the table, no descriptor
    EXPECT_EQ(results[1], 21);  // every byte of the file
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(std::string(buf, 4), "PK\x03\x04");
    EXPECT_EQ(OpenDescriptors(), before);
}

// A chain whose opening or read fails: the error is the request's, the
// requests linked after a failed opening are cancelled, a close hard-linked
// after a failed read still runs, and the ring takes the next chain.
struct FailedChain {
    const char* name;
    bool fileThere;
    bool readEmptySlot;  // the read names a slot no opening filled
    std::int32_t open, read, close;
};

std::ostream& operator<<(std::ostream& os, const FailedChain& c) { return os << c.name; }

constexpr FailedChain kFailedChains[] = {
    {"missing file: read and close cancelled", false, false, -ENOENT, -ECANCELED, -ECANCELED},
    {"read of an empty slot: close still runs", true, true, 0, -EBADF, 0},
};

class IoRingFailure : public ::testing::TestWithParam<FailedChain> {};

TEST_P(IoRingFailure, PostsItsErrorAndLeavesNothingBehind) {
    const FailedChain& c = GetParam();
    TestRing t;
    if (!t.opened) GTEST_SKIP() << "this host has no io_uring (or refuses it)";
    ScratchDir d;
    const std::string path = d.File("A.ZIP");
    if (c.fileThere) WriteFile(path, "PK");
    const int before = OpenDescriptors();
    char buf[16];
    Open(t.ring, path.c_str(), 0, IOSQE_IO_LINK, 0);
    Read(t.ring, c.readEmptySlot ? 1 : 0, buf, sizeof buf, IOSQE_IO_HARDLINK, 1);
    Close(t.ring, 0, 2);
    std::int32_t results[3] = {};
    ASSERT_TRUE(RunChain(t.ring, results));
    EXPECT_EQ(results[0], c.open);
    EXPECT_EQ(results[1], c.read);
    EXPECT_EQ(results[2], c.close);
    EXPECT_EQ(OpenDescriptors(), before);
    // The ring goes on: a file that is there reads through the same slot.
    WriteFile(path, "PK again");
    Open(t.ring, path.c_str(), 0, IOSQE_IO_LINK, 0);
    Read(t.ring, 0, buf, sizeof buf, IOSQE_IO_HARDLINK, 1);
    Close(t.ring, 0, 2);
    ASSERT_TRUE(RunChain(t.ring, results));
    EXPECT_EQ(results[1], 8);
    EXPECT_EQ(results[2], 0);
}

INSTANTIATE_TEST_SUITE_P(Chains, IoRingFailure, ::testing::ValuesIn(kFailedChains));

// A queue holds what it was made for until it is submitted; a ring whose
// kernel lacks an operation asked for is refused whole, its descriptor closed.
TEST(IoRing, AFullQueueTakesNoMoreAndAnUnknownOperationRefusesTheRing) {
    TestRing t;
    if (!t.opened) GTEST_SKIP() << "this host has no io_uring (or refuses it)";
    const unsigned room = IoRingRoom(t.ring);
    EXPECT_GE(room, 8u);
    for (unsigned i = 0; i < room; ++i) {
        io_uring_sqe* sqe = NextIoRequest(t.ring);
        ASSERT_NE(sqe, nullptr);
        sqe->opcode = IORING_OP_NOP;
        sqe->user_data = i;
    }
    EXPECT_EQ(NextIoRequest(t.ring), nullptr);
    EXPECT_EQ(IoRingRoom(t.ring), 0u);
    ASSERT_TRUE(SubmitIoRing(t.ring, room));
    EXPECT_EQ(IoRingRoom(t.ring), room);
    std::uint64_t tag = 0;
    std::int32_t result = -1;
    for (unsigned i = 0; i < room; ++i) {
        ASSERT_TRUE(TakeIoRingResult(t.ring, tag, result));
        EXPECT_EQ(result, 0);
    }
    EXPECT_FALSE(TakeIoRingResult(t.ring, tag, result));

    const int before = OpenDescriptors();
    constexpr std::uint8_t kUnknown[] = {IORING_OP_READ, 250};
    IoRing refused;
    EXPECT_FALSE(OpenIoRing(refused, 8, 0, kUnknown, sizeof kUnknown));
    EXPECT_EQ(refused.Fd, -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
