#include "platform/byte_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host_path.h"

namespace byte_file_detail {
thread_local constinit int IoResult = 0;
bool FaultsSet = false;
}  // namespace byte_file_detail

namespace {

using byte_file_detail::IoResult;
// Files are opened and closed on any thread; the count is only looked at.
std::atomic<int> gOpenCount{0};
ByteFileFaults gFaults;
thread_local ByteFileFailure gFailure;
thread_local bool gCountWaits = false;
thread_local int gWaitedReads = 0;

// A read served from memory takes microseconds (a 64 KiB block some ten);
// one that waits on the device, a hundred or more.
constexpr std::int64_t kWaitedReadNs = 40000;

std::int64_t NowNs() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// pread, with the reads that waited counted: from since, which the caller
// takes before the fault hook (a test's stand-in for the device) and which
// moves on to the read's end for the next one.
ssize_t TimedRead(int fd, void* dst, std::size_t n, std::int64_t pos, std::int64_t& since) {
    const ssize_t got = pread(fd, dst, n, static_cast<off_t>(pos));
    if (!gCountWaits) return got;
    const std::int64_t now = NowNs();
    gWaitedReads += now - since >= kWaitedReadNs;
    since = now;
    return got;
}

void NoteFailure(int hostError, bool atOpen) {
    gFailure.HostError = hostError;
    gFailure.AtOpen = atOpen;
}

// DOS error numbers of a failed read or seek.
constexpr int kReadFault = 30;
constexpr int kSeekError = 25;
constexpr int kNotOpen = 103;

bool FaultBefore(char op, std::size_t* n) {
    return gFaults.Before == nullptr || gFaults.Before(op, n);
}

}  // namespace

void SetByteFileFaults(const ByteFileFaults& faults) {
    gFaults = faults;
    byte_file_detail::FaultsSet = faults.Before != nullptr;
}

int OpenByteFileCount() { return gOpenCount.load(std::memory_order_relaxed); }

void CountWaitedReadsOnThisThread() { gCountWaits = true; }

bool KeepOwnDescriptorsOnThisThread() {
    if (unshare(CLONE_FILES) != 0) return false;
    // The table starts as a copy of the process's: the copies of the other
    // threads' files beyond the standard three are not this thread's to keep
    // open (an output's temporary file, a directory's handle).
    close_range(3, ~0U, 0);
    return true;
}

int TakeWaitedReads() {
    const int n = gWaitedReads;
    gWaitedReads = 0;
    return n;
}

ByteFileFailure TakeByteFileFailure() {
    const ByteFileFailure f = gFailure;
    gFailure = ByteFileFailure{};
    return f;
}

bool ByteFileIsOpen(const ByteFile& f) { return f.Fd >= 0; }

bool ReopenByteFile(ByteFile& f, std::string_view name, bool hostPath) {
    if (f.SetAsideFd >= 0 && f.Fd < 0 && hostPath == f.HostPath && name == std::string_view(f.Name, f.NameLength)) {
        f.Fd = f.SetAsideFd;
        f.SetAsideFd = -1;
        f.Position = 0;
        gOpenCount.fetch_add(1, std::memory_order_relaxed);
        IoResult = 0;
        return true;
    }
    return OpenByteFile(f, name, hostPath);
}

namespace {

// The name an open resolves or copies into, kept between opens so that an
// open allocates nothing once warm; each thread has its own, made at its
// first use (a thread that opens only short host paths makes none).
std::string& OpenNameBuffer() {
    thread_local std::string host;
    return host;
}

}  // namespace

bool OpenByteFile(ByteFile& f, std::string_view name, bool hostPath) {
    CloseByteFile(f);
    f.Identified = false;
    // The name the open is made by: a host path that fits the file's own
    // name buffer is opened from there, with no thread's string grown for it.
    const char* path = nullptr;
    f.NameLength = 0;
    if (hostPath) {
        // A host path cannot hold a NUL: such a name names no file.
        if (name.find('\0') != std::string_view::npos) {
            NoteFailure(ENOENT, true);
            IoResult = 2;
            return false;
        }
        if (name.size() < sizeof f.Name) {
            std::memmove(f.Name, name.data(), name.size());
            f.Name[name.size()] = '\0';
            path = f.Name;
        } else {
            OpenNameBuffer().assign(name);
        }
    } else {
        int lookUpError = 0;
        std::string& host = OpenNameBuffer();
        const int rc = ResolveHostPath(name, host, &lookUpError);
        if (rc != 0) {
            NoteFailure(lookUpError != 0 ? lookUpError : ENOENT, true);
            IoResult = rc;
            return false;
        }
    }
    if (path == nullptr) path = OpenNameBuffer().c_str();
    // Without O_NONBLOCK a FIFO would hold the open until a writer came.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        NoteFailure(errno, true);
        IoResult = DosErrorFromErrno(errno);
        return false;
    }
    // The first page, read as the file opens: a read that comes short has met
    // the end, and the file's size is what arrived. Anything else (a full
    // page, a directory, a FIFO, a failed read) asks the host as before.
    ssize_t first = -1;
    if (f.SizeByFirstRead && f.LastFitFirstRead && !byte_file_detail::FaultsSet) {
        std::int64_t since = gCountWaits ? NowNs() : 0;
        first = TimedRead(fd, f.Block, kByteFileFirstRead, 0, since);
    }
    f.Position = 0;
    f.BlockStart = 0;
    f.BlockLength = 0;
    if (first >= 0 && static_cast<std::size_t>(first) < kByteFileFirstRead) {
        f.Size = first;
        f.BlockLength = static_cast<std::size_t>(first);
        f.Identified = false;
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            // A directory is no byte file: DOS says access denied.
            NoteFailure(S_ISDIR(st.st_mode) ? EISDIR : errno, true);
            close(fd);
            IoResult = 5;
            return false;
        }
        f.Size = st.st_size;
        f.Identified = true;
        f.Identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
                      st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        // The page read stands for the file's head as far as its size goes
        // (none of a device's bytes, which the size says are not there).
        if (first > 0) f.BlockLength = static_cast<std::size_t>(f.Size < first ? f.Size : first);
    }
    f.LastFitFirstRead = f.Size < static_cast<std::int64_t>(kByteFileFirstRead);
    f.Fd = fd;
    // A longer name is never set aside: it cannot be compared afterwards.
    f.NameLength = name.size() < sizeof f.Name ? name.size() : 0;
    f.HostPath = hostPath;
    if (f.NameLength > 0 && path != f.Name) std::memcpy(f.Name, name.data(), f.NameLength);
    gOpenCount.fetch_add(1, std::memory_order_relaxed);
    IoResult = 0;
    return true;
}

std::size_t byte_file_detail::ReadThroughBlock(ByteFile& f, void* dst, std::size_t n) {
    if (f.Fd < 0) {
        IoResult = kNotOpen;
        return 0;
    }
    std::int64_t since = gCountWaits ? NowNs() : 0;
    if (!FaultBefore('r', &n)) {
        NoteFailure(EIO, false);
        IoResult = kReadFault;
        return 0;
    }
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const std::int64_t pos = f.Position;
        if (pos >= f.BlockStart && pos < f.BlockStart + static_cast<std::int64_t>(f.BlockLength)) {
            const std::size_t offset = static_cast<std::size_t>(pos - f.BlockStart);
            std::size_t take = f.BlockLength - offset;
            if (take > n - done) take = n - done;
            std::memcpy(out + done, f.Block + offset, take);
            done += take;
            f.Position += static_cast<std::int64_t>(take);
            continue;
        }
        if (pos >= f.Size) break;
        // A request larger than a block goes straight to the caller's memory.
        if (n - done >= kByteFileBlock) {
            const ssize_t got = TimedRead(f.Fd, out + done, n - done, pos, since);
            if (got < 0) {
                NoteFailure(errno, false);
                IoResult = kReadFault;
                return 0;
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
            f.Position += got;
            continue;
        }
        const ssize_t got = TimedRead(f.Fd, f.Block, kByteFileBlock, pos, since);
        if (got < 0) {
            NoteFailure(errno, false);
            IoResult = kReadFault;
            return 0;
        }
        f.BlockStart = pos;
        f.BlockLength = static_cast<std::size_t>(got);
        if (got == 0) break;
    }
    IoResult = 0;
    return done;
}

const unsigned char* byte_file_detail::PeekThroughBlock(ByteFile& f, std::int64_t pos, std::size_t n,
                                                       std::size_t fill, std::size_t& got) {
    got = 0;
    if (f.Fd < 0) {
        IoResult = kNotOpen;
        return nullptr;
    }
    if (pos < 0 || n > kByteFileBlock) {
        IoResult = kSeekError;
        return nullptr;
    }
    if (fill < n) fill = n;
    if (fill > kByteFileBlock) fill = kByteFileBlock;
    const std::int64_t blockEnd = f.BlockStart + static_cast<std::int64_t>(f.BlockLength);
    const bool inBlock = pos >= f.BlockStart && pos <= blockEnd &&
                         (static_cast<std::uint64_t>(blockEnd - pos) >= n || blockEnd >= f.Size);
    if (!inBlock || gFaults.Before != nullptr) {
        std::int64_t since = gCountWaits ? NowNs() : 0;
        if (!FaultBefore('r', &fill)) {
            NoteFailure(EIO, false);
            IoResult = kReadFault;
            return nullptr;
        }
        ssize_t read = 0;
        if (pos < f.Size) {
            read = TimedRead(f.Fd, f.Block, fill, pos, since);
            if (read < 0) {
                NoteFailure(errno, false);
                f.BlockLength = 0;
                IoResult = kReadFault;
                return nullptr;
            }
        }
        f.BlockStart = pos;
        f.BlockLength = static_cast<std::size_t>(read);
    }
    got = static_cast<std::size_t>(f.BlockStart + static_cast<std::int64_t>(f.BlockLength) - pos);
    IoResult = 0;
    return f.Block + (pos - f.BlockStart);
}

const unsigned char* BufferedBytes(const ByteFile& f, std::int64_t pos, std::size_t& got) {
    got = 0;
    const std::int64_t blockEnd = f.BlockStart + static_cast<std::int64_t>(f.BlockLength);
    if (f.Fd < 0 || pos < f.BlockStart || pos >= blockEnd) return nullptr;
    got = static_cast<std::size_t>(blockEnd - pos);
    return f.Block + (pos - f.BlockStart);
}

bool byte_file_detail::SeekChecked(ByteFile& f, std::int64_t pos) {
    if (f.Fd < 0) {
        IoResult = kNotOpen;
        return false;
    }
    if (!FaultBefore('s', nullptr) || pos < 0) {
        IoResult = kSeekError;
        return false;
    }
    f.Position = pos;
    IoResult = 0;
    return true;
}

std::int64_t ByteFilePosition(const ByteFile& f) { return f.Position; }

void CloseByteFile(ByteFile& f) {
    if (f.SetAsideFd >= 0) {
        close(f.SetAsideFd);
        f.SetAsideFd = -1;
        f.BlockLength = 0;
    }
    if (f.Fd < 0) return;
    close(f.Fd);
    f.Fd = -1;
    f.BlockLength = 0;
    gOpenCount.fetch_sub(1, std::memory_order_relaxed);
}

void SetAsideByteFile(ByteFile& f) {
    if (f.Fd < 0) return;
    if (f.NameLength == 0) {
        CloseByteFile(f);
        return;
    }
    f.SetAsideFd = f.Fd;
    f.Fd = -1;
    gOpenCount.fetch_sub(1, std::memory_order_relaxed);
}
