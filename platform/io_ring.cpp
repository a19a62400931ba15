#include "platform/io_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The queues' heads and tails are shared with the kernel: read with acquire,
// written with release, as the kernel does on its side.
unsigned LoadAcquire(const unsigned* p) {
    return std::atomic_ref<const unsigned>(*p).load(std::memory_order_acquire);
}
void StoreRelease(unsigned* p, unsigned v) { std::atomic_ref<unsigned>(*p).store(v, std::memory_order_release); }

int Setup(unsigned entries, io_uring_params& p) {
    return static_cast<int>(syscall(__NR_io_uring_setup, entries, &p));
}
int Enter(int fd, unsigned submit, unsigned wait, unsigned flags) {
    return static_cast<int>(syscall(__NR_io_uring_enter, fd, submit, wait, flags, nullptr, 0));
}
int Register(int fd, unsigned op, void* arg, unsigned n) {
    return static_cast<int>(syscall(__NR_io_uring_register, fd, op, arg, n));
}

void* Map(int fd, std::size_t size, off_t offset) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
}

// True when the kernel serves every operation named.
bool Serves(int fd, const std::uint8_t* ops, std::size_t opCount) {
    constexpr unsigned kProbeOps = 256;
    alignas(io_uring_probe) unsigned char buf[sizeof(io_uring_probe) + kProbeOps * sizeof(io_uring_probe_op)] = {};
    auto* probe = reinterpret_cast<io_uring_probe*>(buf);
    if (Register(fd, IORING_REGISTER_PROBE, probe, kProbeOps) < 0) return false;
    for (std::size_t i = 0; i < opCount; ++i)
        if (ops[i] > probe->last_op || !(probe->ops[ops[i]].flags & IO_URING_OP_SUPPORTED)) return false;
    return true;
}

}  // namespace

bool OpenIoRing(IoRing& ring, unsigned entries, unsigned files, const std::uint8_t* ops, std::size_t opCount) {
    ring = IoRing{};
    io_uring_params p{};
    // Larger than the host allows is cut to what it allows.
    p.flags = IORING_SETUP_CLAMP;
    ring.Fd = Setup(entries, p);
    if (ring.Fd < 0) {
        ring.Fd = -1;
        return false;
    }
    // Both queues in one mapping wherever the kernel offers it (5.4 on).
    ring.SqMapSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    ring.CqMapSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single && ring.CqMapSize > ring.SqMapSize) ring.SqMapSize = ring.CqMapSize;
    ring.SqMap = Map(ring.Fd, ring.SqMapSize, IORING_OFF_SQ_RING);
    ring.CqMap = single ? ring.SqMap : Map(ring.Fd, ring.CqMapSize, IORING_OFF_CQ_RING);
    ring.SqesSize = p.sq_entries * sizeof(io_uring_sqe);
    ring.Sqes = Map(ring.Fd, ring.SqesSize, IORING_OFF_SQES);
    if (ring.SqMap == nullptr || ring.CqMap == nullptr || ring.Sqes == nullptr || !Serves(ring.Fd, ops, opCount)) {
        CloseIoRing(ring);
        return false;
    }
    auto* sq = static_cast<unsigned char*>(ring.SqMap);
    auto* cq = static_cast<unsigned char*>(ring.CqMap);
    ring.SqHead = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    ring.SqTail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    ring.SqArray = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    ring.SqMask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    ring.SqEntries = p.sq_entries;
    ring.CqHead = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    ring.CqTail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    ring.Cqes = cq + p.cq_off.cqes;
    ring.CqMask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    if (files > 0) {
        // A table of empty slots (5.19 on), filled by the opens that name one.
        io_uring_rsrc_register table{};
        table.nr = files;
        table.flags = IORING_RSRC_REGISTER_SPARSE;
        if (Register(ring.Fd, IORING_REGISTER_FILES2, &table, sizeof table) < 0) {
            CloseIoRing(ring);
            return false;
        }
        ring.Files = files;
    }
    return true;
}

void CloseIoRing(IoRing& ring) {
    if (ring.Sqes != nullptr) munmap(ring.Sqes, ring.SqesSize);
    if (ring.CqMap != nullptr && ring.CqMap != ring.SqMap) munmap(ring.CqMap, ring.CqMapSize);
    if (ring.SqMap != nullptr) munmap(ring.SqMap, ring.SqMapSize);
    // The kernel finishes what is still in flight and drops the file table.
    if (ring.Fd >= 0) close(ring.Fd);
    ring = IoRing{};
}

io_uring_sqe* NextIoRequest(IoRing& ring) {
    const unsigned tail = *ring.SqTail + ring.Queued;
    if (tail - LoadAcquire(ring.SqHead) >= ring.SqEntries) return nullptr;
    const unsigned index = tail & ring.SqMask;
    auto* sqe = static_cast<io_uring_sqe*>(ring.Sqes) + index;
    std::memset(sqe, 0, sizeof *sqe);
    ring.SqArray[index] = index;
    ++ring.Queued;
    return sqe;
}

unsigned IoRingRoom(const IoRing& ring) {
    return ring.SqEntries - (*ring.SqTail + ring.Queued - LoadAcquire(ring.SqHead));
}

bool SubmitIoRing(IoRing& ring, unsigned waitFor) {
    StoreRelease(ring.SqTail, *ring.SqTail + ring.Queued);
    ring.Queued = 0;
    for (;;) {
        // What the kernel has not taken yet, this call's and any left before.
        const unsigned submit = *ring.SqTail - LoadAcquire(ring.SqHead);
        const unsigned flags = waitFor > 0 ? IORING_ENTER_GETEVENTS : 0;
        if (Enter(ring.Fd, submit, waitFor, flags) >= 0) return true;
        // An interrupted wait has submitted what it took; a full completion
        // queue (EBUSY) wants its results taken first.
        if (errno == EINTR) continue;
        return errno == EBUSY || errno == EAGAIN;
    }
}

bool TakeIoRingResult(IoRing& ring, std::uint64_t& tag, std::int32_t& result) {
    const unsigned head = *ring.CqHead;
    if (head == LoadAcquire(ring.CqTail)) return false;
    const auto* cqe = static_cast<const io_uring_cqe*>(ring.Cqes) + (head & ring.CqMask);
    tag = cqe->user_data;
    result = cqe->res;
    StoreRelease(ring.CqHead, head + 1);
    return true;
}

void CapIoRingWorkers(IoRing& ring, unsigned bounded, unsigned unbounded) {
    unsigned caps[2] = {bounded, unbounded};
    Register(ring.Fd, IORING_REGISTER_IOWQ_MAX_WORKERS, caps, 2);
}
