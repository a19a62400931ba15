// The outputs on the file systems a collection lives on, each made in the
// test: tmpfs, ext4 on a loop device, and FAT and exFAT images through the
// FUSE drivers Debian packages (no symbolic links, no hard links, no
// permission bits; the journal of the pair is a regular file there too). On
// each: a first run, a run over yesterday's, and a kill at every system call
// from the journal's making to the exit, after which the next run's start
// leaves both outputs of one day. And a power cut right after exit 0 on
// ext4 (a shutdown that drops the log) keeps today's pair.
//
// Mounting needs root and the drivers: a case that cannot mount is skipped
// with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/traced_run.h"

namespace {

using namespace testsupport;

enum class Kind { Tmpfs, Ext4, Fat, Exfat };

struct VolumeCase {
    const char* what;
    Kind kind;
};

std::ostream& operator<<(std::ostream& os, const VolumeCase& c) { return os << c.what; }

bool Runs(const std::vector<std::string>& argv, std::string& why) {
    const RunResult r = RunCommand(argv, "/", {}, 60);
    if (r.exitCode == 0) return true;
    why = argv[0] + ": " + (r.err.empty() ? "exit " + std::to_string(r.exitCode) : r.err);
    return false;
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// A file system made and mounted for the test, unmounted (and its loop
// device let go) when the object goes.
class Volume {
public:
    Volume(const ScratchDir& d, Kind kind) : kind_(kind), image_(d.File("volume.img")), dir_(d.File("mnt")) {
        MakeDirs(dir_);
        mounted_ = Mount();
    }
    ~Volume() {
        if (mounted_) Unmount();
        if (!loop_.empty()) RunCommand({"/usr/sbin/losetup", "-d", loop_}, "/", {}, 60);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }
    const std::string& Dir() const { return dir_; }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    bool Unmount() {
        mounted_ = !Runs({"/usr/bin/umount", dir_}, why_);
        return !mounted_;
    }
    bool Remount() {
        if (kind_ != Kind::Ext4) return false;
        mounted_ = Runs({"/usr/bin/mount", "-o", "loop", image_, dir_}, why_);
        return mounted_;
    }

private:
    bool Image(const char* mkfs, std::vector<std::string> options) {
        if (!Executable(mkfs)) {
            why_ = std::string(mkfs) + " is not installed";
            return false;
        }
        const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const bool sized = fd >= 0 && ftruncate(fd, 64 << 20) == 0;
        if (fd >= 0) close(fd);
        if (!sized) {
            why_ = "cannot make the image";
            return false;
        }
        options.insert(options.begin(), mkfs);
        options.push_back(image_);
        return Runs(options, why_);
    }

    bool Mount() {
        if (geteuid() != 0) {
            why_ = "mounting needs root";
            return false;
        }
        switch (kind_) {
            case Kind::Tmpfs:
                return Runs({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", dir_}, why_);
            case Kind::Ext4:
                return Image("/usr/sbin/mkfs.ext4", {"-q", "-F"}) &&
                       Runs({"/usr/bin/mount", "-o", "loop", image_, dir_}, why_);
            case Kind::Fat:
                if (!Executable("/usr/bin/fusefat") || access("/dev/fuse", R_OK | W_OK) != 0) {
                    why_ = "fusefat or /dev/fuse is missing";
                    return false;
                }
                return Image("/usr/sbin/mkfs.vfat", {}) && Runs({"/usr/bin/fusefat", "-o", "rw+", image_, dir_}, why_);
            case Kind::Exfat: {
                if (!Executable("/usr/sbin/mount.exfat-fuse") || access("/dev/fuse", R_OK | W_OK) != 0) {
                    why_ = "exfat-fuse or /dev/fuse is missing";
                    return false;
                }
                if (!Image("/usr/sbin/mkfs.exfat", {})) return false;
                // The driver wants a block device.
                const RunResult loop = RunCommand({"/usr/sbin/losetup", "-f", "--show", image_}, "/", {}, 60);
                if (loop.exitCode != 0 || loop.out.empty()) {
                    why_ = "losetup: " + loop.err;
                    return false;
                }
                loop_ = loop.out.substr(0, loop.out.find('\n'));
                return Runs({"/usr/sbin/mount.exfat-fuse", loop_, dir_}, why_);
            }
        }
        return false;
    }

    Kind kind_;
    std::string image_;
    std::string dir_;
    std::string loop_;
    std::string why_;
    bool mounted_ = false;
};

constexpr const char* kOldSummary = "yesterday's summary\r\n";
constexpr const char* kOldReport = "yesterday's bulletin\r\n";
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=detect_leaks=0"};
// The kill at every call replays each call by its number on its thread:
// no walkers.
const std::vector<std::string> kEnvAlone = {"ASAN_OPTIONS=detect_leaks=0", "TALVORN_WORKERS=0"};

void MakeCollection(const std::string& dir) {
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    MakeDirs(dir + "/area");
    MakeDirs(dir + "/other");
    WriteFile(dir + "/area/one.zip", zip);
    WriteFile(dir + "/area/two.zip", zip);
    WriteFile(dir + "/other/three.zip", zip);
    WriteFile(dir + "/paths.lst", "AREA/\r\nOTHER/\r\n");
}

// Written anew: one FUSE driver does not empty a file opened to be
// truncated.
void Rewrite(const std::string& path, std::string_view bytes) {
    unlink(path.c_str());
    WriteFile(path, bytes);
}

void PutYesterday(const std::string& dir) {
    Rewrite(dir + "/Talvorn.dat", kOldSummary);
    Rewrite(dir + "/REPORT.TXT", kOldReport);
}

struct Pair {
    std::string Summary;
    std::string Report;
};

Pair PairIn(const std::string& dir) { return {ReadFile(dir + "/Talvorn.dat"), ReadFile(dir + "/REPORT.TXT")}; }

RunResult RunIn(const std::string& dir, const char* report = "REPORT.TXT",
                const std::vector<std::string>& env = kEnv) {
    return RunCommand({TalvornBinary(), "paths.lst", report}, dir, env, 60);
}

// Today's pair, as a run over the same collection on the scratch directory
// writes it.
Pair TodaysPair(const ScratchDir& d) {
    const std::string dir = d.File("reference");
    MakeDirs(dir);
    MakeCollection(dir);
    EXPECT_EQ(RunIn(dir).exitCode, 0);
    return PairIn(dir);
}

class OutputsOn : public testing::TestWithParam<VolumeCase> {};

TEST_P(OutputsOn, AreReplacedAndOfOneDayAfterAKillAtEveryCallOfTheMove) {
    ScratchDir d;
    const Pair today = TodaysPair(d);
    Volume v(d, GetParam().kind);
    if (!v.Mounted()) GTEST_SKIP() << "cannot mount: " << v.Why();
    const std::string& dir = v.Dir();
    MakeCollection(dir);

    // A first run, then a run over yesterday's: replaced, nothing said,
    // nothing left behind.
    RunResult r = RunIn(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(PairIn(dir).Summary, today.Summary);
    EXPECT_EQ(PairIn(dir).Report, today.Report);
    PutYesterday(dir);
    r = RunIn(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(PairIn(dir).Summary, today.Summary);
    EXPECT_EQ(PairIn(dir).Report, today.Report);
    EXPECT_EQ(TemporaryOutputsBelow(dir), std::vector<std::string>{});

    if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace a program here";
    PutYesterday(dir);
    RunResult clean;
    const std::vector<TracedCall> calls = TraceOfRun(dir, kEnvAlone, clean);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::size_t journal = PickCall(calls, "openat", "talvorn-pair.talvorn-", "");
    ASSERT_GT(journal, 0u);
    const auto oneDay = [&] {
        const Pair now = PairIn(dir);
        return (now.Summary == kOldSummary && now.Report == kOldReport) ||
               (now.Summary == today.Summary && now.Report == today.Report);
    };
    int mixed = 0;
    for (std::size_t k = journal; k < calls.size(); ++k) {
        const std::string inject = InjectAt(calls, k, "signal=KILL");
        SCOPED_TRACE(inject + " at " + calls[k].Line);
        PutYesterday(dir);
        EXPECT_EQ(TracedRun(dir, {"-o", "/dev/null", "-e", inject}, kEnvAlone).exitCode, 128 + SIGKILL);
        if (!oneDay()) {
            // Between the two moves: today's Talvorn.dat, yesterday's report,
            // and the journal that says so. Without hard links yesterday's
            // Talvorn.dat steps aside before today's moves in: none is there.
            ++mixed;
            const std::string summary = PairIn(dir).Summary;
            EXPECT_TRUE(summary == today.Summary || (summary.empty() && !PathExists(v.File("Talvorn.dat"))))
                << summary;
            EXPECT_EQ(PairIn(dir).Report, kOldReport);
            EXPECT_TRUE(PathExists(v.File(".Talvorn.dat.talvorn-pair")));
        }
        // The next run's start, also one that then refuses its arguments.
        EXPECT_EQ(RunIn(dir, "paths.lst").exitCode, 5);
        EXPECT_TRUE(oneDay());
        EXPECT_FALSE(PathExists(v.File(".Talvorn.dat.talvorn-pair")));
        r = RunIn(dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TemporaryOutputsBelow(dir), std::vector<std::string>{});
    }
    EXPECT_GE(mixed, 1) << "no kill came between the two moves";
}

constexpr VolumeCase kVolumes[] = {
    {"tmpfs", Kind::Tmpfs},
    {"ext4", Kind::Ext4},
    {"FAT", Kind::Fat},
    {"exFAT", Kind::Exfat},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputsOn, testing::ValuesIn(kVolumes),
                         [](const testing::TestParamInfo<VolumeCase>& p) { return std::string(p.param.what); });

// ext4's shutdown ioctl, dropping what its log holds that is not yet on the
// disk: a power cut.
constexpr unsigned long kExt4Shutdown = 0x8004587DUL;  // _IOR('X', 125, __u32)
constexpr unsigned kShutdownNoLogFlush = 2;

TEST(PowerCut, RightAfterExitZeroKeepsTodaysPair) {
    ScratchDir d;
    const Pair today = TodaysPair(d);
    Volume v(d, Kind::Ext4);
    if (!v.Mounted()) GTEST_SKIP() << "cannot mount: " << v.Why();
    const std::string& dir = v.Dir();
    MakeCollection(dir);
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        PutYesterday(dir);
        // Yesterday's on the disk, as a night's run finds them.
        const int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(root, 0);
        ASSERT_EQ(syncfs(root), 0);
        const RunResult r = RunIn(dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        unsigned flags = kShutdownNoLogFlush;
        const int cut = ioctl(root, kExt4Shutdown, &flags);
        close(root);
        if (cut != 0) GTEST_SKIP() << "this kernel will not shut ext4 down: " << strerror(errno);
        ASSERT_TRUE(v.Unmount()) << v.Why();
        ASSERT_TRUE(v.Remount()) << v.Why();
        const Pair after = PairIn(dir);
        EXPECT_EQ(after.Summary, today.Summary);
        EXPECT_EQ(after.Report, today.Report);
        // The journal's removal was not on the disk yet: the next run
        // removes what is left without a word.
        const RunResult next = RunIn(dir);
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(TemporaryOutputsBelow(dir), std::vector<std::string>{});
    }
}

}  // namespace
