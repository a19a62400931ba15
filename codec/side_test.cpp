#include "codec/side_test.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/names.h"
#include "platform/process.h"

namespace {

constexpr int kMostTesters = 64;

// One archive handed: its path, set before it is queued, and its test, set
// by whoever tests it before the slot is marked with its number + 1.
struct Slot {
    std::string HostPath;
    ArchiveTest Test;
    std::uint64_t DoneMark = 0;
};

// The archives are numbered: [Reached, Queued) are in the window, [Given,
// Queued) wait for a tester; slot i % size holds number i. A test costs far
// more than a lock, so one lock guards the numbers and the marks.
struct Testers {
    std::mutex Lock;
    std::condition_variable Work;   // an archive waits, or the testers are to stop
    std::condition_variable Ready;  // an archive is tested
    std::vector<Slot> Slots;
    std::uint64_t Queued = 0;
    std::uint64_t Given = 0;
    std::uint64_t Reached = 0;
    bool Stop = false;
    bool KeepOk = true;
    std::vector<std::thread> Threads;
};

Testers gTesters;

void TesterLoop() {
    // Signals are the main thread's to take.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    TestWorkspace ws;
    Testers& t = gTesters;
    ws.KeepOk = t.KeepOk;
    std::unique_lock hold(t.Lock);
    for (;;) {
        t.Work.wait(hold, [&] { return t.Stop || t.Given < t.Queued; });
        if (t.Stop) return;
        const std::uint64_t n = t.Given++;
        Slot& slot = t.Slots[n % t.Slots.size()];
        hold.unlock();
        TestArchiveFile(ws, slot.HostPath, slot.Test);
        hold.lock();
        slot.DoneMark = n + 1;
        t.Ready.notify_all();
    }
}

}  // namespace

int PlanSideTesters() {
    std::int32_t forced = 0;
    const Text setting = EnvironmentValue(Text("TALVORN_WORKERS"));
    if (!setting.Empty() && TextToInteger(setting, forced) && forced >= 0)
        return forced < kMostTesters ? forced : kMostTesters;
    const int cores = UsableCores();
    return cores <= 1 ? 0 : cores < kMostTesters ? cores : kMostTesters;
}

void StartSideTesters(int testers, std::size_t window, bool keepOk) {
    StopSideTesters();
    Testers& t = gTesters;
    t.KeepOk = keepOk;
    t.Slots = std::vector<Slot>(window > 0 ? window : 1);
    t.Queued = t.Given = t.Reached = 0;
    t.Stop = false;
    if (testers > kMostTesters) testers = kMostTesters;
    for (int i = 0; i < testers; ++i) {
        std::thread thread;
        try {
            thread = std::thread(TesterLoop);
        } catch (const std::system_error&) {
            break;  // the testers that started do the work, or the caller alone
        }
        t.Threads.push_back(std::move(thread));
    }
}

void StopSideTesters() {
    Testers& t = gTesters;
    {
        std::lock_guard hold(t.Lock);
        t.Stop = true;
    }
    t.Work.notify_all();
    for (std::thread& thread : t.Threads) thread.join();
    t.Threads.clear();
    t.Slots.clear();
    t.Queued = t.Given = t.Reached = 0;
}

std::size_t SideTestRoom() {
    Testers& t = gTesters;
    std::lock_guard hold(t.Lock);
    // The slot taken last is free again: its result is read before the next hand.
    const std::uint64_t used = t.Queued - t.Reached;
    return used < t.Slots.size() ? static_cast<std::size_t>(t.Slots.size() - used) : 0;
}

std::size_t SideTestsWaiting() {
    Testers& t = gTesters;
    std::lock_guard hold(t.Lock);
    return static_cast<std::size_t>(t.Queued - t.Reached);
}

void HandToSideTesters(std::string_view hostPath) {
    if (SideTestRoom() == 0) return;
    Testers& t = gTesters;
    std::lock_guard hold(t.Lock);
    Slot& slot = t.Slots[t.Queued % t.Slots.size()];
    slot.HostPath.assign(hostPath);
    slot.DoneMark = 0;
    ++t.Queued;
    t.Work.notify_one();
}

const ArchiveTest* TakeSideTested(TestWorkspace& own, std::string_view& hostPath) {
    Testers& t = gTesters;
    std::unique_lock hold(t.Lock);
    if (t.Reached == t.Queued) return nullptr;
    const std::uint64_t n = t.Reached++;
    Slot& slot = t.Slots[n % t.Slots.size()];
    if (t.Given == n) {
        // No tester has come to it: the caller's own turn.
        ++t.Given;
        hold.unlock();
        own.KeepOk = t.KeepOk;
        TestArchiveFile(own, slot.HostPath, slot.Test);
        hold.lock();
        slot.DoneMark = n + 1;
    } else {
        t.Ready.wait(hold, [&] { return slot.DoneMark == n + 1; });
    }
    hostPath = slot.HostPath;
    return &slot.Test;
}
