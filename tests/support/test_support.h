// Shared helpers of the tests: scratch directories, files of bytes, byte
// builders for hand-made records, walking an archive, running the programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/archive_reader.h"

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string File(std::string_view name) const;

private:
    std::string path_;
};

// Whether the condition comes to hold within the limit, looked at every
// poll: the wait ends as soon as it holds, so a loaded machine may take its
// time and an idle one loses none.
template <typename Condition>
bool WaitUntil(Condition holds, std::chrono::milliseconds limit = std::chrono::seconds(60),
               std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll);
    }
}

// The text with every "@" standing for the scratch directory's full path.
std::string InScratch(const ScratchDir& d, std::string_view text);

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path);

// Little-endian byte building for hand-made archive records.
struct Bytes {
    std::string data;
    Bytes& U8(unsigned v);
    Bytes& U16(unsigned v);
    Bytes& U32(std::uint32_t v);
    Bytes& Raw(std::string_view s);
    Bytes& Fill(std::size_t n, char c = '\0');
    std::size_t Size() const { return data.size(); }
};

// The lines of a program's text output, split at line feeds.
std::vector<std::string> OutputLines(const std::string& text);

// Fixture files committed under tests/fixtures.
std::string FixturePath(std::string_view relative);
// Writes a copy of the fixture at to.
void CopyFixture(std::string_view fixture, const std::string& to);
// Two file areas for the lister's catalogue tests, games/ and utils/ with
// paths.lst naming both: ZIP archives, an ARJ archive (its records name
// their host system), an LZH one and a *.ZIP that is no archive.
void MakeTwoFileAreas(const ScratchDir& d);
// Every regular file below a directory, in name order (none when it is missing).
std::vector<std::string> FilesBelow(const std::string& dir);

// The temporary file of an output "dir/name" written by process pid, and
// every such file below a directory, with the kept links and notes of a
// pair being moved (none when a run left nothing behind).
std::string TemporaryOutput(const std::string& dir, std::string_view name, long pid);
std::vector<std::string> TemporaryOutputsBelow(const std::string& dir);

// Opens a file as an archive of the given type, its first header at
// startPos, walks it to the first false and closes it; returns every entry
// read. A guard of maxEntries ends a walk that would never end (a test
// failure). The walk is the caller's, whose sums a test may look at after,
// or one of its own.
std::vector<ArchiveEntry> WalkArchive(ArchiveWalk& walk, const std::string& path, ArchiveType type,
                                      std::int64_t startPos = 0, std::size_t maxEntries = 100000);
std::vector<ArchiveEntry> WalkArchive(const std::string& path, ArchiveType type,
                                      std::int64_t startPos = 0, std::size_t maxEntries = 100000);

// One line of every field of an entry, for golden listings: texts quoted,
// bytes outside printable ASCII as \xHH, numbers in decimal, CRC and date in hex.
std::string FormatEntry(const ArchiveEntry& e);

// Compares text with a committed golden file; with TALVORN_UPDATE_GOLDEN set
// in the environment it writes the file instead. Returns the file's text.
std::string GoldenText(const std::string& path, const std::string& text);

// Walks damaged copies of real archives (random byte flips, some cut short)
// and checks that every walk ends and each header lies past the one before.
// Uses GoogleTest assertions; call it from a test.
void ExpectDamagedWalksEndMovingForward(const std::vector<std::string>& fixtures, ArchiveType type,
                                        unsigned seed, int rounds = 300);

// Runs a program with arguments in a working directory, standard output and
// standard error captured, no terminal; returns the exit code. A program
// still running after timeoutSeconds (0: no limit) is ended by SIGALRM.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long maxRssKb = 0;  // the child's peak resident set
};
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& extraEnv = {}, unsigned timeoutSeconds = 0);

// Runs a program as a user whom file modes bind: as root, without the
// capabilities that let root read any file (setpriv). False when that cannot
// be arranged here (no setpriv, or file modes bind nobody), so that a test of
// a refused read can skip.
bool CanRunUnprivileged();
std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& argv);
RunResult RunUnprivileged(const std::vector<std::string>& argv, const std::string& cwd);

// Works in dir while in scope (the run writes its summary file into the
// current directory), then goes back.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) : old_(getcwd(nullptr, 0)) {
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() {
        EXPECT_EQ(chdir(old_), 0);
        std::free(old_);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    char* old_;
};


// The built programs.
std::string TalvornBinary();

// True in a build under AddressSanitizer, whose shadow memory and quarantine
// make a program's resident set no measure of what it keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
