// Read-ahead, cold, by the run's reader threads against the kernel's
// submission ring (platform/io_ring.h). A caller opens each archive of a
// list in turn and reads what the run reads of it (a 512-byte head, a 4 KiB
// tail), while the files up to a window ahead of it are fetched:
//
//   none        nothing ahead
//   readers     the run's read-ahead service (platform/read_ahead.h)
//   threads     its reader threads (one on up to three cores, two from
//               four) doing what its readers do (open, status, hints,
//               close), fed as the ring below is, without the service's
//               queue: the two ways of fetching side by side
//   ring-hint   one thread and the ring, a window of files in flight: each
//               file's status (IORING_OP_STATX), then linked its opening
//               into a slot of the ring's file table, hints of its head and
//               tail (IORING_OP_FADVISE, WILLNEED) and its closing
//   ring-read   the same, the file marked for random reads and its head
//               and tail read into a scratch block instead of hinted
//   ring-pages  no status: opening, random reads, a byte of the first page
//               and two across the end of the second (a file of up to two
//               pages whole); a larger file's size taken by the thread and
//               its last two pages touched, then the slot closed by the
//               thread's own submission
//
// The list's pages are dropped first; prints the caller's time and the
// process's processor time (every thread, the kernel's workers included).
//
//   cold_hints METHOD LIST [DEPTH]
//
// LIST holds one path a line; DEPTH caps the files in the ring's hands.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/io_ring.h"
#include "platform/process.h"
#include "platform/read_ahead.h"

namespace {

constexpr std::size_t kWindow = 128;  // the run's read-ahead window
constexpr std::int64_t kHead = 4096;
constexpr std::int64_t kTail = 4096;
constexpr std::int64_t kWhole = kHead + kTail;

enum class Method { None, Readers, Threads, RingHint, RingRead, RingPages };

// ---- The ring ahead of the caller ----

enum Step : std::uint8_t { kStatus, kChain, kProbe };

struct Flight {
    std::size_t File = 0;
    int Pending = 0;
    struct statx Status {};
};

struct RingAhead {
    Method How = Method::RingHint;
    const std::vector<std::string>* Files = nullptr;
    std::size_t Depth = kWindow;
    IoRing Ring;
    std::atomic<std::size_t> Caller{0};  // the file the caller is at
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable Moved;
    Flight Slots[kWindow];
    int Free[kWindow];
    int FreeCount = 0;
    std::size_t InFlight = 0;
    alignas(4096) char Scratch[4096];
};

std::uint64_t Tag(int k, Step s) { return static_cast<std::uint64_t>(k) << 8 | s; }

io_uring_sqe* Request(RingAhead& a, std::uint8_t op, int k, std::uint8_t flags, Step step) {
    io_uring_sqe* sqe = NextIoRequest(a.Ring);
    sqe->opcode = op;
    sqe->fd = k;
    sqe->flags = flags;
    sqe->user_data = Tag(k, step);
    ++a.Slots[k].Pending;
    return sqe;
}

void Open(RingAhead& a, int k, const std::string& path) {
    io_uring_sqe* sqe = Request(a, IORING_OP_OPENAT, k, IOSQE_IO_LINK, kChain);
    sqe->fd = AT_FDCWD;
    sqe->addr = reinterpret_cast<std::uintptr_t>(path.c_str());
    // A slot of the ring's table takes no O_CLOEXEC (the kernel refuses it).
    sqe->open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    sqe->file_index = static_cast<unsigned>(k) + 1;
}

void Advise(RingAhead& a, int k, int advice, std::int64_t pos, std::int64_t len) {
    io_uring_sqe* sqe = Request(a, IORING_OP_FADVISE, k, IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK, kChain);
    sqe->fadvise_advice = static_cast<unsigned>(advice);
    sqe->off = static_cast<std::uint64_t>(pos);
    sqe->len = static_cast<unsigned>(len);
}

void Read(RingAhead& a, int k, std::int64_t pos, std::int64_t len, std::uint8_t link, Step step) {
    io_uring_sqe* sqe = Request(a, IORING_OP_READ, k, static_cast<std::uint8_t>(IOSQE_FIXED_FILE | link), step);
    sqe->addr = reinterpret_cast<std::uintptr_t>(a.Scratch);
    sqe->len = static_cast<unsigned>(len < 4096 ? len : 4096);
    sqe->off = static_cast<std::uint64_t>(pos);
}

void Close(RingAhead& a, int k) {
    io_uring_sqe* sqe = Request(a, IORING_OP_CLOSE, k, 0, kChain);
    sqe->fd = 0;
    sqe->file_index = static_cast<unsigned>(k) + 1;
}

// Head and tail, or the whole of a small file, hinted or read.
void Fetch(RingAhead& a, int k, std::int64_t pos, std::int64_t len) {
    if (a.How == Method::RingRead)
        Read(a, k, pos, len, IOSQE_IO_HARDLINK, kChain);
    else
        Advise(a, k, POSIX_FADV_WILLNEED, pos, len);
}

void Chain(RingAhead& a, int k) {
    const std::string& path = (*a.Files)[a.Slots[k].File];
    const auto size = static_cast<std::int64_t>(a.Slots[k].Status.stx_size);
    Open(a, k, path);
    if (a.How == Method::RingRead) Advise(a, k, POSIX_FADV_RANDOM, 0, 0);
    if (size <= kWhole) {
        Fetch(a, k, 0, size);
    } else {
        Fetch(a, k, 0, kHead);
        Fetch(a, k, size - kTail, kTail);
    }
    Close(a, k);
}

void Take(RingAhead& a, std::size_t file) {
    const int k = a.Free[--a.FreeCount];
    Flight& f = a.Slots[k];
    f.File = file;
    f.Pending = 0;
    ++a.InFlight;
    const std::string& path = (*a.Files)[file];
    if (a.How == Method::RingPages) {
        Open(a, k, path);
        Advise(a, k, POSIX_FADV_RANDOM, 0, 0);
        Read(a, k, 0, 1, IOSQE_IO_HARDLINK, kChain);
        Read(a, k, 8191, 2, 0, kProbe);
        return;
    }
    io_uring_sqe* sqe = Request(a, IORING_OP_STATX, k, 0, kStatus);
    sqe->fd = AT_FDCWD;
    sqe->addr = reinterpret_cast<std::uintptr_t>(path.c_str());
    sqe->len = STATX_TYPE | STATX_SIZE;
    sqe->off = reinterpret_cast<std::uintptr_t>(&f.Status);
}

void Finish(RingAhead& a, int k) {
    a.Free[a.FreeCount++] = k;
    --a.InFlight;
}

void RingLoop(RingAhead& a) {
    const std::size_t n = a.Files->size();
    for (int k = static_cast<int>(kWindow) - 1; k >= 0; --k) a.Free[a.FreeCount++] = k;
    std::size_t next = 1;  // the caller reads the first file at once
    for (;;) {
        const std::size_t caller = a.Caller.load(std::memory_order_acquire);
        if (next <= caller) next = caller + 1;  // the caller is there: its own to read
        bool asked = false;
        // Every slot's requests fit the ring, which holds five for each.
        while (next < n && next <= caller + kWindow && a.InFlight < a.Depth) {
            Take(a, next++);
            asked = true;
        }
        if (a.InFlight == 0 && !asked) {
            if (next >= n || a.Stop.load()) return;
            std::unique_lock<std::mutex> lock(a.Lock);
            a.Moved.wait(lock, [&] { return a.Stop.load() || a.Caller.load() + kWindow >= next + kWindow / 4; });
            continue;
        }
        if (!SubmitIoRing(a.Ring, a.InFlight > 0 ? 1 : 0)) return;
        std::uint64_t tag = 0;
        std::int32_t result = 0;
        while (TakeIoRingResult(a.Ring, tag, result)) {
            const int k = static_cast<int>(tag >> 8);
            Flight& f = a.Slots[k];
            --f.Pending;
            const bool wanted = f.File > a.Caller.load(std::memory_order_relaxed);
            switch (static_cast<Step>(tag & 0xFF)) {
                case kStatus:
                    if (result == 0 && S_ISREG(f.Status.stx_mode) && wanted)
                        Chain(a, k);
                    else
                        Finish(a, k);
                    continue;
                case kProbe:
                    // Two bytes across the second page's end: more pages follow.
                    if (result == 2 && wanted) {
                        struct statx st {};
                        const std::string& path = (*a.Files)[f.File];
                        if (statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE, &st) == 0 && st.stx_size > kWhole) {
                            const auto size = static_cast<std::int64_t>(st.stx_size);
                            Read(a, k, size - kTail, 1, IOSQE_IO_HARDLINK, kChain);
                            Read(a, k, size - 1, 1, IOSQE_IO_HARDLINK, kChain);
                        }
                    }
                    Close(a, k);
                    continue;
                case kChain:
                    if (f.Pending == 0) Finish(a, k);
                    continue;
            }
        }
    }
}

// ---- Reader threads fed the same way ----

struct ThreadsAhead {
    const std::vector<std::string>* Files = nullptr;
    std::atomic<std::size_t> Caller{0};
    std::atomic<std::size_t> Next{1};
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable Moved;
};

void Hint(int fd, std::int64_t pos, std::int64_t len) {
    if (len > 0) posix_fadvise(fd, static_cast<off_t>(pos), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
}

void ThreadLoop(ThreadsAhead& a) {
    const std::size_t n = a.Files->size();
    for (;;) {
        std::size_t file = a.Next.load();
        const std::size_t caller = a.Caller.load(std::memory_order_acquire);
        if (file <= caller) {
            a.Next.compare_exchange_weak(file, caller + 1);
            continue;
        }
        if (file >= n || file > caller + kWindow) {
            if (file >= n || a.Stop.load()) return;
            std::unique_lock<std::mutex> lock(a.Lock);
            a.Moved.wait(lock, [&] { return a.Stop.load() || a.Caller.load() + kWindow >= a.Next.load() + kWindow / 4; });
            continue;
        }
        if (!a.Next.compare_exchange_weak(file, file + 1)) continue;
        const int fd = open((*a.Files)[file].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            if (st.st_size <= kWhole) {
                Hint(fd, 0, st.st_size);
            } else {
                Hint(fd, 0, kHead);
                Hint(fd, st.st_size - kTail, kTail);
            }
        }
        close(fd);
    }
}

// ---- The caller ----

void DropPages(const std::vector<std::string>& files) {
    for (const std::string& f : files) {
        const int fd = open(f.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool ParseMethod(std::string_view s, Method& m) {
    constexpr std::pair<std::string_view, Method> kMethods[] = {
        {"none", Method::None},          {"readers", Method::Readers},     {"threads", Method::Threads},
        {"ring-hint", Method::RingHint}, {"ring-read", Method::RingRead}, {"ring-pages", Method::RingPages},
    };
    for (const auto& [name, method] : kMethods) {
        if (s != name) continue;
        m = method;
        return true;
    }
    return false;
}

constexpr std::uint8_t kRingOps[] = {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_FADVISE, IORING_OP_READ,
                                     IORING_OP_CLOSE};

}  // namespace

int main(int argc, char** argv) {
    Method how = Method::None;
    if (argc < 3 || !ParseMethod(argv[1], how)) {
        std::fprintf(stderr, "usage: cold_hints none|readers|threads|ring-hint|ring-read|ring-pages LIST [DEPTH]\n");
        return 1;
    }
    std::vector<std::string> files;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.push_back(line);
    DropPages(files);

    static RingAhead ring;
    std::thread ringThread;
    static ThreadsAhead threads;
    std::vector<std::thread> readerThreads;
    bool readers = false;
    if (how == Method::Readers) {
        ReadAheadSettings s = DefaultReadAheadSettings();
        s.SlowTurnNs = 0;  // at once: the list is known to be cold
        readers = StartReadAhead(s);
    } else if (how == Method::Threads) {
        threads.Files = &files;
        const int n = UsableCores() >= 4 ? 2 : 1;
        for (int i = 0; i < n; ++i) readerThreads.emplace_back(ThreadLoop, std::ref(threads));
    } else if (how != Method::None) {
        ring.How = how;
        ring.Files = &files;
        if (argc > 3) ring.Depth = std::stoul(argv[3]);
        if (ring.Depth == 0 || ring.Depth > kWindow) ring.Depth = kWindow;
        if (!OpenIoRing(ring.Ring, 5 * kWindow, kWindow, kRingOps, sizeof kRingOps)) {
            std::fprintf(stderr, "cold_hints: no io_uring on this host\n");
            return 1;
        }
        ringThread = std::thread(RingLoop, std::ref(ring));
    }

    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuMs();
    std::size_t queued = 1;  // for the readers: the next file to hand them
    char head[512];
    char tail[4096];
    long long bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (readers) {
            if (i > 0) ReadAheadReached();
            if (queued <= i) queued = i + 1;
            while (queued < files.size() && ReadAheadRoom() > 0 && ReadAheadFile(files[queued])) ++queued;
        } else if (ringThread.joinable()) {
            ring.Caller.store(i, std::memory_order_release);
            if (i % (kWindow / 4) == 0) {
                std::lock_guard<std::mutex> lock(ring.Lock);
                ring.Moved.notify_one();
            }
        } else if (!readerThreads.empty()) {
            threads.Caller.store(i, std::memory_order_release);
            if (i % (kWindow / 4) == 0) {
                std::lock_guard<std::mutex> lock(threads.Lock);
                threads.Moved.notify_all();
            }
        }
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const off_t size = lseek(fd, 0, SEEK_END);
        bytes += pread(fd, head, sizeof head, 0);
        if (size > static_cast<off_t>(sizeof head)) bytes += pread(fd, tail, sizeof tail, size > 4096 ? size - 4096 : 0);
        close(fd);
    }
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ringThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(ring.Lock);
            ring.Stop.store(true);
            ring.Caller.store(files.size());
        }
        ring.Moved.notify_one();
        ringThread.join();
        CloseIoRing(ring.Ring);
    }
    if (!readerThreads.empty()) {
        {
            std::lock_guard<std::mutex> lock(threads.Lock);
            threads.Stop.store(true);
            threads.Caller.store(files.size());
        }
        threads.Moved.notify_all();
        for (std::thread& t : readerThreads) t.join();
    }
    StopReadAhead();
    const double cpu = CpuMs() - c0;
    std::printf("%s: %zu files, %lld bytes, %.1f ms, cpu %.1f ms\n", argv[1], files.size(), bytes, wall, cpu);
    return 0;
}
