#include "platform/output_pair.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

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

// Puts the first output's old file back over the new one: the kept link
// moves back, or, where there was no old file, the new one goes.
bool PutFirstBack(int at, const char* target, const char* kept, bool existed) {
    if (existed) return renameat(at, kept, at, target) == 0;
    return unlinkat(at, target, 0) == 0 || errno == ENOENT;
}

// The kept link goes before the note, so that no kept link is ever left
// without the note that names it.
void RemoveKeptAndNote(int at, const std::string& kept, const std::string& note) {
    if (unlinkat(at, kept.c_str(), 0) == 0 || errno == ENOENT) unlinkat(at, note.c_str(), 0);
}

}  // namespace

int InstallOutputPair(TextFile& first, TextFile& second, std::string_view& failed) {
    failed = first.Name;
    if (first.Temporary.empty() || second.Temporary.empty()) {
        if (const int rc = InstallOutput(first); rc != 0) {
            DiscardOutput(second);
            return rc;
        }
        failed = second.Name;
        return InstallOutput(second);
    }
    const int at = At(first);
    const char* target = first.TargetName.c_str();
    const std::string note = NoteName(first.TargetName);
    const std::string kept = KeptName(first.TargetName, getpid());
    PairNote n{first.TargetExisted, getpid(), first.TemporaryInode, second.TemporaryInode, {}};
    // The note is made before anything moves, and says all the next program
    // needs to tell how far the moves came.
    bool ready = NotedPath(first, second.Target, n.SecondTarget) &&
                 symlinkat(NoteText(n).c_str(), at, note.c_str()) == 0;
    const bool noted = ready;
    bool keptByMove = false;
    if (ready && first.TargetExisted && linkat(at, target, at, kept.c_str(), 0) != 0) {
        // A file system without hard links: the old file itself steps aside.
        keptByMove = (errno == EPERM || errno == EOPNOTSUPP) && renameat(at, target, at, kept.c_str()) == 0;
        ready = keptByMove;
    }
    if (!ready || renameat(at, first.TemporaryName.c_str(), at, target) != 0) {
        const bool whole = !keptByMove || renameat(at, kept.c_str(), at, target) == 0;
        DiscardOutput(first);
        DiscardOutput(second);
        if (noted && whole) RemoveKeptAndNote(at, kept, note);
        return kWriteFault;
    }
    EndReplacement(first);
    failed = second.Name;
    if (renameat(At(second), second.TemporaryName.c_str(), At(second), second.TargetName.c_str()) != 0) {
        const bool back = PutFirstBack(at, target, kept.c_str(), n.FirstExisted);
        DiscardOutput(second);
        // Not put back (a file system gone read-only): the note stays for
        // the next program to do it.
        if (back) RemoveKeptAndNote(at, kept, note);
        return kWriteFault;
    }
    EndReplacement(second);
    RemoveKeptAndNote(at, kept, note);
    return 0;
}

bool RecoverOutputPair(std::string_view firstName) {
    std::string host, target;
    if (OutputHostPath(firstName, host) != 0 || !ReplacedTarget(host, target)) return false;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string_view base = std::string_view(target).substr(dir.size());
    const std::string note = dir + NoteName(base);
    char text[PATH_MAX];
    const ssize_t length = readlink(note.c_str(), text, sizeof text);
    if (length < 0) return false;  // the usual case: no move was under way
    PairNote n;
    if (static_cast<std::size_t>(length) >= sizeof text ||
        !ParseNote(std::string_view(text, static_cast<std::size_t>(length)), n)) {
        unlink(note.c_str());  // not a note this program wrote
        return false;
    }
    // A program that is still running is moving the pair right now.
    if (n.Pid != getpid() && (kill(static_cast<pid_t>(n.Pid), 0) == 0 || errno != ESRCH)) return false;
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
