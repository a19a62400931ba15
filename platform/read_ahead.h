// Read-ahead: while the run works on one file, the reads of the next ones in
// its order are already on their way to the host's page cache, so a
// collection that is not in memory is read at the device's pace rather than
// one wait at a time.
//
// The service only hints: a reader thread opens each file queued, asks the
// host to fetch its head and its tail (a small file whole), and closes it
// again; a directory queued has its listing read through and dropped. No
// byte is handed to the run, which reads every file itself at its turn, so a
// file changed or removed after its read-ahead is read as it is then.
//
// The caller queues the files it will open, in the order it will open them,
// and says when it reaches each one. At most a window of files is queued at a
// time; the files past it wait for their turn at the caller.
//
// A collection in memory gains nothing from read-ahead and would pay for it
// in opens and wake-ups, on few cores most. So the readers start only when
// the caller's turns are slow, as they are when its reads wait on the
// device; until then the queued files are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct ReadAheadSettings {
    int Readers = 0;            // reader threads; 0 sizes them by the cores present
    std::size_t Window = 0;     // files queued ahead of the caller; 0 sizes it likewise
    std::int64_t Head = 0;      // bytes hinted from a file's start
    std::int64_t Tail = 0;      // bytes hinted before a file's end
    std::int64_t Whole = 0;     // a file of at most this many bytes is hinted whole
    std::int64_t SlowTurnNs = 0;  // half the last turns slower than this start the readers (0: at once)
};

// What StartReadAhead uses when given nothing else: the head that type
// detection reads, the tail where a ZIP's end record and a small central
// directory stand, a small archive whole.
ReadAheadSettings DefaultReadAheadSettings();

// Starts the reader threads (a service already running is stopped first).
// False when no thread could be started: the queue then takes nothing and
// the run reads as it would without read-ahead.
bool StartReadAhead(const ReadAheadSettings& settings = DefaultReadAheadSettings());
// Stops the readers and forgets the queue. Safe when not started.
void StopReadAhead();
bool ReadAheadRunning();
// Starts the readers now, as slow turns would: the caller has seen its reads
// wait on the device elsewhere (threads of its own that read ahead of it).
void ReadAheadStartReaders();
// Whether slow turns start the readers (they do after StartReadAhead). A
// caller whose turns wait on threads of its own, slow for what those
// threads count rather than for the device, says no and starts the readers
// itself when they are due.
void ReadAheadJudgeTurns(bool judge);

// Queues a file (a host path, taken exactly as given) or a directory (its
// host path; "" is the current directory) for read-ahead. False when the
// window is full or the service is not running: nothing is queued, and the
// caller offers the file again after it reached the next one. A path too long
// for a queue slot is taken and never read ahead.
bool ReadAheadFile(std::string_view hostPath);
bool ReadAheadDirectory(std::string_view hostDir);

// The caller has come to the oldest item it queued: it leaves the window,
// and a reader that has not yet come to it leaves it alone.
void ReadAheadReached();

// The caller goes on elsewhere: what it queued and has not reached is
// forgotten (readers busy with an item finish it).
void ReadAheadDropQueued();

// How many more items the window takes now.
std::size_t ReadAheadRoom();

// Test seams: waits until every queued item has been read ahead or passed
// over (or is waiting for slow turns), and counts the files and directories
// read ahead since the start.
void WaitForReadAheadForTests();
std::int64_t ReadAheadDoneForTests();
