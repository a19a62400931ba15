#include "platform/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host_path.h"
#include "platform/interrupted.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kMaxLine = 255;
constexpr int kWriteFault = 101;
constexpr int kReadFault = 30;
// Input is read in blocks of this size, so a path list of any length costs
// one block of memory.
constexpr std::size_t kInputBlock = 64 * 1024;

int (*gWriteFault)(std::string_view) = nullptr;

// The temporary files of the outputs not yet installed (and the pair's
// journal while it is being made), each as its directory's descriptor and
// its name there, which a signal handler can remove without allocating.
constexpr int kTemporarySlots = 6;
struct TemporarySlot {
    int DirFd;
    char Name[NAME_MAX + 1];
};
TemporarySlot gTemporary[kTemporarySlots];
volatile std::sig_atomic_t gTemporaryLive[kTemporarySlots] = {};

constexpr std::string_view kTemporaryMark = ".talvorn-";

int DirAt(const TextFile& f) { return f.DirFd >= 0 ? f.DirFd : AT_FDCWD; }

int TakeSlot(const TextFile& f) { return ListTemporaryName(DirAt(f), f.TemporaryName); }

void ReleaseSlot(TextFile& f) { UnlistTemporaryName(f.Slot); }

// How a temporary file that could not be made ends the output: false when it
// is written in place instead (a directory that may not be written, no room
// for the name, a name the file system refuses, as a volume of 8.3 names
// refuses ".NAME.talvorn-PID" with EINVAL), else the DOS error that stops
// the run.
bool WrittenInPlaceAfter(int err, int& code) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EINVAL:
        case ENAMETOOLONG: return true;
        case EMFILE:
        case ENFILE: code = 4; return false;
        case ENOENT:
        case ENOTDIR: code = 3; return false;
        default: code = kWriteFault; return false;
    }
}

// A temporary file of ours is "." + the target's name + ".talvorn-" + the
// process id. One whose process is gone was left by a killed run. One
// listing of dir serves the targets named there.
void RemoveLeftovers(const std::string& dir, std::span<const std::string_view> bases) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string_view n(e->d_name);
        if (n.size() < 2 || n[0] != '.') continue;
        for (const std::string_view base : bases) {
            const std::size_t prefix = 1 + base.size() + kTemporaryMark.size();
            if (n.size() <= prefix || n.substr(1, base.size()) != base ||
                n.substr(1 + base.size(), kTemporaryMark.size()) != kTemporaryMark)
                continue;
            const std::string_view digits = n.substr(prefix);
            if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
            const long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
            if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            unlink((dir + std::string(n)).c_str());
            break;
        }
    }
    closedir(d);
}

// The targets whose leftovers RemoveLeftoversBeside has just removed, each
// taken by the next TemporaryBeside of it.
constexpr std::size_t kSweptMost = 4;
std::string gSwept[kSweptMost];

bool TakeSwept(const std::string& target) {
    for (std::string& swept : gSwept)
        if (!swept.empty() && swept == target) {
            swept.clear();
            return true;
        }
    return false;
}

std::string DirectoryOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

}  // namespace

int ListTemporaryName(int dirFd, std::string_view name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (gTemporaryLive[i] != 0) continue;
        gTemporary[i].DirFd = dirFd;
        std::memcpy(gTemporary[i].Name, name.data(), name.size());
        gTemporary[i].Name[name.size()] = '\0';
        // The handler must see the whole name once the slot is live.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        gTemporaryLive[i] = 1;
        return i;
    }
    return -1;
}

void UnlistTemporaryName(int& slot) {
    if (slot >= 0) gTemporaryLive[slot] = 0;
    slot = -1;
}

std::string TemporaryBeside(const std::string& target) {
    const std::string dir = DirectoryOf(target);
    const std::string name = target.substr(dir.size());
    if (!TakeSwept(target)) {
        const std::string_view base = name;
        RemoveLeftovers(dir, std::span(&base, 1));
    }
    return dir + TemporaryNameOf(name, getpid());
}

void RemoveLeftoversBeside(std::span<const std::string> targets) {
    for (std::string& swept : gSwept) swept.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string dir = DirectoryOf(targets[i]);
        // A directory listed already for an earlier target.
        bool listed = false;
        for (std::size_t j = 0; j < i && !listed; ++j) listed = DirectoryOf(targets[j]) == dir;
        if (listed) continue;
        std::string_view bases[kSweptMost];
        std::size_t n = 0;
        for (std::size_t j = i; j < targets.size() && n < kSweptMost; ++j) {
            if (DirectoryOf(targets[j]) != dir) continue;
            bases[n++] = std::string_view(targets[j]).substr(dir.size());
            if (kept < kSweptMost) gSwept[kept++] = targets[j];
        }
        RemoveLeftovers(dir, std::span(bases, n));
    }
}

namespace {

// Where the replacement of host goes: false when it must be written in place.
bool ReplacementBeside(const std::string& host, TextFile& f, mode_t& mode) {
    struct stat st {};
    f.Target = host;
    f.TargetExisted = false;
    if (lstat(host.c_str(), &st) == 0) {
        // The link stays; its target is what gets replaced.
        if (S_ISLNK(st.st_mode) && (!RealHostPath(host, f.Target) || stat(f.Target.c_str(), &st) != 0))
            return false;
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || access(f.Target.c_str(), W_OK) != 0) return false;
        mode = st.st_mode & 07777;
        f.TargetExisted = true;
    } else if (errno != ENOENT) {
        return false;
    }
    f.Temporary = TemporaryBeside(f.Target);
    // The names without their directory (no '/' gives position 0: the whole).
    f.TargetName = f.Target.substr(f.Target.rfind('/') + 1);
    f.TemporaryName = f.Temporary.substr(f.Temporary.rfind('/') + 1);
    return true;
}

// Gives the replacement the old file's permission bits. A file system that
// keeps none of its own (FAT and exFAT through FUSE say ENOSYS, the kernel's
// FAT drivers EPERM) has nothing to keep: that is no failure.
bool KeepsMode(int fd, mode_t mode) {
    return fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM;
}

int FlushPending(TextFile& f) {
    if (f.TruncateFirst) {
        f.TruncateFirst = false;
        if (ftruncate(f.Fd, 0) != 0) return kWriteFault;
    }
    if (gWriteFault != nullptr && !f.Pending.empty()) {
        const int rc = gWriteFault(f.Name);
        if (rc != 0) return rc;
    }
    std::size_t done = 0;
    int interrupted = 0;
    while (done < f.Pending.size()) {
        const ssize_t n = write(f.Fd, f.Pending.data() + done, f.Pending.size() - done);
        if (n < 0) {
            if (errno == EINTR && ++interrupted <= kInterruptedRetries) continue;
            f.Pending.erase(0, done);
            return kWriteFault;
        }
        done += static_cast<std::size_t>(n);
    }
    f.Pending.clear();
    return 0;
}

// The device and inode of a host path; false when it names nothing, or
// nothing of the kind asked for.
bool FileIdentity(const std::string& host, bool regularFile, dev_t& device, ino_t& inode) {
    struct stat st {};
    if (stat(host.empty() ? "." : host.c_str(), &st) != 0) return false;
    if (regularFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool Holds(const char* p, std::size_t n, char c) { return std::memchr(p, c, n) != nullptr; }

// Reads the next block of input. At the end, at a Ctrl-Z and after a failed
// read nothing more is read; a failure is kept for ReadTextLine.
void FillInput(TextFile& f) {
    f.Next = 0;
    f.Length = 0;
    if (f.Ended) return;
    ssize_t n;
    int interrupted = 0;
    do {
        n = read(f.Fd, f.Data.get(), kInputBlock);
    } while (n < 0 && errno == EINTR && ++interrupted <= kInterruptedRetries);
    if (n <= 0) {
        if (n < 0) f.ReadError = kReadFault;
        f.Ended = true;
        return;
    }
    f.Length = static_cast<std::size_t>(n);
    // Nothing after a Ctrl-Z is part of the file.
    if (const void* z = std::memchr(f.Data.get(), kCtrlZ, f.Length)) {
        f.Length = static_cast<std::size_t>(static_cast<const char*>(z) - f.Data.get());
        f.Ended = true;
    }
    if (!f.SawLineFeed) f.SawLineFeed = Holds(f.Data.get(), f.Length, '\n');
    if (!f.SawCarriageReturn) f.SawCarriageReturn = Holds(f.Data.get(), f.Length, '\r');
}

}  // namespace

void SetTextWriteFault(int (*fault)(std::string_view name)) { gWriteFault = fault; }

int OpenTextForReading(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.Name.assign(name);
    std::string host;
    int rc = ResolveHostPath(name, host);
    if (rc != 0) return rc;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return 5;
    }
    f.Fd = fd;
    f.Data = std::make_unique_for_overwrite<char[]>(kInputBlock);
    return 0;
}

int CreateTextFile(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.Name.assign(name);
    f.Output = true;
    std::string host;
    if (const int rc = OutputHostPath(name, host); rc != 0) return rc;
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    f.Fd = fd;
    return 0;
}

void EndReplacement(TextFile& f) {
    if (f.SyncFd >= 0) close(f.SyncFd);
    f.SyncFd = -1;
    // The slot first: it names the directory.
    ReleaseSlot(f);
    if (f.DirFd >= 0) close(f.DirFd);
    f.DirFd = -1;
    f.Temporary.clear();
    f.TemporaryName.clear();
}

std::string TemporaryNameOf(std::string_view targetName, long pid) {
    return "." + std::string(targetName) + std::string(kTemporaryMark) + std::to_string(pid);
}

int OutputHostPath(std::string_view name, std::string& host) {
    std::string_view dirPart, namePart;
    SplitDosName(name, dirPart, namePart);
    if (namePart.empty()) return 3;
    std::string hostDir;
    if (const int rc = ResolveHostDirectory(dirPart, hostDir); rc != 0) return rc;
    if (ResolveHostPath(name, host) != 0) host = hostDir + std::string(namePart);
    return 0;
}

ResolvedName ResolveName(std::string_view name) {
    ResolvedName r;
    r.Name.assign(name);
    std::string_view dirPart, namePart;
    SplitDosName(name, dirPart, namePart);
    r.LookUp = ResolveHostPath(name, r.Host);
    if (r.LookUp != 0) r.Host.clear();
    if (namePart.empty()) return r;
    std::string hostDir;
    r.OutputRc = ResolveHostDirectory(dirPart, hostDir);
    if (r.OutputRc == 0) r.OutputHost = r.LookUp == 0 ? r.Host : hostDir + std::string(namePart);
    return r;
}

int BeginOutput(TextFile& f, std::string_view name) { return BeginOutput(f, ResolveName(name)); }

int BeginOutput(TextFile& f, const ResolvedName& name) {
    f = TextFile{};
    f.Name.assign(name.Name);
    f.Output = true;
    if (name.OutputRc != 0) return name.OutputRc;
    const std::string& host = name.OutputHost;
    mode_t mode = 0;
    if (ReplacementBeside(host, f, mode)) {
        const std::string dir = f.Target.substr(0, f.Target.size() - f.TargetName.size());
        if (!dir.empty()) {
            f.DirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            int code = 0;
            if (f.DirFd < 0 && !WrittenInPlaceAfter(errno, code)) return code;
        }
        // Listed before it is created: a signal taken as the file comes to
        // exist must find it to remove it.
        f.Slot = f.DirFd >= 0 || dir.empty() ? TakeSlot(f) : -1;
        if (f.Slot >= 0) {
            // The name is ours alone: one left by a run of the same process
            // id was a killed run's.
            const char* temporary = f.TemporaryName.c_str();
            constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
            int fd = openat(DirAt(f), temporary, kCreate, 0666);
            if (fd < 0 && errno == EEXIST && unlinkat(DirAt(f), temporary, 0) == 0)
                fd = openat(DirAt(f), temporary, kCreate, 0666);
            int err = errno;
            struct stat st {};
            if (fd >= 0 && (!f.TargetExisted || KeepsMode(fd, mode)) && fstat(fd, &st) == 0) {
                f.Fd = fd;
                f.TemporaryInode = st.st_ino;
                return 0;
            }
            if (fd >= 0) {
                err = errno;
                close(fd);
                unlinkat(DirAt(f), temporary, 0);
            }
            int code = 0;
            if (!WrittenInPlaceAfter(err, code)) {
                EndReplacement(f);
                return code;
            }
        }
        EndReplacement(f);
    }
    f.Target.clear();
    f.Temporary.clear();
    f.InPlacePending = true;
    return 0;
}

int OpenOutputInPlace(TextFile& f) {
    if (!f.InPlacePending) return 0;
    f.InPlacePending = false;
    std::string host;
    if (const int rc = OutputHostPath(f.Name, host); rc != 0) return rc;
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    struct stat st {};
    // A device or a terminal has nothing to empty.
    f.TruncateFirst = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    f.Fd = fd;
    return 0;
}

int SyncReplacement(TextFile& f) {
    if (f.SyncFd < 0) return 0;
    int rc = fdatasync(f.SyncFd) == 0 ? 0 : kWriteFault;
    if (close(f.SyncFd) != 0 && rc == 0) rc = kWriteFault;
    f.SyncFd = -1;
    return rc;
}

int InstallOutput(TextFile& f) {
    if (f.Temporary.empty()) return 0;
    const int rc = SyncReplacement(f) == 0 &&
                           renameat(DirAt(f), f.TemporaryName.c_str(), DirAt(f), f.TargetName.c_str()) == 0
                       ? 0
                       : kWriteFault;
    if (rc != 0) unlinkat(DirAt(f), f.TemporaryName.c_str(), 0);
    EndReplacement(f);
    return rc;
}

void DiscardOutput(TextFile& f) {
    if (f.Temporary.empty()) return;
    unlinkat(DirAt(f), f.TemporaryName.c_str(), 0);
    EndReplacement(f);
}

void RemoveTemporaryOutputs() {
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (gTemporaryLive[i] == 0) continue;
        unlinkat(gTemporary[i].DirFd, gTemporary[i].Name, 0);
        gTemporaryLive[i] = 0;
    }
}

bool IsSameFile(const ResolvedName& a, const ResolvedName& b) {
    if (a.LookUp != 0 || b.LookUp != 0) return false;
    dev_t devA, devB;
    ino_t inoA, inoB;
    // Only a regular file is replaced by creating it: a device such as
    // /dev/null may be both.
    return FileIdentity(a.Host, true, devA, inoA) && FileIdentity(b.Host, true, devB, inoB) && devA == devB &&
           inoA == inoB;
}

bool CreationWouldName(const ResolvedName& output, const ResolvedName& input) {
    if (output.LookUp == 0 || input.LookUp == 0) return false;
    std::string_view outDir, outName, inDir, inName;
    SplitDosName(output.Name, outDir, outName);
    SplitDosName(input.Name, inDir, inName);
    if (outName.empty() || !SameNameIgnoringCase(outName, inName)) return false;
    std::string outHostDir, inHostDir;
    if (ResolveHostDirectory(outDir, outHostDir) != 0 || ResolveHostDirectory(inDir, inHostDir) != 0)
        return false;
    dev_t outDev, inDev;
    ino_t outIno, inIno;
    return FileIdentity(outHostDir, false, outDev, outIno) && FileIdentity(inHostDir, false, inDev, inIno) &&
           outDev == inDev && outIno == inIno;
}

bool SkipByteOrderMark(TextFile& f) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (f.Output || f.Fd < 0 || f.Next != 0) return false;
    if (f.Length == 0) FillInput(f);
    if (f.Length < kMark.size() || std::string_view(f.Data.get(), kMark.size()) != kMark) return false;
    f.Next = kMark.size();
    return true;
}

bool TextAtEnd(TextFile& f) {
    if (f.Output || f.Fd < 0) return true;
    if (f.Next < f.Length || f.ReadError != 0) return false;
    FillInput(f);
    return f.Next >= f.Length && f.ReadError == 0;
}

int ReadTextLine(TextFile& f, std::string& line) {
    line.clear();
    if (f.Fd < 0) return 103;  // not open
    if (f.Output) return 104;  // not open for input
    unsigned long long length = 0;  // of this line, kept or not
    for (;;) {
        if (f.Next >= f.Length) {
            FillInput(f);
            if (f.Next >= f.Length) break;
        }
        const char* start = f.Data.get() + f.Next;
        const std::size_t available = f.Length - f.Next;
        const void* cr = std::memchr(start, '\r', available);
        const std::size_t take =
            cr == nullptr ? available : static_cast<std::size_t>(static_cast<const char*>(cr) - start);
        if (line.size() < kMaxLine) line.append(start, std::min(take, kMaxLine - line.size()));
        f.Next += take;
        length += take;
        if (cr != nullptr) {
            ++f.Next;
            // The line feed that goes with it may begin the next block.
            if (f.Next >= f.Length) FillInput(f);
            if (f.Next < f.Length && f.Data[f.Next] == '\n') ++f.Next;
            break;
        }
        if (length > kEndlessLine) {
            f.CutAtEndlessLine = true;
            f.Ended = true;
            f.Next = f.Length;
            break;
        }
    }
    // A failed read is reported once; the file then reads as ended.
    const int rc = f.ReadError;
    f.ReadError = 0;
    return rc;
}

int WriteText(TextFile& f, std::string_view text) {
    if (f.Fd < 0 || !f.Output) return 105;  // not open for output
    f.Pending.append(text);
    return 0;
}

int WriteTextLine(TextFile& f, std::string_view text) {
    const int rc = WriteText(f, text);
    if (rc != 0) return rc;
    f.Pending.append("\r\n");
    return FlushPending(f);
}

int CloseTextFile(TextFile& f) {
    int rc = 0;
    if (f.Fd >= 0) {
        if (f.Output) {
            rc = FlushPending(f);
            if (rc == 0 && !f.Temporary.empty() && f.SyncFd < 0) {
                // Written back now, waited for at the move: the first sync of
                // the pair then finds the other files' blocks on their way.
                sync_file_range(f.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                f.SyncFd = f.Fd;
            } else if (close(f.Fd) != 0 && rc == 0) {
                rc = kWriteFault;
            }
        } else {
            close(f.Fd);
        }
    }
    f.Fd = -1;
    f.Data.reset();
    return rc;
}
