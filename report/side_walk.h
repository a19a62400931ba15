// Archives walked side by side: while the run shows one archive, walker
// threads already walk the next ones of the directory search, each in a walk
// of its own, and keep of each what the run takes at its turn. The run hands
// them the archives in search order, each by where its entry begins in the
// search's read of the directory, and takes the results in the same order; it walks an archive itself when no walker has come to it yet, and
// helps with the next ones while it waits. The window of archives handed and
// not yet taken is bounded, whatever the directory holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/archive_reader.h"
#include "platform/byte_file.h"
#include "platform/file_identity.h"
#include "platform/host_path.h"
#include "report/count_policy.h"

// What the run takes of one archive at its turn.
struct ArchiveTurn {
    bool Opened = false;             // opened as an archive: the run counts it as one
    const WalkerRow* Row = nullptr;  // its row, which names the methods left uncounted
    ArchiveCount Count;
    ByteFileFailure Failure;         // why it could not be opened or read
    // What the walk's open of the file saw, to be compared with the file at
    // its turn; Identified is false when the open failed.
    bool Identified = false;
    FileIdentity Identity;
};

// A format the run's policy reads: the others are passed over as files
// that are no archive (no opening, no beep), as the code 255 is not.
inline bool RunReads(const WalkerRow* row) { return row == nullptr || RunPolicyOf(row->Type).Reads; }

// The run's work on one archive, on any thread: its type, its opening, its
// count, its closing, and the failure of its open or a read on this thread.
// An archive walked at its turn (not checkedLater) keeps no identity.
void WalkArchiveForTurn(ArchiveWalk& walk, std::string_view hostPath, ArchiveTurn& turn, bool checkedLater = true);

// Starts the walker threads (a set already running is stopped first) with
// a window of that many archives (at most 64); with spin, a walker out of
// work looks for more a moment before it sleeps (for cores to spare). False
// when no thread could start: nothing is handed then, and the run walks
// every archive itself.
bool StartSideWalkers(int walkers, std::size_t window, bool spin);
// Stops the walkers once each has finished the archive in its hands, and
// forgets what was handed. Safe when not started; done at exit too.
void StopSideWalkers();
// Tells the walkers to stop and goes on at once: they finish while the run
// writes its outputs, and StopSideWalkers then finds them done.
void AskSideWalkersToStop();
bool SideWalkersRunning();

// How many of the walkers take archives (all of them when started); the
// others sleep until more are let work.
void SetSideWalkersAtWork(int walkers);
// True once a walker's walks have waited on the device: half of its last
// eight had a read that did.
bool SideWalksWaitOnTheDevice();

// How many more archives the window takes now.
std::size_t SideWalkRoom();
// The directory whose archives are handed from now on: the search's read
// of it, which names them; what was handed before is forgotten. The walkers
// read the names from it, so it is kept until the next directory.
void HandSideWalkDirectory(std::shared_ptr<const HostDirectoryRead> read);
// Hands the next archive of the search to the walkers, by where its entry
// begins in the directory's read; nothing when the window is full or no
// walker runs.
void HandToSideWalkers(std::uint32_t at);

enum class SideTurn {
    NotHanded,    // not the oldest archive handed: the caller walks it
    WalkedNow,    // no walker had come to it: the run's walk has just walked it
    WalkedAhead,  // walked before its turn: the caller checks it is still that file
};
// The archive at the run's turn (where its entry begins, its host path),
// which must be the oldest one handed: its result in turn, once a walker
// has it, else in own, walked now. While a walker is at it, the run may walk
// the next archive no walker has taken, in its own walk. Any other archive
// is not handed: what was handed is forgotten, and the caller walks it. A
// result a walker left stays in place until the run's next hand-over.
SideTurn TakeSideWalked(ArchiveWalk& runWalk, std::uint32_t at, std::string_view hostPath, ArchiveTurn& own,
                        const ArchiveTurn*& turn);

// Forgets every archive handed and not yet taken.
void DropSideWalked();

// Test seam: waits until every archive handed has been walked.
void WaitForSideWalkersForTests();
