// Micro-benchmarks of the run's hot paths: the ZIP walk per entry, type
// detection per file, and one progress-screen field update.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "platform/console.h"
#include "platform/host_path.h"
#include "report/progress_screen.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

void Put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A stored archive of `members` members of `dataSize` bytes each.
std::string MakeZip(int members, std::uint32_t dataSize) {
    std::string local, central;
    for (int i = 0; i < members; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%07d.TXT", i % 10000000);
        const std::uint32_t offset = static_cast<std::uint32_t>(local.size());
        Put32(local, 0x04034B50);
        Put16(local, 10);
        Put16(local, 0);
        Put16(local, 0);
        Put32(local, 0x21212121);
        Put32(local, 0x12345678);
        Put32(local, dataSize);
        Put32(local, dataSize);
        Put16(local, 12);
        Put16(local, 0);
        local += name;
        local.append(dataSize, 'x');
        Put32(central, 0x02014B50);
        Put16(central, 20);
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0x21212121);
        Put32(central, 0x12345678);
        Put32(central, dataSize);
        Put32(central, dataSize);
        Put16(central, 12);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0x20);
        Put32(central, offset);
        central += name;
    }
    std::string out = local + central;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<unsigned>(members));
    Put16(out, static_cast<unsigned>(members));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, static_cast<std::uint32_t>(local.size()));
    Put16(out, 0);
    return out;
}

std::string WriteTemp(const std::string& tag, const std::string& bytes) {
    const std::string path = "/tmp/talvorn-micro-" + std::to_string(getpid()) + "-" + tag + ".zip";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Entries per second of a whole walk: detection, open, every record, close.
void BM_ZipWalk(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const std::string path = WriteTemp("walk" + std::to_string(members) + "-" + std::to_string(state.range(1)),
                                       MakeZip(members, static_cast<std::uint32_t>(state.range(1))));
    StartArchiveReader();
    ArchiveEntry entry;
    std::int64_t records = 0;
    for (auto _ : state) {
        const ArchiveType t = DetectArchiveType(gWalk, Text(path));
        if (!OpenArchive(gWalk, Text(path), t)) state.SkipWithError("open failed");
        while (ReadNextEntry(gWalk, entry)) ++records;
        CloseArchive(gWalk);
    }
    state.SetItemsProcessed(records);
    std::remove(path.c_str());
    ForgetHostListings();
}
// Members, data bytes per member: a small archive of small members, a large
// one, and one whose data must be skipped.
BENCHMARK(BM_ZipWalk)->Args({24, 3000})->Args({20000, 300})->Args({8, 1 << 20});

void BM_Detect(benchmark::State& state) {
    const std::string path = WriteTemp("detect", MakeZip(24, 3000));
    StartArchiveReader();
    for (auto _ : state) benchmark::DoNotOptimize(DetectArchiveType(gWalk, Text(path)));
    state.SetItemsProcessed(state.iterations());
    std::remove(path.c_str());
    ForgetHostListings();
}
BENCHMARK(BM_Detect);

// The per-entry screen work of a tally: type, name, both totals.
void BM_ScreenFieldUpdate(benchmark::State& state) {
    ResetConsoleForTests();
    DrawProgressFrame();
    std::uint64_t packed = 0;
    for (auto _ : state) {
        packed += 1234;
        ShowEntryKind(88);
        ShowEntryName("README.TXT");
        ShowTotals(packed, packed * 2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenFieldUpdate);

}  // namespace

BENCHMARK_MAIN();
