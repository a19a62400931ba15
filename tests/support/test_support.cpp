#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvorn-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string InScratch(const ScratchDir& d, std::string_view text) {
    std::string s(text);
    for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += d.Path().size())
        s.replace(at, 1, d.Path());
    return s;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

Bytes& Bytes::U8(unsigned v) {
    data.push_back(static_cast<char>(v & 0xFF));
    return *this;
}
Bytes& Bytes::U16(unsigned v) { return U8(v).U8(v >> 8); }
Bytes& Bytes::U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
Bytes& Bytes::Raw(std::string_view s) {
    data.append(s);
    return *this;
}
Bytes& Bytes::Fill(std::size_t n, char c) {
    data.append(n, c);
    return *this;
}

std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string FixturePath(std::string_view relative) {
    return std::string(TALVORN_FIXTURES) + "/" + std::string(relative);
}

void CopyFixture(std::string_view fixture, const std::string& to) { WriteFile(to, ReadFile(FixturePath(fixture))); }

void MakeTwoFileAreas(const ScratchDir& d) {
    MakeDirs(d.File("games"));
    MakeDirs(d.File("utils"));
    CopyFixture("zip/infozip-3.0/deflated.zip", d.File("games/DOOM.ZIP"));
    CopyFixture("zip/infozip-3.0/stored.zip", d.File("games/KEEN.ZIP"));
    CopyFixture("zip/infozip-3.0/stdin.zip", d.File("games/OLD.ZIP"));
    CopyFixture("arj/arj-3.10/methods.arj", d.File("games/ARJ.ZIP"));
    CopyFixture("zip/infozip-3.0/piped.zip", d.File("utils/PKZ.ZIP"));
    CopyFixture("lzh/jlha-utils-0.1.6/level2.lzh", d.File("utils/LZH.ZIP"));
    WriteFile(d.File("utils/README.ZIP"), "not an archive");
    WriteFile(d.File("paths.lst"), "games/\r\nutils/\r\n");
}

std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string TemporaryOutput(const std::string& dir, std::string_view name, long pid) {
    return dir + "/." + std::string(name) + ".talvorn-" + std::to_string(pid);
}

std::vector<std::string> TemporaryOutputsBelow(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    // The journal of a pair being moved is a regular file (a symbolic link
    // from earlier builds).
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if ((it->is_regular_file() || it->is_symlink()) && path.find(".talvorn-") != std::string::npos)
            found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<ArchiveEntry> WalkArchive(const std::string& path, ArchiveType type,
                                      std::int64_t startPos, std::size_t maxEntries) {
    ArchiveWalk walk;
    return WalkArchive(walk, path, type, startPos, maxEntries);
}

std::vector<ArchiveEntry> WalkArchive(ArchiveWalk& walk, const std::string& path, ArchiveType type,
                                      std::int64_t startPos, std::size_t maxEntries) {
    std::vector<ArchiveEntry> entries;
    if (!OpenArchiveAt(walk, Text(path), type, startPos)) return entries;
    ArchiveEntry e;
    while (entries.size() < maxEntries && ReadNextEntry(walk, e)) entries.push_back(e);
    CloseArchive(walk);
    return entries;
}

namespace {
void AppendQuoted(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
}
}  // namespace

std::string FormatEntry(const ArchiveEntry& e) {
    char numbers[200];
    std::snprintf(numbers, sizeof numbers,
                  "kind=%u pos=%lld len=%d orig=%d packed=%d time=%08X crc=%08X attr=%02X iattr=%04X flags=%04X",
                  unsigned{e.Kind}, static_cast<long long>(e.HeaderPos), e.RecordLen, e.OriginalSize, e.PackedSize, e.DateTime, e.Crc,
                  unsigned{e.Attr}, unsigned{e.InternalAttr}, unsigned{e.Flags});
    std::string out = numbers;
    out += " path=";
    AppendQuoted(out, e.Path);
    out += " name=";
    AppendQuoted(out, e.Name);
    out += " extra=";
    AppendQuoted(out, e.Extra);
    out += " comment=";
    AppendQuoted(out, e.Comment);
    return out;
}

std::string GoldenText(const std::string& path, const std::string& text) {
    if (std::getenv("TALVORN_UPDATE_GOLDEN") != nullptr) WriteFile(path, text);
    return ReadFile(path);
}

void ExpectDamagedWalksEndMovingForward(const std::vector<std::string>& fixtures, ArchiveType type,
                                        unsigned seed, int rounds) {
    ScratchDir d;
    std::mt19937 random(seed);
    for (const std::string& fixture : fixtures) {
        const std::string original = ReadFile(FixturePath(fixture));
        for (int round = 0; round < rounds; ++round) {
            std::string bytes = original;
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
            if (round % 3 == 0) bytes.resize(random() % bytes.size());
            WriteFile(d.File("damaged"), bytes);
            StartArchiveReader();
            const auto entries = WalkArchive(d.File("damaged"), type, 0, 1000);
            ASSERT_LT(entries.size(), 1000u) << fixture << " round " << round;
            for (std::size_t i = 1; i < entries.size(); ++i)
                ASSERT_GT(static_cast<std::uint32_t>(entries[i].HeaderPos),
                          static_cast<std::uint32_t>(entries[i - 1].HeaderPos))
                    << fixture << " round " << round;
        }
    }
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& extraEnv, unsigned timeoutSeconds) {
    RunResult r;
    char outName[] = "/tmp/talvorn-out-XXXXXX";
    char errName[] = "/tmp/talvorn-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
        if (timeoutSeconds > 0) alarm(timeoutSeconds);  // kept across the exec
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.maxRssKb = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(outFd);
    close(errFd);
    r.out = ReadFile(outName);
    r.err = ReadFile(errName);
    unlink(outName);
    unlink(errName);
    return r;
}

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";
}

std::vector<std::string> UnprivilegedCommand(const std::vector<std::string>& argv) {
    std::vector<std::string> command;
    if (geteuid() == 0) command = {kSetpriv, "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

RunResult RunUnprivileged(const std::vector<std::string>& argv, const std::string& cwd) {
    return RunCommand(UnprivilegedCommand(argv), cwd);
}

bool CanRunUnprivileged() {
    if (geteuid() == 0 && access(kSetpriv, X_OK) != 0) return false;
    ScratchDir d;
    WriteFile(d.File("locked"), "x");
    chmod(d.File("locked").c_str(), 0);
    const RunResult probe = RunUnprivileged({"/bin/sh", "-c", "[ -r locked ] && exit 10 || exit 11"}, d.Path());
    chmod(d.File("locked").c_str(), 0644);
    return probe.exitCode == 11;
}

std::string TalvornBinary() { return TALVORN_BIN; }

}  // namespace testsupport
