// Byte files: read-only files with byte-granular reads and positions.
//
// Every operation leaves a pending result code (0 or a DOS error number) that
// the caller takes, and thereby clears, with TakeIoResult. Reads return how
// many bytes arrived; nothing beyond that count is defined.
//
// Reads are served from a block buffer held in the ByteFile record, so the
// many small reads of a directory walk (a 4-byte signature, a name one byte
// at a time) cost a copy, not a system call, and a seek costs nothing until
// the next read needs bytes outside the buffered block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/file_identity.h"

// Block size of the read buffer: large enough that a walk over small members
// reads each block once, small enough that skipping a large member's data
// never reads it.
constexpr std::size_t kByteFileBlock = 64 * 1024;

// The first read of a file sized by it (see SizeByFirstRead): one page, the
// head that detection needs and the whole of a small archive.
constexpr std::size_t kByteFileFirstRead = 4096;

struct ByteFile {
    // A setting kept across opens: an open that needs no identity of the file
    // (its caller takes the walk's result at once) reads the file's first
    // page as it opens it, and a file shorter than that is sized by the read,
    // with no question to the host about it (Identified stays false). While
    // the files opened come out larger, the open asks for the size first
    // again, so a walk over large archives reads only the head it needs.
    bool SizeByFirstRead = false;
    bool LastFitFirstRead = true;  // the last file opened was shorter than the first read
    int Fd = -1;
    int SetAsideFd = -1;          // closed for its caller, kept for a reopen
    std::size_t NameLength = 0;   // the name it was opened by
    bool HostPath = false;        // that name was a host path
    char Name[256];
    std::int64_t Size = 0;        // size at open time
    // What the open's fstat saw, kept after the close until the next open:
    // Identified is false when the last open failed.
    bool Identified = false;
    FileIdentity Identity;
    std::int64_t Position = 0;    // logical read position
    std::int64_t BlockStart = 0;  // file position of Block[0]
    std::size_t BlockLength = 0;  // valid bytes in Block
    unsigned char Block[kByteFileBlock];
};

// The pending result of the last byte-file operation; taking it clears it.
inline int TakeIoResult();

// Opens an existing file by its DOS-style name (or, with hostPath, by a host
// path taken exactly as given), for reading, at position 0. Fails with 2, 3,
// 4 or 5. A file that is already open is closed first. The open never waits
// (a FIFO without a writer opens at once and then delivers nothing).
bool OpenByteFile(ByteFile& f, std::string_view name, bool hostPath = false);

// Reads up to n bytes at the current position; returns how many arrived
// (fewer at the end of the file). A failed read returns 0 and leaves an error.
inline std::size_t ReadBytes(ByteFile& f, void* dst, std::size_t n);

// Sets the read position. Positions past the end are allowed (a read there
// delivers nothing); a negative position fails.
inline bool SeekByteFile(ByteFile& f, std::int64_t pos);

// Makes the bytes at pos readable in place: returns where they stand in the
// buffered block, with got = how many of them follow there (fewer than n
// only at the end of the file). When the n bytes at pos are not all in the
// block, one read of fill bytes (n at least, a block at most) at pos
// replaces it. The read position does not move. Null on an error.
inline const unsigned char* PeekByteFile(ByteFile& f, std::int64_t pos, std::size_t n, std::size_t fill,
                                         std::size_t& got);

// The bytes at pos that the buffered block already holds, with got = how
// many follow there; null (got 0) when pos is not in it. Reads nothing.
const unsigned char* BufferedBytes(const ByteFile& f, std::int64_t pos, std::size_t& got);

inline std::int64_t ByteFileSize(const ByteFile& f) { return f.Size; }
std::int64_t ByteFilePosition(const ByteFile& f);
bool ByteFileIsOpen(const ByteFile& f);

// Closes the file; a file that is not open is left alone. A set-aside file
// is given back too.
void CloseByteFile(ByteFile& f);

// Closes the file for its caller but keeps its descriptor and buffered block
// in the record, for a ReopenByteFile of the same name that comes next (a
// type test followed by the opening of the same archive).
void SetAsideByteFile(ByteFile& f);
// Takes back the file that SetAsideByteFile kept when the name is the one it
// was opened by, without opening or reading it again; else as OpenByteFile.
// OpenByteFile itself always opens anew and gives a set-aside file up.
bool ReopenByteFile(ByteFile& f, std::string_view name, bool hostPath = false);

// Why the last open or read of a byte file on this thread failed: the
// host's error number, kept until taken. The reader never looks at it; the
// run names the archive it could not read from it.
struct ByteFileFailure {
    int HostError = 0;    // 0 when nothing failed since it was last taken
    bool AtOpen = false;  // the open failed, not a read
};
ByteFileFailure TakeByteFileFailure();

// From now on this thread counts its reads of byte files that waited on the
// device (took tens of microseconds, where one from memory takes a few); a
// thread that does not ask pays nothing for it.
void CountWaitedReadsOnThisThread();
// How many of them came since last taken.
int TakeWaitedReads();

// From now on this thread keeps its descriptors in a table of its own, so
// that its opens and closes contend with no other thread's, and the host
// need not count the uses of each file it reads. For a thread that opens
// and closes its own files and hands no descriptor to another. False when
// the host refuses: the thread then shares the process's table as before.
bool KeepOwnDescriptorsOnThisThread();

// Number of byte files open at this moment, on every thread (for leak checks).
int OpenByteFileCount();

// Test seam: a hook consulted before every read and seek. It may make the
// operation fail (return false) or shorten a read by lowering *n.
struct ByteFileFaults {
    // Called with the operation ('r' read, 's' seek) and, for reads, the
    // requested count, which the hook may lower. Returning false fails it.
    bool (*Before)(char op, std::size_t* n) = nullptr;
};
void SetByteFileFaults(const ByteFileFaults& faults);

// ---- The read that the buffer serves: a copy, no call. ----
// The pending result is each thread's own, so that walks on several threads
// take only their own results.
namespace byte_file_detail {
extern thread_local constinit int IoResult;
extern bool FaultsSet;
std::size_t ReadThroughBlock(ByteFile& f, void* dst, std::size_t n);
bool SeekChecked(ByteFile& f, std::int64_t pos);
const unsigned char* PeekThroughBlock(ByteFile& f, std::int64_t pos, std::size_t n, std::size_t fill,
                                      std::size_t& got);
}  // namespace byte_file_detail

inline int TakeIoResult() {
    const int r = byte_file_detail::IoResult;
    byte_file_detail::IoResult = 0;
    return r;
}

inline bool SeekByteFile(ByteFile& f, std::int64_t pos) {
    if (f.Fd >= 0 && pos >= 0 && !byte_file_detail::FaultsSet) {
        f.Position = pos;
        byte_file_detail::IoResult = 0;
        return true;
    }
    return byte_file_detail::SeekChecked(f, pos);
}

inline std::size_t ReadBytes(ByteFile& f, void* dst, std::size_t n) {
    const std::int64_t offset = f.Position - f.BlockStart;
    if (offset >= 0 && n <= f.BlockLength && static_cast<std::uint64_t>(offset) <= f.BlockLength - n &&
        f.Fd >= 0 && !byte_file_detail::FaultsSet) {
        std::memcpy(dst, f.Block + offset, n);
        f.Position += static_cast<std::int64_t>(n);
        byte_file_detail::IoResult = 0;
        return n;
    }
    return byte_file_detail::ReadThroughBlock(f, dst, n);
}

// True when a PeekByteFile of the n bytes at pos is served from the block as
// it stands: the block, and every pointer into it, stays as it is.
inline bool ByteFileHolds(const ByteFile& f, std::int64_t pos, std::size_t n) {
    const std::int64_t offset = pos - f.BlockStart;
    return offset >= 0 && n <= f.BlockLength && static_cast<std::uint64_t>(offset) <= f.BlockLength - n &&
           f.Fd >= 0 && !byte_file_detail::FaultsSet;
}

// Bytes the block already holds are a pointer into it: each central record
// of a directory read from the end.
inline const unsigned char* PeekByteFile(ByteFile& f, std::int64_t pos, std::size_t n, std::size_t fill,
                                         std::size_t& got) {
    if (ByteFileHolds(f, pos, n)) {
        const auto offset = static_cast<std::size_t>(pos - f.BlockStart);
        got = f.BlockLength - offset;
        byte_file_detail::IoResult = 0;
        return f.Block + offset;
    }
    return byte_file_detail::PeekThroughBlock(f, pos, n, fill, got);
}
