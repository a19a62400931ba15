// End to end over Zip64 archives: one past 4 GiB (made here as a sparse
// file, a hole for its member's data), one of 70,000 members and one with a
// Zip64 member give the figures that unzip -Z -t gives, in Talvorn.dat and
// in the lister's JSON, read from the start and from the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFile;
using testsupport::Zip64End;
using testsupport::Zip64Extra;
using testsupport::Zip64Locator;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;

// A stored member of 4.5 GiB, then a small one past 4 GiB; the directory
// holds the true sizes and the second local header's place in Zip64 extra
// fields, and the Zip64 end record its own place. unzip -Z -t on this
// archive: "2 files, 4831838213 bytes uncompressed, 4831838213 bytes
// compressed".
constexpr std::uint64_t kHugeSize = 4831838208;  // 4.5 GiB

void WriteAt(int fd, const std::string& bytes, std::uint64_t at) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
}

void MakeHugeArchive(const std::string& path) {
    constexpr std::uint32_t kMarked = 0xFFFFFFFF;  // the size is in the Zip64 extra field
    constexpr std::uint32_t kTailCrc = 0x3BB935C6;
    const std::string huge = ZipLocal({.name = "HUGE.DAT", .packed = kMarked, .original = kMarked,
                                       .extra = Zip64Extra({kHugeSize, kHugeSize}), .crc = 0, .needed = 45});
    const std::uint64_t tailAt = huge.size() + kHugeSize;
    const std::string tail =
        ZipLocal({.name = "TAIL.TXT", .packed = 5, .original = 5, .data = "tail\n", .crc = kTailCrc});
    const std::uint64_t dirAt = tailAt + tail.size();
    const std::string dir =
        ZipCentral({.name = "HUGE.DAT", .packed = kMarked, .original = kMarked,
                    .extra = Zip64Extra({kHugeSize, kHugeSize}), .external = 0, .internal = 0, .crc = 0,
                    .localAt = 0, .madeBy = 0x032D, .needed = 45}) +
        ZipCentral({.name = "TAIL.TXT", .packed = 5, .original = 5, .extra = Zip64Extra({tailAt}), .external = 0,
                    .internal = 0, .crc = kTailCrc, .localAt = kMarked, .madeBy = 0x032D, .needed = 45});
    const std::uint64_t zip64At = dirAt + dir.size();
    const std::string end =
        Zip64End({.entriesHere = 2, .entries = 2, .dirSize = dir.size(), .dirOffset = dirAt, .madeBy = 0x032D}) +
        Zip64Locator(zip64At) +
        ZipEnd({.dirSize = dir.size(), .dirOffset = kMarked, .entriesHere = 2, .entries = 2});

    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    WriteAt(fd, huge, 0);
    WriteAt(fd, tail + dir + end, tailAt);
    close(fd);
}

struct JsonFigures {
    long long entries = 0, original = 0, packed = 0, lastPos = 0;
};

long long Field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 3));
}

// Central entries of methods 0 to 8 in the lister's JSON, and the place of
// the last one.
JsonFigures Counted(const std::string& json) {
    JsonFigures f;
    for (const std::string& line : OutputLines(json)) {
        const long long kind = Field(line, "Kind");
        if (kind < 80 || kind > 88) continue;
        ++f.entries;
        f.original += Field(line, "OriginalSize");
        f.packed += Field(line, "PackedSize");
        f.lastPos = Field(line, "HeaderPos");
    }
    return f;
}

struct Expected {
    std::string dir, file;
    long long entries, original, packed;
};

TEST(Zip64Collection, FiguresAgreeWithUnzipBothWays) {
    ScratchDir scratch;
    MakeDirs(scratch.File("BIG"));
    MakeHugeArchive(scratch.File("BIG/HUGE.ZIP"));
    // The hole takes no room: the test writes a few kilobytes.
    ASSERT_EQ(std::filesystem::file_size(scratch.File("BIG/HUGE.ZIP")), 4831838208ULL + 58 + 43 + 140 + 98);
    std::vector<Expected> expected = {{"BIG", "HUGE.ZIP", 2, 4831838213, 4831838213}};
    // The real ones' figures, from unzip -Z -t when they were made.
    std::istringstream totals(ReadFile(FixturePath("zip64/expected-totals.txt")));
    for (std::string line; std::getline(totals, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        Expected e;
        f >> e.file >> e.entries >> e.original >> e.packed;
        e.dir = e.file.substr(0, e.file.find('.'));
        for (char& c : e.dir) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        MakeDirs(scratch.File(e.dir));
        std::filesystem::copy_file(FixturePath("zip64/python-3.11/" + e.file), scratch.File(e.dir + "/" + e.file));
        expected.push_back(e);
    }
    ASSERT_EQ(expected.size(), 3U);

    std::string pathList, dat;
    for (const Expected& e : expected) {
        pathList += e.dir + "\\\r\n";
        dat += "1 Files in: " + e.dir + "\\  ," + std::to_string(e.original) + "," + std::to_string(e.packed) + "\r\n";
    }
    WriteFile(scratch.File("paths.lst"), pathList);
    const auto run = RunCommand({testsupport::TalvornBinary(), "paths.lst", "BULLETIN.TXT"}, scratch.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(scratch.File("Talvorn.dat")), dat);

    for (const Expected& e : expected) {
        for (const bool central : {false, true}) {
            SCOPED_TRACE(e.file + (central ? " from the end" : " from the start"));
            std::vector<std::string> args = {TALVORN_LIST_BIN, "--json"};
            if (central) args.emplace_back("--central");
            args.push_back(e.dir + "/" + e.file);
            const auto list = RunCommand(args, scratch.Path());
            EXPECT_EQ(list.exitCode, 0) << list.err;
            const JsonFigures f = Counted(list.out);
            EXPECT_EQ(f.entries, e.entries);
            EXPECT_EQ(f.original, e.original);
            EXPECT_EQ(f.packed, e.packed);
            // The directory of the archive past 4 GiB lies there too.
            if (e.dir == "BIG") {
                EXPECT_EQ(f.lastPos, static_cast<long long>(58 + kHugeSize + 43 + 74));
            }
        }
    }
}

}  // namespace
