// Two outputs that are replaced as a pair: afterwards both are the old files
// or both the new ones, whatever fails or stops the program.
//
// The first output's old file is kept as a second link beside it
// (".NAME.talvorn-old-PID"; where the file system has no hard links, the old
// file itself steps aside under that name) while the two move, and a journal
// beside it (".NAME.talvorn-pair", a regular file written, renamed into place
// and synced, whose text names the process, the two new files and where the
// second goes) says that a move is under way. The journal and the two new
// files are synced together, the journal first, and the journal's directory
// before the first move. When the second move fails, the first is put back.
// A program killed between the two moves leaves the journal: the next one
// that replaces the first output puts the old file back first, from the
// journal. Once both have moved, the directories that hold them are synced
// before the journal goes, so a power cut after that brings neither old file
// back.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_file.h"

// How a pair's move ended, besides its code.
struct PairEnd {
    std::string_view Failed;  // the output that would not move
    // The journal could not be made (its errno): the outputs moved without
    // it, and a program killed between the moves would have left them mixed.
    int JournalError = 0;
    // A directory that holds an output could not be synced (its errno, and
    // the output's name): the outputs are in place, but a power cut may still
    // bring the old ones back.
    int SyncError = 0;
    std::string_view SyncFailed;
    // The journal is in place and on the disk; its names are removed with
    // the temporary files (a signal) until the moves begin.
    bool JournalMade = false;
    int JournalSlots[2] = {-1, -1};
};

// Readies two closed outputs to move as a pair: the journal written (when
// both replace their files) and synced, then each replacement synced.
// Interrupts may still come: they remove the journal with the temporary
// files. Returns 0, or 101 with end.Failed naming the output whose data
// could not be put on the disk (the run then ends; nothing has moved).
int ReadyOutputPair(TextFile& first, TextFile& second, PairEnd& end);
// Then moves them into place, first then second, as a pair, and syncs their
// directories. An output written in place is in place already: the other
// one then moves alone. Returns 0, or 101 with end.Failed naming the output
// that would not move; both old files are then as they were.
int InstallOutputPair(TextFile& first, TextFile& second, PairEnd& end);

// Finishes what a program killed while it moved a pair whose first output
// is the named file left behind: when only the first had moved, its old
// file is put back; the journal, the kept link and the new files that did
// not move are removed. A journal whose process still runs is left alone
// unless the caller holds the pair's lock, which no running mover lacks.
// True when an old file was put back; journal tells whether a journal was
// found, after which the pair's names may open other files than before.
// The leftovers of killed runs beside both outputs are removed too, by one
// listing of a directory that holds both.
bool RecoverOutputPair(const ResolvedName& first, const ResolvedName& second, bool locked, bool& journal);

// One run at a time per pair: an advisory lock (flock) on each directory
// that holds one of the two outputs, taken in a fixed order. Another run's
// lock is waited for up to waitMilliseconds.
struct OutputPairLock {
    int Fds[2] = {-1, -1};
    bool Held = false;  // false also where the host has no such locks
};
// Returns 0 (locked, or there is nothing to lock with: a directory that
// cannot be opened for reading, a file system without locks), or 32 when
// another run still held a lock when the wait ended; busy then names the
// output whose directory it holds (a view of that value's Name).
int LockOutputPair(const ResolvedName& first, const ResolvedName& second, int waitMilliseconds,
                   OutputPairLock& lock, std::string_view& busy);
void UnlockOutputPair(OutputPairLock& lock);
