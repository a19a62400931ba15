#include "lister/test_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/process.h"

namespace {

struct Progress {
    bool On = false;
    bool Shown = false;
    std::chrono::steady_clock::time_point Last;
};
Progress gProgress;

// A few times a second is enough for the eye and costs the run nothing.
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

std::size_t TestWindow(int testers, bool keepOk) {
    // Enough for each tester to have the next archive in hand while the
    // output waits on a long one. Every archive in hand keeps its members'
    // results (some 120 bytes a member), never their data: where it keeps
    // every member's, the window stays short.
    const auto n = static_cast<std::size_t>(testers);
    const std::size_t window = keepOk ? n + 2 : 4 * n + 2;
    return window < 256 ? window : 256;
}

void ListTestedArchive(const ListedFile& f, const ArchiveTest& t, TestTally& run) {
    HideTestProgress();
    std::string detail;
    // A format with no row: its archive's line says so for all its members.
    if (!ListJson && t.Testable) {
        for (const TestedMember& m : t.Members) {
            if (m.Test.Result == TestResult::Ok) continue;
            TestDetailText(m.Test, detail);
            ListMemberTest(f, m.Name, TestResultName(m.Test.Result), detail);
        }
    }
    const TestTally tally = TallyOf(t);
    ListArchiveTest(f, tally, ArchiveTestText(t), t.Damage != nullptr ? t.Damage : "");
    AddTestTally(run, tally);
    ShowTestProgress(run);
}

const MemberTest* TestOfRecord(const ArchiveTest& t, std::uint64_t ordinal, std::size_t& cursor) {
    while (cursor < t.Members.size() && t.Members[cursor].Ordinal < ordinal) ++cursor;
    if (cursor < t.Members.size() && t.Members[cursor].Ordinal == ordinal) return &t.Members[cursor].Test;
    return nullptr;
}

void StartTestProgress() {
    gProgress = Progress{};
    gProgress.On = StandardErrorIsTerminal();
    gProgress.Last = std::chrono::steady_clock::now();
}

void ShowTestProgress(const TestTally& run) {
    if (!gProgress.On) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - gProgress.Last < kRedraw) return;
    gProgress.Last = now;
    // What is listed so far reaches the terminal first.
    std::fflush(stdout);
    std::fprintf(stderr, "\r\033[KTesting: %llu archives (%llu bad), %.1f MB decoded, %llu members bad",
                 static_cast<unsigned long long>(run.Archives), static_cast<unsigned long long>(run.BadArchives),
                 static_cast<double>(run.Decoded) / 1e6, static_cast<unsigned long long>(run.Bad));
    gProgress.Shown = true;
}

void HideTestProgress() {
    if (!gProgress.Shown) return;
    std::fputs("\r\033[K", stderr);
    gProgress.Shown = false;
}

int TestExitCode(int listingCode, const TestTally& run, bool strict) {
    if (listingCode == kExitCatalogueRefused || listingCode == kExitCatalogueFailed) return listingCode;
    if (run.Bad != 0 || run.BadArchives != 0) return kExitBadData;
    if (listingCode != 0) return listingCode;
    if (strict && run.NotTested != 0) return kExitNotTested;
    return 0;
}
