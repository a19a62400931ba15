#include "platform/output_pair.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/host_path.h"
#include "platform/interrupted.h"

namespace {

constexpr int kWriteFault = 101;

int At(const TextFile& f) { return f.DirFd >= 0 ? f.DirFd : AT_FDCWD; }

std::string NoteName(std::string_view targetName) { return "." + std::string(targetName) + ".talvorn-pair"; }

std::string KeptName(std::string_view targetName, long pid) {
    return "." + std::string(targetName) + ".talvorn-old-" + std::to_string(pid);
}

// The note's text: "+" when the first output had an old file ("-" when it
// had none), the process id, the inodes of the two new files, and the second
// output's file:  +4711:1234:5678:/srv/bbs/BULLETIN.TXT
struct PairNote {
    bool FirstExisted = false;
    long Pid = 0;
    std::uint64_t FirstInode = 0;
    std::uint64_t SecondInode = 0;
    std::string SecondTarget;
};

std::string NoteText(const PairNote& n) {
    return std::string(n.FirstExisted ? "+" : "-") + std::to_string(n.Pid) + ":" + std::to_string(n.FirstInode) +
           ":" + std::to_string(n.SecondInode) + ":" + n.SecondTarget;
}

// Reads a number and the ':' after it.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + text.size() || *end != ':') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

bool ParseNote(std::string_view text, PairNote& n) {
    if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
    n.FirstExisted = text[0] == '+';
    text.remove_prefix(1);
    if (!TakeNumber(text, n.Pid) || !TakeNumber(text, n.FirstInode) || !TakeNumber(text, n.SecondInode))
        return false;
    n.SecondTarget.assign(text);
    return n.Pid > 0 && !n.SecondTarget.empty();
}

// Where the second output goes, as the next program to read the note will
// find it: relative to the current directory only when the note lies there.
bool NotedPath(const TextFile& first, const std::string& target, std::string& noted) {
    if (!target.empty() && (target[0] == '/' || first.Target == first.TargetName)) {
        noted = target;
        return true;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    noted = std::string(cwd) + "/" + target;
    return true;
}

std::uint64_t InodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A few tries, a moment apart, for a removal that failed for a passing
// reason (an I/O error of a USB stick, a busy network server).
constexpr int kRemovalTries = 3;
constexpr long kRemovalPauseNs = 10L * 1000 * 1000;

bool RemoveAt(int at, const char* name) {
    for (int attempt = 0;; ++attempt) {
        if (unlinkat(at, name, 0) == 0 || errno == ENOENT) return true;
        if (attempt + 1 >= kRemovalTries) return false;
        const timespec pause{0, kRemovalPauseNs};
        nanosleep(&pause, nullptr);
    }
}

// Puts the first output's old file back over the new one: the kept link
// moves back, or, where there was no old file, the new one goes.
bool PutFirstBack(int at, const char* target, const char* kept, bool existed) {
    if (existed) return renameat(at, kept, at, target) == 0;
    return RemoveAt(at, target);
}

// The kept link goes before the journal, so that no kept link is ever left
// without the journal that names it. A journal whose removal fails for good
// is a leftover the next run removes without a word: both outputs moved.
void RemoveKeptAndNote(int at, const std::string& kept, const std::string& note) {
    if (RemoveAt(at, kept.c_str())) RemoveAt(at, note.c_str());
}

// A handle that syncs the directory an output lies in; -1 (errno kept) when
// it cannot be opened, as in a directory that may not be read.
int SyncHandle(const TextFile& f) { return openat(At(f), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool SameDirectory(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The journal, before anything moves: written beside the first output under
// a temporary name and renamed into place, so that the next program finds
// all of it or none; the caller syncs it. Both names are listed among the
// files a signal removes until the moves begin. The open journal, or -1
// with err set.
int WriteJournal(int at, const std::string& note, const std::string& text, long pid, int (&slots)[2],
                 int& err) {
    const std::string temporary = TemporaryNameOf(note, pid);
    slots[0] = ListTemporaryName(at, temporary);
    slots[1] = ListTemporaryName(at, note);
    err = 0;
    const int fd = openat(at, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        UnlistTemporaryName(slots[0]);
        UnlistTemporaryName(slots[1]);
        return -1;
    }
    std::size_t done = 0;
    int interrupted = 0;
    while (err == 0 && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR && ++interrupted <= kInterruptedRetries) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    if (err == 0 && renameat(at, temporary.c_str(), at, note.c_str()) != 0) err = errno;
    if (err != 0) {
        close(fd);
        unlinkat(at, temporary.c_str(), 0);
        UnlistTemporaryName(slots[0]);
        UnlistTemporaryName(slots[1]);
        return -1;
    }
    UnlistTemporaryName(slots[0]);
    return fd;
}

// Syncs the directories of the outputs that moved (each once), after the
// moves; the first that could not be opened or synced goes into end.
void SyncDirectories(int firstSync, int firstErrno, const TextFile& first, int secondSync, int secondErrno,
                     const TextFile& second, PairEnd& end) {
    const auto fail = [&](int err, const TextFile& f) {
        if (end.SyncError != 0) return;
        end.SyncError = err;
        end.SyncFailed = f.Name;
    };
    if (firstErrno != 0) fail(firstErrno, first);
    else if (firstSync >= 0 && fsync(firstSync) != 0) fail(errno, first);
    if (secondErrno != 0) fail(secondErrno, second);
    else if (secondSync >= 0 && fsync(secondSync) != 0) fail(errno, second);
}

void CloseHandle(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

int ReadyOutputPair(TextFile& first, TextFile& second, PairEnd& end) {
    end = PairEnd{};
    end.Failed = first.Name;
    if (!first.Temporary.empty() && !second.Temporary.empty()) {
        const int at = At(first);
        const long pid = getpid();
        PairNote n{first.TargetExisted, pid, first.TemporaryInode, second.TemporaryInode, {}};
        // The journal says all the next program needs to tell how far the
        // moves came. Where it cannot be made (a file system that is full,
        // or refuses the name) the outputs still move, and the caller says
        // what was not possible.
        int fd = -1;
        if (!NotedPath(first, second.Target, n.SecondTarget))
            end.JournalError = ENAMETOOLONG;
        else
            fd = WriteJournal(at, NoteName(first.TargetName), NoteText(n), pid, end.JournalSlots, end.JournalError);
        // The journal's sync first: the two outputs' blocks, on their way
        // since their close, reach the disk with it, and their own syncs
        // then find little left to wait for.
        if (fd >= 0) {
            if (fdatasync(fd) != 0) end.JournalError = errno;
            if (close(fd) != 0 && end.JournalError == 0) end.JournalError = errno;
            if (end.JournalError != 0) {
                unlinkat(at, NoteName(first.TargetName).c_str(), 0);
                UnlistTemporaryName(end.JournalSlots[1]);
            }
        }
        end.JournalMade = end.JournalError == 0;
    }
    // A failure here ends the run; the journal goes with the temporary files.
    if (SyncReplacement(first) != 0) return kWriteFault;
    end.Failed = second.Name;
    if (SyncReplacement(second) != 0) return kWriteFault;
    end.Failed = first.Name;
    return 0;
}

int InstallOutputPair(TextFile& first, TextFile& second, PairEnd& end) {
    // From here on the journal stays unless this program removes it.
    UnlistTemporaryName(end.JournalSlots[1]);
    end.Failed = first.Name;
    // Handles on the directories to sync once the outputs are in place, made
    // while the outputs still hold their directories.
    int firstSync = -1, secondSync = -1, firstErrno = 0, secondErrno = 0;
    if (!first.Temporary.empty()) {
        firstSync = SyncHandle(first);
        firstErrno = firstSync < 0 ? errno : 0;
    }
    // Both named from the current directory: one directory, synced once.
    const bool oneDirectory = firstSync >= 0 && At(first) == AT_FDCWD && At(second) == AT_FDCWD;
    if (!second.Temporary.empty() && !oneDirectory) {
        secondSync = SyncHandle(second);
        secondErrno = secondSync < 0 ? errno : 0;
        if (secondSync >= 0 && firstSync >= 0 && SameDirectory(firstSync, secondSync)) {
            close(secondSync);
            secondSync = -1;
        }
    }
    const auto finish = [&](int rc) {
        if (rc == 0) SyncDirectories(firstSync, firstErrno, first, secondSync, secondErrno, second, end);
        CloseHandle(firstSync);
        CloseHandle(secondSync);
        return rc;
    };
    if (first.Temporary.empty() || second.Temporary.empty()) {
        if (const int rc = InstallOutput(first); rc != 0) {
            DiscardOutput(second);
            return finish(rc);
        }
        end.Failed = second.Name;
        return finish(InstallOutput(second));
    }
    const int at = At(first);
    const long pid = getpid();
    const char* target = first.TargetName.c_str();
    const std::string note = NoteName(first.TargetName);
    const std::string kept = KeptName(first.TargetName, pid);
    // The journal's name on the disk before anything moves. A directory that
    // cannot be synced leaves the journal in place: what it says is true,
    // and the sync after the moves will find the same failure.
    if (end.JournalMade && firstSync >= 0) fsync(firstSync);
    bool keptByMove = false;
    bool ready = true;
    if (first.TargetExisted && linkat(at, target, at, kept.c_str(), 0) != 0) {
        // A file system without hard links (FAT, exFAT; ENOSYS through some
        // FUSE drivers): the old file itself steps aside.
        keptByMove = (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) &&
                     renameat(at, target, at, kept.c_str()) == 0;
        ready = keptByMove;
    }
    if (!ready || renameat(at, first.TemporaryName.c_str(), at, target) != 0) {
        const bool whole = !keptByMove || renameat(at, kept.c_str(), at, target) == 0;
        DiscardOutput(first);
        DiscardOutput(second);
        if (whole) RemoveKeptAndNote(at, kept, note);
        return finish(kWriteFault);
    }
    EndReplacement(first);
    end.Failed = second.Name;
    if (renameat(At(second), second.TemporaryName.c_str(), At(second), second.TargetName.c_str()) != 0) {
        const bool back = PutFirstBack(at, target, kept.c_str(), first.TargetExisted);
        DiscardOutput(second);
        // Not put back (a file system gone read-only): the journal stays for
        // the next program to do it.
        if (back) RemoveKeptAndNote(at, kept, note);
        return finish(kWriteFault);
    }
    EndReplacement(second);
    // Both moves on the disk before the journal goes: a power cut now keeps
    // today's pair, and a journal left behind names two files in place.
    const int rc = finish(0);
    RemoveKeptAndNote(at, kept, note);
    return rc;
}

namespace {

// The file that replacing host replaces (the link stays; a symbolic link's
// target is what gets replaced; false when a link leads nowhere), and
// whether its kind lets a temporary file beside it replace it: a regular
// file, or none yet.
bool TargetOf(const std::string& host, std::string& target, bool& replaceable) {
    struct stat st {};
    target = host;
    if (lstat(host.c_str(), &st) != 0) {
        replaceable = errno == ENOENT;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!RealHostPath(host, target)) return false;
        if (stat(target.c_str(), &st) != 0) {
            replaceable = errno == ENOENT;
            return true;
        }
    }
    replaceable = S_ISREG(st.st_mode);
    return true;
}

// The journal's text: a regular file, or the symbolic link that earlier
// builds wrote. False when there is none.
bool ReadJournal(const std::string& note, std::string& text) {
    struct stat st {};
    if (lstat(note.c_str(), &st) != 0) return false;  // the usual case: no move was under way
    char buffer[PATH_MAX + 64];
    ssize_t length = -1;
    if (S_ISLNK(st.st_mode)) {
        length = readlink(note.c_str(), buffer, sizeof buffer);
    } else if (S_ISREG(st.st_mode)) {
        const int fd = open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        std::size_t done = 0;
        int interrupted = 0;
        while (done < sizeof buffer) {
            const ssize_t got = read(fd, buffer + done, sizeof buffer - done);
            if (got < 0 && errno == EINTR && ++interrupted <= kInterruptedRetries) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        close(fd);
        length = static_cast<ssize_t>(done);
    }
    // Too long to be ours, or neither kind: the caller removes it.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) text.clear();
    else text.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

bool RecoverOutputPair(const ResolvedName& first, const ResolvedName& second, bool locked, bool& journal) {
    journal = false;
    std::string target;
    bool replaceable = false;
    if (first.OutputRc != 0 || !TargetOf(first.OutputHost, target, replaceable)) {
        RemoveLeftoversBeside({});
        return false;
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string_view base = std::string_view(target).substr(dir.size());
    const std::string note = dir + NoteName(base);
    // A journal's temporary file left by a program killed as it wrote it,
    // and the outputs' own, which their replacements would look for next.
    std::string targets[3] = {note};
    std::size_t count = 1;
    if (replaceable) targets[count++] = target;
    if (second.OutputRc == 0 && TargetOf(second.OutputHost, targets[count], replaceable) && replaceable) ++count;
    RemoveLeftoversBeside(std::span<const std::string>(targets, count));
    std::string text;
    if (!ReadJournal(note, text)) return false;
    journal = true;
    PairNote n;
    if (!ParseNote(text, n)) {
        unlink(note.c_str());  // not a journal this program wrote, or one cut short
        return false;
    }
    // A program that is still running is moving the pair right now, unless
    // this one holds the lock that every mover takes: the process id is then
    // another program's.
    if (!locked && n.Pid != getpid() && (kill(static_cast<pid_t>(n.Pid), 0) == 0 || errno != ESRCH)) return false;
    const std::string kept = dir + KeptName(base, n.Pid);
    const bool firstMoved = InodeOf(target) == n.FirstInode;
    const bool secondMoved = InodeOf(n.SecondTarget) == n.SecondInode;
    bool putBack = false;
    if (firstMoved && !secondMoved) {
        if (!PutFirstBack(AT_FDCWD, target.c_str(), kept.c_str(), n.FirstExisted)) return false;
        putBack = true;
    } else if (!firstMoved && n.FirstExisted && access(target.c_str(), F_OK) != 0 && errno == ENOENT) {
        // The old file had stepped aside and nothing had moved yet.
        if (rename(kept.c_str(), target.c_str()) != 0) return false;
    }
    const std::size_t secondSlash = n.SecondTarget.rfind('/');
    const std::string secondDir =
        secondSlash == std::string::npos ? std::string() : n.SecondTarget.substr(0, secondSlash + 1);
    unlink((dir + TemporaryNameOf(base, n.Pid)).c_str());
    unlink((secondDir + TemporaryNameOf(std::string_view(n.SecondTarget).substr(secondDir.size()), n.Pid)).c_str());
    RemoveKeptAndNote(AT_FDCWD, kept, note);
    return putBack;
}

namespace {

// The directory a DOS name's output lies in, as the replacement would find
// it (a symbolic link's target's); opened for reading, which flock needs.
// None for a device, a pipe or a terminal: what is written there is no
// file of a pair, and runs that all write to /dev/null hold nothing of
// each other's.
bool OutputDirectory(const ResolvedName& name, std::string& dir) {
    std::string target;
    bool replaceable = false;
    // An existing file of another kind (a device) holds no pair.
    if (name.OutputRc != 0 || !TargetOf(name.OutputHost, target, replaceable)) return false;
    struct stat st {};
    if (!replaceable && stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    const std::size_t slash = target.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    return true;
}

int DirectoryHandle(const std::string& dir) { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

constexpr long kLockPollNs = 20L * 1000 * 1000;

// Waits for the lock on a directory: 1 when held, 0 when it cannot be
// taken on this host, -1 when another holds it to the end of the wait.
int TakeLock(int fd, const timespec& deadline) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return 0;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return -1;
        const timespec pause{0, kLockPollNs};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int LockOutputPair(const ResolvedName& first, const ResolvedName& second, int waitMilliseconds,
                   OutputPairLock& lock, std::string_view& busy) {
    UnlockOutputPair(lock);
    std::string dirs[2];
    const bool has[2] = {OutputDirectory(first, dirs[0]), OutputDirectory(second, dirs[1])};
    // Both spelled alike (both in the current directory, say): one
    // directory, one lock, nothing to compare.
    const bool oneDirectory = has[0] && has[1] && dirs[0] == dirs[1];
    int fds[2] = {has[0] ? DirectoryHandle(dirs[0]) : -1, has[1] && !oneDirectory ? DirectoryHandle(dirs[1]) : -1};
    std::string_view names[2] = {first.Name, second.Name};
    bool isFirst[2] = {true, false};
    struct stat st[2] {};
    if (fds[0] >= 0 && fds[1] >= 0)
        for (int i = 0; i < 2; ++i)
            if (fstat(fds[i], &st[i]) != 0) {
                close(fds[i]);
                fds[i] = -1;
            }
    if (fds[0] >= 0 && fds[1] >= 0) {
        if (st[0].st_dev == st[1].st_dev && st[0].st_ino == st[1].st_ino) {
            close(fds[1]);
            fds[1] = -1;
        } else if (st[1].st_dev < st[0].st_dev || (st[1].st_dev == st[0].st_dev && st[1].st_ino < st[0].st_ino)) {
            // One order for every run: two runs never each hold what the other waits for.
            std::swap(fds[0], fds[1]);
            std::swap(names[0], names[1]);
            std::swap(isFirst[0], isFirst[1]);
        }
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += waitMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(waitMilliseconds % 1000) * 1000 * 1000;
    if (deadline.tv_nsec >= 1000L * 1000 * 1000) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000L * 1000 * 1000;
    }
    for (int i = 0; i < 2; ++i) {
        lock.Fds[i] = fds[i];
        if (fds[i] < 0) continue;
        const int taken = TakeLock(fds[i], deadline);
        if (taken < 0) {
            busy = names[i];
            UnlockOutputPair(lock);
            return 32;
        }
        // What matters to the recovery is the first output's directory,
        // where the journal lies.
        if (taken > 0 && isFirst[i]) lock.Held = true;
    }
    return 0;
}

void UnlockOutputPair(OutputPairLock& lock) {
    for (int& fd : lock.Fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    lock.Held = false;
}
