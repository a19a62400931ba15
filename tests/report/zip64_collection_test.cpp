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

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFile;

Bytes& U64(Bytes& b, std::uint64_t v) {
    return b.U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
}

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
    Bytes huge;
    huge.U32(0x04034B50).U16(45).U16(0).U16(0).U16(0x6000).U16(0x5A21).U32(0);
    huge.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(8).U16(20).Raw("HUGE.DAT").U16(1).U16(16);
    U64(U64(huge, kHugeSize), kHugeSize);
    const std::uint64_t tailAt = huge.Size() + kHugeSize;
    Bytes tail;
    tail.U32(0x04034B50).U16(20).U16(0).U16(0).U16(0x6000).U16(0x5A21).U32(0x3BB935C6);
    tail.U32(5).U32(5).U16(8).U16(0).Raw("TAIL.TXT").Raw("tail\n");
    const std::uint64_t dirAt = tailAt + tail.Size();
    Bytes dir;
    dir.U32(0x02014B50).U16(0x032D).U16(45).U16(0).U16(0).U16(0x6000).U16(0x5A21).U32(0);
    dir.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(8).U16(20).U16(0).U16(0).U16(0).U32(0).U32(0).Raw("HUGE.DAT");
    U64(U64(dir.U16(1).U16(16), kHugeSize), kHugeSize);
    dir.U32(0x02014B50).U16(0x032D).U16(45).U16(0).U16(0).U16(0x6000).U16(0x5A21).U32(0x3BB935C6);
    dir.U32(5).U32(5).U16(8).U16(12).U16(0).U16(0).U16(0).U32(0).U32(0xFFFFFFFF).Raw("TAIL.TXT");
    U64(dir.U16(1).U16(8), tailAt);
    const std::uint64_t zip64At = dirAt + dir.Size();
    Bytes end;
    U64(end.U32(0x06064B50), 44).U16(0x032D).U16(45).U32(0).U32(0);
    U64(U64(U64(U64(end, 2), 2), dir.Size()), dirAt);
    U64(end.U32(0x07064B50).U32(0), zip64At).U32(1);
    end.U32(0x06054B50).U16(0).U16(0).U16(2).U16(2).U32(static_cast<std::uint32_t>(dir.Size())).U32(0xFFFFFFFF).U16(0);

    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    WriteAt(fd, huge.data, 0);
    WriteAt(fd, tail.data + dir.data + end.data, tailAt);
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
