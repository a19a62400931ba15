#include "platform/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// Called with the lock held; the readers wait for it before they look.
void StartReaders(Queue& q) {
    // The run's signals (an interrupt, a resized terminal) go to the run's
    // own thread: the readers are made with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int i = 0; i < q.Settings.Readers; ++i) {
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
