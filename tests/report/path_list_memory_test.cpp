// Path lists that hold no carriage return for a long way: a line keeps its
// first 255 characters and the rest is read past without being kept, so a
// run over any path list stays in a few MiB. A line that never ends (an
// endless device) ends the path list after 1 GiB, so such a run ends too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;

constexpr long kPeakLimitKb = 4096;
constexpr std::size_t kMiB = 1024 * 1024;

struct LongLineCase {
    const char* what;
    const char* device;  // the path list, when it is a device
    const char* unit;    // else the file begins with this text, repeated
    std::size_t units;
    std::size_t zeroMiB;  // then this many MiB of NUL bytes (a hole)
    const char* tail;     // then this text
    std::size_t lines;    // summary lines the run writes
    const char* note;     // standard error says this after the path list's name
};

std::ostream& operator<<(std::ostream& os, const LongLineCase& c) { return os << c.what; }

// Summary lines without their CR LF; a path may hold line feeds.
std::vector<std::string> SummaryLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

constexpr LongLineCase kCases[] = {
    {"a 100 MiB line of NUL bytes", nullptr, "", 0, 100, "", 1, ""},
    {"16 MiB of lines ended by line feeds only", nullptr, "dir/\n", 16 * kMiB / 5, 0, "", 1,
     " holds line feeds but no carriage return: read as a single line; path lists end their lines with CR LF\n"},
    {"a 300 MiB line, then a directory", nullptr, "long/", 1, 300, "\r\nsub/\r\n", 2, ""},
    {"/dev/zero", "/dev/zero", "", 0, 0, "", 1,
     " has a line of more than 1 GiB without a carriage return: read no further\n"},
};

// The first 255 bytes of the case's first line, upper-cased as the run uses it.
std::string FirstPath(const LongLineCase& c) {
    std::string head;
    for (std::size_t i = 0; i < c.units && head.size() < 255; ++i) head += c.unit;
    head.resize(255, '\0');
    for (char& ch : head)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return head;
}

void MakePathList(const LongLineCase& c, const std::string& path) {
    std::string text;
    for (std::size_t i = 0; i < c.units; ++i) text += c.unit;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const off_t tailAt = static_cast<off_t>(text.size() + c.zeroMiB * kMiB);
    const std::string tail = c.tail;
    ASSERT_EQ(ftruncate(fd, tailAt), 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), tailAt), static_cast<ssize_t>(tail.size()));
    close(fd);
}

// Standard error without the notes of lines that found nothing, which have
// tests of their own.
std::string PathListNotes(const std::string& err) {
    std::string kept;
    for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = err.substr(at, end + 1 - at);
        if (!line.starts_with("talvorn: no such directory: ") && !line.starts_with("talvorn: no file found: "))
            kept += line;
    }
    return kept;
}

class LongLines : public testing::TestWithParam<LongLineCase> {};

TEST_P(LongLines, KeepTheirFirst255CharactersInAFewMiB) {
    const LongLineCase& c = GetParam();
    ScratchDir d;
    std::string pathList = c.device != nullptr ? c.device : d.File("paths.lst");
    if (c.device == nullptr) MakePathList(c, pathList);
    const RunResult r = RunCommand({TalvornBinary(), pathList, "R.TXT"}, d.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = SummaryLines(ReadFile(d.File("Talvorn.dat")));
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], "0 Files in: " + FirstPath(c) + "  ,0,0");
    EXPECT_EQ(PathListNotes(r.err), *c.note ? "talvorn: the path list " + pathList + c.note : "");
    if (c.lines == 2) {
        EXPECT_EQ(lines[1], "0 Files in: SUB/  ,0,0");
    }
    std::printf("%s: peak resident set %ld KiB\n", c.what, r.maxRssKb);
    if (!testsupport::kSanitized) {
        EXPECT_LT(r.maxRssKb, kPeakLimitKb);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongLines, testing::ValuesIn(kCases));

}  // namespace
