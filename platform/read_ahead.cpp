#include "platform/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/io_ring.h"
#include "platform/process.h"

namespace {

// One queued item. Paths are copied into the slot, so the caller's strings
// may go at once; a path that does not fit is queued empty and passed over.
constexpr std::size_t kSlotPath = 1024;
constexpr std::size_t kMaxWindow = 256;
constexpr int kMaxReaders = 8;

// No member initializers: the queue's slots lie in zeroed static storage,
// and a constructor that set them would touch their quarter of a megabyte
// at every start, a sixth of an empty run.
struct Slot {
    bool Directory;
    std::size_t Length;  // 0: nothing to read ahead
    char Path[kSlotPath];
};

// The queue is counted, not indexed: items [Reached, Queued) are in the
// window, [Taken, Queued) wait for a reader. Slot i % Window holds item i.
struct Queue {
    ReadAheadSettings Settings;
    std::mutex Lock;
    std::condition_variable Work;
    std::condition_variable Idle;
    std::uint64_t Reached = 0;
    std::uint64_t Taken = 0;
    std::uint64_t Queued = 0;
    int Waiting = 0;  // readers asleep for want of work
    int Busy = 0;     // readers between taking an item and finishing it
    bool Stop = false;
    bool Running = false;
    // The caller's pace: one bit per recent turn, set for a slow one.
    bool Slow = true;
    bool JudgeTurns = true;  // slow turns start the readers
    std::int64_t LastTurnNs = 0;
    std::uint8_t SlowTurns = 0;
    std::int64_t Done = 0;
    Slot Slots[kMaxWindow];
};

Queue gQueue;
std::vector<std::thread> gReaders;
// The ring its one reader drives, when the readers run on the ring.
IoRing gRing;
bool gOnRing = false;
std::atomic<int> gFailRing{0};
std::int64_t gRingFailures = 0;

void Hint(int fd, std::int64_t pos, std::int64_t len) {
    if (len > 0) posix_fadvise(fd, static_cast<off_t>(pos), static_cast<off_t>(len), POSIX_FADV_WILLNEED);
}

void ReadFileAhead(const char* path, const ReadAheadSettings& s) {
    // Without O_NONBLOCK a FIFO would hold the reader until a writer came.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::int64_t size = st.st_size;
        if (size <= s.Whole) {
            Hint(fd, 0, size);
        } else {
            Hint(fd, 0, s.Head);
            const std::int64_t tail = s.Tail < size ? s.Tail : size;
            Hint(fd, size - tail, tail);
        }
    }
    close(fd);
}

void ReadDirectoryAhead(const char* path) {
    DIR* d = opendir(*path == '\0' ? "." : path);
    if (d == nullptr) return;
    while (readdir(d) != nullptr) {
    }
    closedir(d);
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wakes a sleeping reader when the readers' lead over the caller has shrunk
// by a quarter of the window: readers that are ahead then cost one wake-up
// per quarter window instead of one per file.
void WakeIfBehind(Queue& q) {
    if (!q.Slow || q.Waiting == 0 || q.Taken == q.Queued) return;
    if (q.Taken - q.Reached <= q.Settings.Window - (q.Settings.Window + 3) / 4) q.Work.notify_one();
}

void ReaderLoop();
void RingLoop();
bool OpenReadAheadRing(const ReadAheadSettings& s);

// Called with the lock held; the readers wait for it before they look.
void StartReaders(Queue& q) {
    // The run's signals (an interrupt, a resized terminal) go to the run's
    // own thread: the readers are made with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (q.Settings.Ring && OpenReadAheadRing(q.Settings)) {
        try {
            gReaders.emplace_back(RingLoop);
            gOnRing = true;
        } catch (const std::system_error&) {
            CloseIoRing(gRing);
        }
    }
    for (int i = 0; !gOnRing && i < q.Settings.Readers; ++i) {
        // A host that cannot start a thread (resource limits) leaves the run
        // to read without read-ahead; the std::thread constructor says so by
        // throwing, which stays inside this function.
        try {
            gReaders.emplace_back(ReaderLoop);
        } catch (const std::system_error&) {
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    q.Running = !gReaders.empty();
}

// A turn that waited on the device takes some tens of microseconds at
// least; one served from memory, a few. Half of the last eight decide, so
// neither one large archive nor a directory's first file (its listing read)
// nor a moment of load on the machine starts the readers. Once started they
// stay on: read-ahead that works makes the turns quick, and that is no sign
// that the collection is in memory.
void NoteTurn(Queue& q) {
    if (q.Slow || !q.JudgeTurns) return;
    const std::int64_t now = NowNs();
    if (q.LastTurnNs != 0)
        q.SlowTurns = static_cast<std::uint8_t>(q.SlowTurns << 1 | (now - q.LastTurnNs >= q.Settings.SlowTurnNs));
    q.LastTurnNs = now;
    q.Slow = std::popcount(q.SlowTurns) >= 4;
    if (q.Slow && gReaders.empty()) StartReaders(q);
}

void ReaderLoop() {
    Queue& q = gQueue;
    char path[kSlotPath];
    std::unique_lock<std::mutex> lock(q.Lock);
    for (;;) {
        while (!q.Stop && (q.Taken == q.Queued || !q.Slow)) {
            if (q.Busy == 0) q.Idle.notify_all();
            ++q.Waiting;
            q.Work.wait(lock);
            --q.Waiting;
        }
        if (q.Stop) return;
        const Slot& slot = q.Slots[q.Taken % q.Settings.Window];
        const bool directory = slot.Directory;
        const std::size_t length = slot.Length;
        std::memcpy(path, slot.Path, length);
        path[length] = '\0';
        ++q.Taken;
        // Work that piled up while this reader slept goes to another too.
        if (q.Taken != q.Queued && q.Waiting > 0 && q.Slow) q.Work.notify_one();
        if (length == 0 && !directory) continue;
        ++q.Busy;
        lock.unlock();
        if (directory)
            ReadDirectoryAhead(path);
        else
            ReadFileAhead(path, q.Settings);
        lock.lock();
        --q.Busy;
        ++q.Done;
    }
}

// ---- The readers as the kernel's ring ----
//
// One thread puts each file's requests in the ring and the kernel works on
// the window's files at once: its status first (the inode read, which a
// reader thread waits for one file at a time), then, linked so that each
// waits for the one before, its opening into a slot of the ring's own file
// table, its head, its tail where the status gave a size past the whole,
// and its closing. A failed request (a file gone, refused, a read error)
// costs that file's read-ahead only: the requests linked after a failed
// opening are cancelled, a failed hint or read still closes the slot, and
// the run meets the file at its turn by its own reads, whose errors it
// notes as ever. Nothing read here reaches the run.

// Tags: the in-flight slot and the request's step.
enum RingStep : std::uint8_t { kStepStatus, kStepChain, kStepProbe };

struct InFlight {
    std::uint64_t Item;  // the queue's item number
    int Pending;         // results still to come for the item
    struct statx Status;
};

// The requests of one item: status, then opening, head, tail, closing.
constexpr unsigned kRequestsPerItem = 5;
// Paths go to the kernel by address, copied by it when the ring is entered:
// a block holds them from their queueing to that entry.
constexpr std::size_t kPathBlock = kMaxWindow * kSlotPath;

struct RingState {
    InFlight Slots[kMaxWindow];
    int Free[kMaxWindow];
    int FreeCount = 0;
    int InFlightCount = 0;
    char Paths[kPathBlock];
    std::size_t PathsUsed = 0;
    // Reads land here and are never looked at.
    alignas(4096) char Scratch[4096];
};

RingState gRingState;

constexpr std::uint8_t kRingOps[] = {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_FADVISE, IORING_OP_READ,
                                     IORING_OP_CLOSE};

bool OpenReadAheadRing(const ReadAheadSettings& s) {
    const unsigned window = static_cast<unsigned>(s.Window);
    if (!OpenIoRing(gRing, window * kRequestsPerItem, window, kRingOps, sizeof kRingOps)) return false;
    if (s.RingWorkers > 0) CapIoRingWorkers(gRing, s.RingWorkers, s.RingWorkers);
    return true;
}

std::uint64_t Tag(int slot, RingStep step) { return static_cast<std::uint64_t>(slot) << 8 | step; }

const char* KeepPath(RingState& r, const char* path, std::size_t length) {
    char* kept = r.Paths + r.PathsUsed;
    std::memcpy(kept, path, length);
    kept[length] = '\0';
    r.PathsUsed += length + 1;
    return kept;
}

// The queue's item n, taken into slot k: its status asked for.
bool AskStatus(RingState& r, int k, const char* path) {
    io_uring_sqe* sqe = NextIoRequest(gRing);
    if (sqe == nullptr) return false;
    sqe->opcode = IORING_OP_STATX;
    sqe->fd = AT_FDCWD;
    sqe->addr = reinterpret_cast<std::uintptr_t>(path);
    sqe->len = STATX_TYPE | STATX_SIZE;
    sqe->off = reinterpret_cast<std::uintptr_t>(&r.Slots[k].Status);
    sqe->user_data = Tag(k, kStepStatus);
    r.Slots[k].Pending = 1;
    return true;
}

// One step of the chain on the file in slot k: a hint or a read of its
// bytes [pos, pos + len).
void Fetch(const ReadAheadSettings& s, int k, std::int64_t pos, std::int64_t len, unsigned& requests) {
    io_uring_sqe* sqe = NextIoRequest(gRing);
    sqe->fd = gFailRing.load(std::memory_order_relaxed) == 2 ? static_cast<int>(s.Window) : k;
    sqe->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->off = static_cast<std::uint64_t>(pos);
    if (s.RingReads) {
        sqe->opcode = IORING_OP_READ;
        sqe->addr = reinterpret_cast<std::uintptr_t>(gRingState.Scratch);
        sqe->len = static_cast<unsigned>(len < 4096 ? len : 4096);
    } else {
        sqe->opcode = IORING_OP_FADVISE;
        sqe->len = static_cast<unsigned>(len);
        sqe->fadvise_advice = POSIX_FADV_WILLNEED;
    }
    sqe->user_data = Tag(k, kStepChain);
    ++requests;
}

// The file's status has come: a regular file is opened, fetched and closed
// by linked requests. Room for them was kept when the item was taken.
void AskChain(RingState& r, const ReadAheadSettings& s, int k, const char* path) {
    const std::int64_t size = static_cast<std::int64_t>(r.Slots[k].Status.stx_size);
    unsigned requests = 0;
    io_uring_sqe* open = NextIoRequest(gRing);
    open->opcode = IORING_OP_OPENAT;
    open->fd = AT_FDCWD;
    open->addr = reinterpret_cast<std::uintptr_t>(gFailRing.load(std::memory_order_relaxed) == 1 ? "" : path);
    // Without O_NONBLOCK a file made a FIFO since its status would hold a
    // kernel thread until a writer came. A slot of the ring's table is no
    // descriptor of the process: no O_CLOEXEC (the kernel refuses it).
    open->open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    open->file_index = static_cast<unsigned>(k) + 1;
    open->flags = IOSQE_IO_LINK;
    open->user_data = Tag(k, kStepChain);
    ++requests;
    if (s.RingReads) {
        // Only the bytes asked for: no read-ahead of the host's own past them.
        io_uring_sqe* random = NextIoRequest(gRing);
        random->opcode = IORING_OP_FADVISE;
        random->fd = k;
        random->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        random->fadvise_advice = POSIX_FADV_RANDOM;
        random->user_data = Tag(k, kStepChain);
        ++requests;
    }
    if (size <= s.Whole) {
        Fetch(s, k, 0, size, requests);
    } else {
        Fetch(s, k, 0, s.Head, requests);
        const std::int64_t tail = s.Tail < size ? s.Tail : size;
        Fetch(s, k, size - tail, tail, requests);
    }
    io_uring_sqe* close = NextIoRequest(gRing);
    close->opcode = IORING_OP_CLOSE;
    close->file_index = static_cast<unsigned>(k) + 1;
    close->user_data = Tag(k, kStepChain);
    ++requests;
    r.Slots[k].Pending = static_cast<int>(requests);
}

// A one- or two-byte read of the file in slot k at pos: the page cache
// fetches the whole pages it touches, and nothing past them (the file is
// marked for random reads first), and next to nothing is copied.
void Touch(int k, std::uint64_t pos, unsigned len, std::uint64_t tag, std::uint8_t link, unsigned& requests) {
    io_uring_sqe* sqe = NextIoRequest(gRing);
    sqe->opcode = IORING_OP_READ;
    sqe->fd = gFailRing.load(std::memory_order_relaxed) == 2 ? -1 : k;
    sqe->flags = static_cast<std::uint8_t>(IOSQE_FIXED_FILE | link);
    sqe->addr = reinterpret_cast<std::uintptr_t>(gRingState.Scratch);
    sqe->len = len;
    sqe->off = pos;
    sqe->user_data = tag;
    ++requests;
}

// Pages: the file opened into slot k, marked for random reads, its first
// page read and a probe of two bytes across the end of its second: a file
// of up to two pages is then in memory whole, and the probe's count says
// whether there is more.
void AskPages(RingState& r, int k, const char* path) {
    unsigned requests = 0;
    io_uring_sqe* open = NextIoRequest(gRing);
    open->opcode = IORING_OP_OPENAT;
    open->fd = AT_FDCWD;
    open->addr = reinterpret_cast<std::uintptr_t>(gFailRing.load(std::memory_order_relaxed) == 1 ? "" : path);
    open->open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    open->file_index = static_cast<unsigned>(k) + 1;
    open->flags = IOSQE_IO_LINK;
    open->user_data = Tag(k, kStepChain);
    ++requests;
    io_uring_sqe* random = NextIoRequest(gRing);
    random->opcode = IORING_OP_FADVISE;
    random->fd = k;
    random->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    random->fadvise_advice = POSIX_FADV_RANDOM;
    random->user_data = Tag(k, kStepChain);
    ++requests;
    Touch(k, 0, 1, Tag(k, kStepChain), IOSQE_IO_HARDLINK, requests);
    Touch(k, 8191, 2, Tag(k, kStepProbe), 0, requests);
    r.Slots[k].Pending = static_cast<int>(requests);
}

// The probe has answered: a larger file has its last two pages read (its
// size taken now, its inode in memory since the opening); then the slot
// is closed by the ring's own thread, which holds the ring's lock at
// submission (a close linked behind a read would take it on a kernel
// thread).
void AskTailAndClose(RingState& r, int k, const char* path) {
    unsigned requests = 0;
    struct statx st {};
    if (path != nullptr && statx(AT_FDCWD, path, 0, STATX_SIZE, &st) == 0 && st.stx_size > 8192) {
        Touch(k, st.stx_size - 4096, 1, Tag(k, kStepChain), IOSQE_IO_HARDLINK, requests);
        Touch(k, st.stx_size - 1, 1, Tag(k, kStepChain), IOSQE_IO_HARDLINK, requests);
    }
    io_uring_sqe* close = NextIoRequest(gRing);
    close->opcode = IORING_OP_CLOSE;
    close->file_index = static_cast<unsigned>(k) + 1;
    close->user_data = Tag(k, kStepChain);
    ++requests;
    r.Slots[k].Pending += static_cast<int>(requests);
}

// An item's requests are all answered: its slot is free again. Called with
// the lock held.
void FinishSlot(Queue& q, RingState& r, int k) {
    r.Free[r.FreeCount++] = k;
    --r.InFlightCount;
    --q.Busy;
    ++q.Done;
}

void RingLoop() {
    Queue& q = gQueue;
    RingState& r = gRingState;
    const std::size_t window = q.Settings.Window;
    const int depth = q.Settings.RingDepth > 0 && q.Settings.RingDepth < window ? static_cast<int>(q.Settings.RingDepth)
                                                                               : static_cast<int>(window);
    r.FreeCount = 0;
    for (int k = static_cast<int>(window) - 1; k >= 0; --k) r.Free[r.FreeCount++] = k;
    r.InFlightCount = 0;
    char path[kSlotPath];
    bool ringFailed = false;
    std::unique_lock<std::mutex> lock(q.Lock);
    for (;;) {
        r.PathsUsed = 0;
        // Items waiting and slots free: their status is asked for. One
        // slot's chain takes at most kRequestsPerItem requests, and the ring
        // holds that many for every slot, so asking never finds it full.
        bool asked = false;
        while (!q.Stop && q.Slow && q.Taken != q.Queued && r.InFlightCount < depth) {
            const Slot& slot = q.Slots[q.Taken % window];
            const std::uint64_t item = q.Taken++;
            if (slot.Length == 0 && !slot.Directory) continue;
            if (slot.Directory) {
                // No ring request reads a listing: the thread does it.
                std::memcpy(path, slot.Path, slot.Length);
                path[slot.Length] = '\0';
                ++q.Busy;
                lock.unlock();
                ReadDirectoryAhead(path);
                lock.lock();
                --q.Busy;
                ++q.Done;
                continue;
            }
            const int k = r.Free[--r.FreeCount];
            r.Slots[k].Item = item;
            if (q.Settings.RingPages && IoRingRoom(gRing) >= kRequestsPerItem) {
                AskPages(r, k, KeepPath(r, slot.Path, slot.Length));
                ++r.InFlightCount;
                ++q.Busy;
                asked = true;
                continue;
            }
            if (!AskStatus(r, k, KeepPath(r, slot.Path, slot.Length))) {
                r.Free[r.FreeCount++] = k;
                --q.Taken;
                asked = true;  // the queue is full: submitted first
                break;
            }
            ++r.InFlightCount;
            ++q.Busy;
            asked = true;
        }
        if (q.Stop) break;
        if (r.InFlightCount == 0 && !asked) {
            if (q.Taken == q.Queued || !q.Slow) {
                if (q.Busy == 0) q.Idle.notify_all();
                ++q.Waiting;
                q.Work.wait(lock);
                --q.Waiting;
            }
            continue;
        }
        lock.unlock();
        // Submits what was asked and waits for a result, unless there is
        // nothing in flight to wait for.
        if (!SubmitIoRing(gRing, r.InFlightCount > 0 ? 1 : 0)) {
            ringFailed = true;
            lock.lock();
            break;
        }
        r.PathsUsed = 0;
        lock.lock();
        std::uint64_t tag = 0;
        std::int32_t result = 0;
        while (TakeIoRingResult(gRing, tag, result)) {
            const int k = static_cast<int>(tag >> 8);
            InFlight& f = r.Slots[k];
            if ((tag & 0xFF) == kStepStatus) {
                // A file the caller has come to meanwhile is its own to read;
                // only a regular file is opened.
                const bool wanted = result == 0 && S_ISREG(f.Status.stx_mode) && f.Item >= q.Reached && !q.Stop;
                if (!wanted) {
                    FinishSlot(q, r, k);
                    continue;
                }
                // The caller has not reached the item: its slot in the queue
                // still holds its path.
                if (IoRingRoom(gRing) < kRequestsPerItem) {
                    FinishSlot(q, r, k);
                    continue;
                }
                const Slot& slot = q.Slots[f.Item % window];
                if (q.Settings.RingSync) {
                    std::memcpy(path, slot.Path, slot.Length);
                    path[slot.Length] = '\0';
                    lock.unlock();
                    ReadFileAhead(path, q.Settings);
                    lock.lock();
                    FinishSlot(q, r, k);
                    continue;
                }
                AskChain(r, q.Settings, k, KeepPath(r, slot.Path, slot.Length));
                continue;
            }
            // A failed step (or one cancelled after a failed opening) ends
            // nothing but itself: the slot is free once every step answered.
            gRingFailures += result < 0;
            if ((tag & 0xFF) == kStepProbe) {
                --f.Pending;
                if (IoRingRoom(gRing) < 3) {
                    // No room (a submission the kernel left): the slot is
                    // closed by the next opening into it.
                    if (f.Pending == 0) FinishSlot(q, r, k);
                    continue;
                }
                const bool more = result == 2 && f.Item >= q.Reached && !q.Stop;
                const Slot& slot = q.Slots[f.Item % window];
                const char* kept = nullptr;
                if (more) {
                    std::memcpy(path, slot.Path, slot.Length);
                    path[slot.Length] = '\0';
                    kept = path;
                }
                AskTailAndClose(r, k, kept);
                continue;
            }
            if (--f.Pending == 0) FinishSlot(q, r, k);
        }
    }
    // Stopping, or the ring would take no more: closing it ends what is in
    // flight, and a failed ring leaves the thread to read ahead as a reader.
    lock.unlock();
    CloseIoRing(gRing);
    lock.lock();
    q.Busy -= r.InFlightCount;
    r.InFlightCount = 0;
    if (!ringFailed) return;
    gOnRing = false;
    lock.unlock();
    ReaderLoop();
}

bool Queue1(std::string_view path, bool directory) {
    Queue& q = gQueue;
    std::lock_guard<std::mutex> lock(q.Lock);
    if (!q.Running || q.Queued - q.Reached >= q.Settings.Window) return false;
    Slot& slot = q.Slots[q.Queued % q.Settings.Window];
    slot.Directory = directory;
    // A directory's path may be empty (the current directory); a file's not.
    const bool fits = path.size() < kSlotPath && path.find('\0') == std::string_view::npos;
    slot.Length = fits ? path.size() : 0;
    if (fits) std::memcpy(slot.Path, path.data(), path.size());
    if (!fits) slot.Directory = false;
    ++q.Queued;
    WakeIfBehind(q);
    return true;
}

}  // namespace

ReadAheadSettings DefaultReadAheadSettings() {
    const int cores = UsableCores();
    ReadAheadSettings s;
    s.Readers = cores >= 4 ? 2 : 1;
    // Deep enough that a device under load has answered a file's reads by
    // its turn: with 128 files ahead a cold run over many small archives
    // took 0.28 of its time without read-ahead, with 32 ahead 0.39.
    s.Window = 128;
    // The run reads a 512-byte head and a 4 KiB tail of each archive; more
    // costs the device time that the next files' reads need (a 64 KiB tail
    // ran twice as slow as a 4 KiB one).
    s.Head = 4096;
    s.Tail = 4096;
    s.Whole = s.Head + s.Tail;
    s.SlowTurnNs = 40000;
    // For measuring only: TALVORN_RING=h (hints), r (reads), s (statuses on
    // the ring, hints by the thread), p (pages); 0 the reader threads.
    if (const char* e = std::getenv("TALVORN_RING")) {
        s.Ring = e[0] != '0';
        s.RingReads = e[0] == 'r';
        s.RingSync = e[0] == 's';
        s.RingPages = e[0] == 'p';
        if (const char* w = std::getenv("TALVORN_RING_WORKERS")) s.RingWorkers = static_cast<unsigned>(std::atoi(w));
        if (const char* w = std::getenv("TALVORN_RING_DEPTH")) s.RingDepth = static_cast<std::size_t>(std::atoi(w));
        if (const char* w = std::getenv("TALVORN_RING_WINDOW")) s.Window = static_cast<std::size_t>(std::atoi(w));
    }
    return s;
}

bool StartReadAhead(const ReadAheadSettings& settings) {
    StopReadAhead();
    // A run that ends by exit (a fatal error of its own files) stops the
    // readers before the program's statics go.
    static const bool stopAtExit = std::atexit(StopReadAhead) == 0;
    (void)stopAtExit;
    Queue& q = gQueue;
    const ReadAheadSettings defaults = DefaultReadAheadSettings();
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Settings = settings;
    if (q.Settings.Readers <= 0) q.Settings.Readers = defaults.Readers;
    if (q.Settings.Readers > kMaxReaders) q.Settings.Readers = kMaxReaders;
    if (q.Settings.Window == 0) q.Settings.Window = defaults.Window;
    if (q.Settings.Window > kMaxWindow) q.Settings.Window = kMaxWindow;
    q.Reached = q.Taken = q.Queued = 0;
    q.Stop = false;
    q.Done = 0;
    q.LastTurnNs = 0;
    q.SlowTurns = 0;
    q.JudgeTurns = true;
    q.Running = true;
    gReaders.reserve(kMaxReaders);
    // The readers start with the first slow turns: a run over a collection
    // in memory stays one thread, and pays nothing for the service.
    q.Slow = q.Settings.SlowTurnNs <= 0;
    if (q.Slow) StartReaders(q);
    return q.Running;
}

void StopReadAhead() {
    Queue& q = gQueue;
    {
        std::lock_guard<std::mutex> lock(q.Lock);
        q.Stop = true;
        q.Running = false;
    }
    q.Work.notify_all();
    for (std::thread& t : gReaders) t.join();
    gReaders.clear();
    gOnRing = false;
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Reached = q.Taken = q.Queued = 0;
}

bool ReadAheadRunning() {
    std::lock_guard<std::mutex> lock(gQueue.Lock);
    return gQueue.Running;
}

void ReadAheadJudgeTurns(bool judge) {
    std::lock_guard<std::mutex> lock(gQueue.Lock);
    gQueue.JudgeTurns = judge;
}

void ReadAheadStartReaders() {
    Queue& q = gQueue;
    std::lock_guard<std::mutex> lock(q.Lock);
    if (!q.Running || q.Slow) return;
    q.Slow = true;
    if (gReaders.empty()) StartReaders(q);
    q.Work.notify_all();
}

bool ReadAheadFile(std::string_view hostPath) { return Queue1(hostPath, false); }

bool ReadAheadDirectory(std::string_view hostDir) { return Queue1(hostDir, true); }

void ReadAheadReached() {
    Queue& q = gQueue;
    std::lock_guard<std::mutex> lock(q.Lock);
    NoteTurn(q);
    if (q.Reached == q.Queued) return;
    // The caller reads it now: a reader that has not come to it passes it by.
    if (q.Taken == q.Reached) ++q.Taken;
    ++q.Reached;
    WakeIfBehind(q);
}

void ReadAheadDropQueued() {
    Queue& q = gQueue;
    std::lock_guard<std::mutex> lock(q.Lock);
    q.Reached = q.Taken = q.Queued;
}

std::size_t ReadAheadRoom() {
    Queue& q = gQueue;
    std::lock_guard<std::mutex> lock(q.Lock);
    if (!q.Running) return 0;
    return q.Settings.Window - static_cast<std::size_t>(q.Queued - q.Reached);
}

void WaitForReadAheadForTests() {
    Queue& q = gQueue;
    std::unique_lock<std::mutex> lock(q.Lock);
    q.Work.notify_all();
    q.Idle.wait(lock, [] {
        const Queue& w = gQueue;
        return !w.Running || ((w.Taken == w.Queued || !w.Slow) && w.Busy == 0);
    });
}

std::int64_t ReadAheadDoneForTests() {
    std::lock_guard<std::mutex> lock(gQueue.Lock);
    return gQueue.Done;
}

bool ReadAheadOnRingForTests() {
    std::lock_guard<std::mutex> lock(gQueue.Lock);
    return gOnRing;
}

void FailRingRequestsForTests(int step) { gFailRing.store(step); }

std::int64_t RingFailuresForTests() {
    std::lock_guard<std::mutex> lock(gQueue.Lock);
    return gRingFailures;
}
