// A submission ring to the host's kernel (Linux io_uring), by its system
// calls alone: requests are put in a queue shared with the kernel, which
// works on many of them at once and posts each one's result in a second
// queue. A host without it, or one that refuses it (a kernel too old, a
// container's filter, the administrator's switch), says so at the opening,
// and the caller goes on without.
//
// One thread owns a ring: nothing here is shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct IoRing {
    int Fd = -1;
    // The two queues and the requests' slots, mapped from the kernel.
    void* SqMap = nullptr;
    std::size_t SqMapSize = 0;
    void* CqMap = nullptr;  // SqMap when the kernel maps both queues at once
    std::size_t CqMapSize = 0;
    void* Sqes = nullptr;
    std::size_t SqesSize = 0;
    unsigned* SqHead = nullptr;
    unsigned* SqTail = nullptr;
    unsigned* SqArray = nullptr;
    unsigned SqMask = 0;
    unsigned SqEntries = 0;
    unsigned* CqHead = nullptr;
    unsigned* CqTail = nullptr;
    void* Cqes = nullptr;
    unsigned CqMask = 0;
    unsigned Queued = 0;  // requests put in the queue and not yet submitted
    unsigned Files = 0;   // slots of the ring's own file table
};

// One request, as the caller fills it: the operation's code and fields are
// the kernel's (linux/io_uring.h), set through the returned pointer.
struct io_uring_sqe;

// Opens a ring of at least entries requests and a file table of files slots
// (descriptors that live in the ring, never in the process's table). False,
// with nothing left open, when the host has no ring, or lacks one of the
// operations named in ops (opcodes) or the file table.
bool OpenIoRing(IoRing& ring, unsigned entries, unsigned files, const std::uint8_t* ops, std::size_t opCount);
void CloseIoRing(IoRing& ring);

// The next free request slot, cleared; nullptr when the queue is full (the
// caller submits first).
io_uring_sqe* NextIoRequest(IoRing& ring);
// How many more requests the queue takes before it is submitted.
unsigned IoRingRoom(const IoRing& ring);

// Submits what was queued and waits until at least waitFor results are
// posted (0: not at all). False on a host error other than an interrupt.
bool SubmitIoRing(IoRing& ring, unsigned waitFor);

// Takes the oldest posted result: the request's tag and its result (a
// count, or minus the host's error number). False when none is posted.
bool TakeIoRingResult(IoRing& ring, std::uint64_t& tag, std::int32_t& result);

// Caps the kernel's worker threads that serve requests which must block
// (opening, a file's status): bounded for those on regular files, the others.
void CapIoRingWorkers(IoRing& ring, unsigned bounded, unsigned unbounded);
