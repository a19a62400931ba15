#include "report/side_walk.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/detect.h"
#include "archive/walker_table.h"
#include "platform/dir_search.h"

namespace {

constexpr int kMaxWalkers = 16;
constexpr std::size_t kMaxWindow = 64;
// The run finds the archives it hands ahead in its search: a full window
// must fit in what the search finds ahead.
static_assert(kMaxWindow <= kSearchAhead);

// What one side writes often stands apart from what the other side writes,
// so that a store does not take the other's cache line away.
constexpr std::size_t kLine = 64;

// One archive handed: where its entry begins in the directory's read, set
// by the run before the archive is queued, and its result, set by whoever
// walks it before it is marked done (with its number, so that a mark left
// from the slot's last archive is not taken for this one's). A slot of its
// own lines: the walker that fills one takes no line of its neighbours'.
struct alignas(kLine) Slot {
    std::atomic<std::uint64_t> DoneMark{0};  // the archive's number + 1, once walked
    std::uint32_t At = 0;
    ArchiveTurn Turn;
};

// Room made for a walker's archive paths.
constexpr std::size_t kPathRoom = 1024;

// The archives are numbered, not indexed: [Reached, Queued) are in the
// window, [Taken, Queued) wait for a walker. Slot i % Window holds number i.
// Only the run queues and reaches; walkers and the run take, each archive
// once. Nobody takes a lock: a walker sleeps only when nothing waits for it,
// and the run only when the archive at its turn is in a walker's hands.
// What is written often has a line of its own, and what is read at every
// archive is kept apart from what is written at every archive: a store
// then takes no line from a thread that only reads it.
struct Walkers {
    // Set while no walker takes an archive (at the start, and at a
    // directory's first hand-over, seen by a walker through Queued).
    alignas(kLine) std::size_t Window = 0;
    // With cores to spare a walker out of work looks for more a moment
    // before it sleeps: in a steady stream the next archive comes within
    // microseconds, and a wake-up costs the run more than that.
    bool Spin = false;
    // The directory whose entries name the archives handed.
    const HostDirectoryRead* Directory = nullptr;
    // Made when walkers first start: a run that needs none pays nothing.
    std::unique_ptr<Slot[]> Slots;
    // The run's own, written at every archive.
    alignas(kLine) bool Running = false;
    std::uint64_t Reached = 0;
    std::uint64_t Handed = 0;  // what it last stored in Queued
    std::shared_ptr<const HostDirectoryRead> DirectoryKept;
    alignas(kLine) std::atomic<std::uint64_t> Queued{0};
    alignas(kLine) std::atomic<std::uint64_t> Taken{0};
    alignas(kLine) std::atomic<int> Busy{0};  // walkers trying to take an archive, or walking one
    // Going to sleep and waking.
    alignas(kLine) std::atomic<int> Sleeping{0};  // walkers asleep for want of work
    // A wake-up is on its way: no second one until a walker is up.
    std::atomic<bool> WakePending{false};
    // And one of every walker, for a window filled while they slept.
    std::atomic<bool> WakeAllPending{false};
    // A futex word: changed to wake the walkers.
    std::atomic<std::uint32_t> WorkSignal{0};
    // Seldom changed.
    alignas(kLine) std::atomic<bool> Stop{false};
    // Walkers numbered from this on take no archive.
    std::atomic<int> AtWork{0};
    // A walker's walks have waited on the device.
    std::atomic<bool> Cold{false};
    // The run waits for the archive at its turn, on this futex word.
    alignas(kLine) std::atomic<bool> RunWaiting{false};
    std::atomic<std::uint32_t> ReadySignal{0};
};

Walkers gWalkers;

// The first walker, which starts the others and waits for them to end.
std::thread gFirst;

// A walker woken for a single archive costs more than the archive: sleeping
// walkers are woken once a few archives wait for them. The run, which walks
// what no walker has taken at its turn, never waits for them.
std::size_t WakeBatch(const Walkers& w) { return w.Window / 4 > 0 ? w.Window / 4 : 1; }

void WakeWalkers(Walkers& w, bool all) {
    w.WorkSignal.fetch_add(1);
    if (all)
        w.WorkSignal.notify_all();
    else
        w.WorkSignal.notify_one();
}

// Wakes one sleeping walker when archives wait for it and no wake-up is on
// its way already. The flag goes up before the sleepers are counted: a
// walker that leaves its sleep after the count then lowers it, and no flag
// stays up with nobody on the way to lower it.
void WakeOneIfDue(Walkers& w, std::uint64_t waiting, std::uint64_t batch) {
    if (waiting < batch || w.Sleeping.load() == 0 || w.WakePending.load() || w.WakePending.exchange(true)) return;
    if (w.Sleeping.load() == 0) {
        w.WakePending.store(false);
        return;
    }
    WakeWalkers(w, false);
}

// A short pause of a waiting loop, which leaves the core's other thread
// and the memory bus alone.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a walker out of work looks for more before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(50);

// True when an archive waits for a walker, or the walkers are to stop,
// before the spin time is up.
bool WorkComesSoon(const Walkers& w) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (w.Stop.load(std::memory_order_relaxed) ||
                w.Taken.load(std::memory_order_relaxed) < w.Queued.load(std::memory_order_relaxed))
                return true;
            Pause();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

// Takes the next archive that no one has taken; false when none waits.
bool TakeNext(Walkers& w, std::uint64_t& number) {
    std::uint64_t taken = w.Taken.load();
    for (;;) {
        if (taken >= w.Queued.load()) return false;
        if (w.Taken.compare_exchange_weak(taken, taken + 1)) {
            number = taken;
            return true;
        }
    }
}

void MarkDone(Walkers& w, Slot& slot, std::uint64_t number) {
    slot.DoneMark.store(number + 1);
    if (w.RunWaiting.load()) {
        w.ReadySignal.fetch_add(1);
        w.ReadySignal.notify_all();
    }
}

void WalkerLoop(int index) {
    Walkers& w = gWalkers;
    ArchiveWalk walk;  // this walker's own, kept from one archive to the next
    // A bit per recent walk, set for one with a read that waited on the
    // device: half of the last eight say that the collection is there. A
    // walk that is slow for what it counts (200,000 members) says nothing.
    std::uint8_t slowWalks = 0;
    CountWaitedReadsOnThisThread();
    // Each walker opens and closes its archives in a descriptor table of its
    // own: in the shared one the threads' opens and closes queued on its
    // lock, and every read paid to count its file's users.
    KeepOwnDescriptorsOnThisThread();
    std::string hostPath;  // the archive's, made from its directory and entry
    // What the walks need is made before the first: the loop allocates
    // nothing (but for a path longer than the room made, once).
    PrepareArchiveWalk(walk);
    hostPath.reserve(kPathRoom);
    while (!w.Stop.load()) {
        // Busy before the taking, so that a run forgetting what it handed
        // waits for a walker that takes an archive meanwhile.
        w.Busy.fetch_add(1);
        std::uint64_t number = 0;
        if (index < w.AtWork.load() && TakeNext(w, number)) {
            // Archives that piled up while the walkers slept go to another too.
            WakeOneIfDue(w, w.Queued.load() - w.Taken.load(), 1);
            Slot& slot = w.Slots[number % w.Window];
            TakeWaitedReads();
            hostPath.assign(w.Directory->HostDir).append(ReadEntryName(*w.Directory, slot.At));
            WalkArchiveForTurn(walk, hostPath, slot.Turn);
            const bool slow = TakeWaitedReads() > 0;
            MarkDone(w, slot, number);
            slowWalks = static_cast<std::uint8_t>(slowWalks << 1 | slow);
            if (std::popcount(slowWalks) >= 4 && !w.Cold.load(std::memory_order_relaxed)) w.Cold.store(true);
            w.Busy.fetch_sub(1);
            continue;
        }
        w.Busy.fetch_sub(1);
        // One not let work waits for that to change, apart from the others.
        const int atWork = w.AtWork.load();
        if (index >= atWork) {
            if (!w.Stop.load()) w.AtWork.wait(atWork);
            continue;
        }
        if (w.Spin && WorkComesSoon(w)) continue;
        const std::uint32_t signal = w.WorkSignal.load();
        w.Sleeping.fetch_add(1);
        if (!w.Stop.load() && w.Taken.load() >= w.Queued.load()) w.WorkSignal.wait(signal);
        w.Sleeping.fetch_sub(1);
        w.WakePending.store(false);
        if (w.WakeAllPending.load(std::memory_order_relaxed)) w.WakeAllPending.store(false);
    }
}

// A walker that first starts the next one, while more are to come, walks,
// and at the end waits for the one it started.
void WalkerChain(int index, int more) {
    std::thread next;
    if (more > 0 && !gWalkers.Stop.load()) {
        try {
            next = std::thread(WalkerChain, index + 1, more - 1);
        } catch (const std::system_error&) {
        }
    }
    WalkerLoop(index);
    if (next.joinable()) next.join();
}

// Forgets every archive handed and not taken by the run, once the walkers
// busy with one have finished it: their slots are free again.
void DropHanded(Walkers& w) {
    w.Taken.store(w.Handed);
    while (w.Busy.load() > 0) std::this_thread::yield();
    w.Reached = w.Handed;
}

// The host path of a handed archive, for the run's walk of it.
std::string gRunHostPath;

}  // namespace

void WalkArchiveForTurn(ArchiveWalk& walk, std::string_view hostPath, ArchiveTurn& turn, bool checkedLater) {
    SetWalkKeepsIdentity(walk, checkedLater);
    turn.Opened = false;
    turn.Row = nullptr;
    turn.Count = ArchiveCount{};
    TakeByteFileFailure();  // news of an earlier file on this thread, not of this one
    const ArchiveType type = DetectArchiveType(walk, hostPath);
    const WalkerRow* row = FindWalker(type);
    if (type != kTypeNone) {
        if (!RunReads(row)) {
            CloseArchive(walk);  // the file detection kept for the opening
        } else if (OpenArchive(walk, hostPath, type)) {
            turn.Opened = true;
            turn.Row = row;
            // A type that no row reads (255) opens and yields nothing.
            CountArchive(walk, RunPolicyOf(type).Counts, turn.Count);
            CloseArchive(walk);
        }
    }
    turn.Identified = WalkFileIdentity(walk, turn.Identity);
    turn.Failure = TakeByteFileFailure();
}

bool StartSideWalkers(int walkers, std::size_t window, bool spin) {
    StopSideWalkers();
    // A run that ends by exit (a fatal error of its own files) stops the
    // walkers before the program's statics go.
    static const bool stopAtExit = std::atexit(StopSideWalkers) == 0;
    (void)stopAtExit;
    Walkers& w = gWalkers;
    w.Window = window < 1 ? 1 : window > kMaxWindow ? kMaxWindow : window;
    w.Reached = 0;
    w.Handed = 0;
    w.Queued.store(0);
    w.Taken.store(0);
    if (!w.Slots) w.Slots = std::make_unique<Slot[]>(kMaxWindow);
    for (std::size_t i = 0; i < kMaxWindow; ++i) w.Slots[i].DoneMark.store(0);
    w.Stop.store(false);
    w.WakeAllPending.store(false);
    w.Spin = spin;
    w.AtWork.store(kMaxWalkers);
    w.Cold.store(false);
    const int others = (walkers < kMaxWalkers ? walkers : kMaxWalkers) - 1;
    if (others < 0) return false;
    // The run's signals (an interrupt, a resized terminal) go to the run's
    // own thread: the walkers are made with every signal blocked, each
    // walker starting the next with its mask, so that the run pays for
    // starting one thread (starting six took some hundred microseconds here).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // A host that cannot start a thread (resource limits) leaves the run to
    // walk every archive itself, or with fewer walkers; the std::thread
    // constructor says so by throwing, which stays inside this function and
    // the walker's that starts the next.
    try {
        gFirst = std::thread(WalkerChain, 0, others);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    w.Running = gFirst.joinable();
    return w.Running;
}

void AskSideWalkersToStop() {
    Walkers& w = gWalkers;
    w.Running = false;
    w.Stop.store(true);
    WakeWalkers(w, true);
    // Those not let work wake to a change of their count.
    w.AtWork.fetch_add(1);
    w.AtWork.notify_all();
}

void StopSideWalkers() {
    AskSideWalkersToStop();
    if (gFirst.joinable()) gFirst.join();
    Walkers& w = gWalkers;
    w.Reached = 0;
    w.Handed = 0;
    w.Queued.store(0);
    w.Taken.store(0);
    w.Directory = nullptr;
    w.DirectoryKept.reset();
}

bool SideWalkersRunning() { return gWalkers.Running; }

bool SideWalksWaitOnTheDevice() { return gWalkers.Cold.load(std::memory_order_relaxed); }

void SetSideWalkersAtWork(int walkers) {
    Walkers& w = gWalkers;
    w.AtWork.store(walkers);
    w.AtWork.notify_all();
}

std::size_t SideWalkRoom() {
    const Walkers& w = gWalkers;
    if (!w.Running) return 0;
    return w.Window - static_cast<std::size_t>(w.Handed - w.Reached);
}

void HandSideWalkDirectory(std::shared_ptr<const HostDirectoryRead> read) {
    Walkers& w = gWalkers;
    if (!w.Running) return;
    if (w.Reached != w.Handed) DropHanded(w);
    w.Directory = read.get();
    w.DirectoryKept = std::move(read);
}

void HandToSideWalkers(std::uint32_t at) {
    Walkers& w = gWalkers;
    const std::uint64_t queued = w.Handed;
    if (!w.Running || w.Directory == nullptr || queued - w.Reached >= w.Window) return;
    // The slot's last archive has been taken by the run: no one reads it.
    w.Slots[queued % w.Window].At = at;
    w.Handed = queued + 1;
    w.Queued.store(queued + 1);
    // In a steady stream no walker sleeps: the line the walkers take their
    // archives on is read only when one does. (A walker counts itself
    // asleep before it looks at Queued a last time, so one of the two sees
    // the other.)
    const int sleeping = w.Sleeping.load();
    if (sleeping == 0) return;
    // A window filled at a line's start wakes every walker at once: woken
    // one by one, each a wake-up's time after the last, they would leave
    // the first archives to the run. Otherwise one is woken, and it wakes
    // the next when more wait. Either way no second wake-up of the kind
    // goes while one is on its way: walkers woken but not yet given a core
    // (the run's, or one that other work holds) kept the window full while
    // the run walked the archives itself, and it woke them all again at
    // every archive. (A single wake-up on its way holds back no wake-up of
    // all: woken one by one they came up to a sixth later here.)
    const std::uint64_t waiting = queued + 1 - w.Taken.load();
    if (waiting == w.Window && sleeping > 1) {
        if (!w.WakeAllPending.exchange(true)) WakeWalkers(w, true);
    } else {
        WakeOneIfDue(w, waiting, WakeBatch(w));
    }
}

SideTurn TakeSideWalked(ArchiveWalk& runWalk, std::uint32_t at, std::string_view hostPath, ArchiveTurn& own,
                        const ArchiveTurn*& turn) {
    Walkers& w = gWalkers;
    if (!w.Running || w.Reached == w.Handed) return SideTurn::NotHanded;
    const std::uint64_t number = w.Reached;
    Slot& head = w.Slots[number % w.Window];
    // Not the archive handed first (the search was begun again): what was
    // handed is of no use.
    if (head.At != at) {
        DropHanded(w);
        return SideTurn::NotHanded;
    }
    for (;;) {
        if (head.DoneMark.load(std::memory_order_acquire) == number + 1) {
            turn = &head.Turn;
            ++w.Reached;
            return SideTurn::WalkedAhead;
        }
        std::uint64_t untaken = number;
        if (w.Taken.compare_exchange_strong(untaken, number + 1)) {
            // No walker has come to it: walked now, at its turn.
            ++w.Reached;
            WalkArchiveForTurn(runWalk, hostPath, own, false);
            turn = &own;
            return SideTurn::WalkedNow;
        }
        std::uint64_t next = 0;
        if (TakeNext(w, next)) {
            // A walker is at it: the run walks the next one meanwhile.
            Slot& slot = w.Slots[next % w.Window];
            gRunHostPath.assign(w.Directory->HostDir).append(ReadEntryName(*w.Directory, slot.At));
            WalkArchiveForTurn(runWalk, gRunHostPath, slot.Turn);
            slot.DoneMark.store(next + 1);
            continue;
        }
        const std::uint32_t signal = w.ReadySignal.load();
        w.RunWaiting.store(true);
        if (head.DoneMark.load() != number + 1) w.ReadySignal.wait(signal);
        w.RunWaiting.store(false);
    }
}

void DropSideWalked() {
    Walkers& w = gWalkers;
    if (w.Running && w.Reached != w.Handed) DropHanded(w);
}

void WaitForSideWalkersForTests() {
    Walkers& w = gWalkers;
    if (!w.Running) return;
    WakeWalkers(w, true);
    while (w.Taken.load() != w.Queued.load() || w.Busy.load() > 0) std::this_thread::yield();
}
