// Archives tested side by side: tester threads, each with a workspace of its
// own, test the archives that the caller hands them in order, a bounded
// window ahead, and the caller takes the results in the same order. An
// archive that no tester has come to at its turn the caller tests itself;
// with no testers it tests every archive at its turn, so what the caller
// takes is the same with none, one or many.
#pragma once

#include <cstddef>
#include <string_view>

#include "codec/member_test.h"

// How many testers the machine's cores call for: TALVORN_WORKERS when set
// (0 for none), else one per core the process may use, none on one core.
int PlanSideTesters();

// Starts that many testers (at most 64; a set already running is stopped
// first) with a window of archives handed and not yet taken, at least 1.
// With none, or when no thread starts, the window holds what is handed and
// the caller tests it at its turn.
// keepOk: each test keeps its members found ok (TestWorkspace::KeepOk).
void StartSideTesters(int testers, std::size_t window, bool keepOk = true);
// Stops the testers once each has finished its archive, and forgets what was
// handed. Safe when not started.
void StopSideTesters();

// How many more archives the window takes now.
std::size_t SideTestRoom();
// How many archives are handed and not yet taken.
std::size_t SideTestsWaiting();
// Hands the next archive (its host path) to the testers; nothing when the
// window is full.
void HandToSideTesters(std::string_view hostPath);
// The oldest archive handed, tested: by a tester, or now on the caller's own
// workspace. Valid until the next call of TakeSideTested or HandToSideTesters;
// null when nothing is handed.
const ArchiveTest* TakeSideTested(TestWorkspace& own, std::string_view& hostPath);
