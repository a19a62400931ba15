// The RAR walker against two independent listers: every fixture of
// rarfile's test folder (RAR 1.5 to 5, comments, Unicode names, folders,
// solid, a last volume, a self-extractor) listed member by member as the
// committed `7z l -slt` and `lsar -j` listings list it: name, folder, sizes,
// CRC, host and time. Byte-built headers show the walk's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "archive/walker_table.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

ArchiveWalk gWalk;

constexpr ArchiveType kTypeRar = 7;

// A record as the oracles name its fields.
struct Listed {
    std::string Path;  // '/' between folders
    bool Folder = false;
    std::uint64_t Size = 0;
    std::uint64_t Packed = 0;
    std::string Crc;   // 8 hex digits, empty where the lister gives none
    std::string Host;
    std::string Modified;  // YYYY-MM-DD HH:MM:SS
};

// What the walk gives for each member, in order.
std::vector<Listed> Walked(const std::string& path, bool& rar5) {
    StartArchiveReader();
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ScanExecutables = true;
    ReaderSettings.TzOffsetSeconds = 0;
    ReaderSettings.DaylightSaving = false;
    std::vector<Listed> out;
    rar5 = false;
    EXPECT_EQ(DetectArchiveType(gWalk, path), kTypeRar);
    if (!OpenArchive(gWalk, path, kTypeRar)) return out;
    ArchiveEntry e;
    for (int guard = 0; guard < 1000 && ReadNextEntry(gWalk, e); ++guard) {
        if (e.Kind >= 30) rar5 = true;
        if (e.Record != kRecordMember) continue;
        Listed l;
        l.Path = WalkWholeTexts(gWalk).Name;
        for (char& c : l.Path)
            if (c == '\\') c = '/';
        l.Folder = (e.Attr & 0x10) != 0;
        l.Size = e.FullOriginalSize;
        l.Packed = e.FullPackedSize;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", e.Crc);
        l.Crc = crc;
        l.Host = rar5 ? (e.HostOs == 0 ? "Windows" : "Unix")
                      : (e.HostOs == 0 ? "MS DOS" : e.HostOs == 2 ? "Win32" : e.HostOs == 3 ? "Unix" : "other");
        const std::uint32_t d = e.DateTime >> 16;
        const std::uint32_t t = e.DateTime & 0xFFFF;
        char when[32];
        std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (d >> 9), (d >> 5) & 0xF, d & 0x1F,
                      t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2 + (e.OddSecond ? 1 : 0));
        l.Modified = when;
        out.push_back(l);
    }
    CloseArchive(gWalk);
    ReaderSettings.KeepWholeTexts = false;
    ReaderSettings.ScanExecutables = false;
    return out;
}

// The records of `7z l -slt`, from its first "----------" on.
std::vector<Listed> SevenZip(const std::string& text) {
    std::vector<Listed> out;
    std::istringstream in(text);
    Listed l;
    bool open = false;
    const auto Value = [](const std::string& line, const char* key, std::string& value) {
        const std::string k = std::string(key) + " = ";
        if (line.rfind(k, 0) != 0) return false;
        value = line.substr(k.size());
        return true;
    };
    for (std::string line; std::getline(in, line);) {
        std::string v;
        if (Value(line, "Path", v)) {
            if (open) out.push_back(l);
            l = Listed{};
            l.Path = v;
            open = true;
        } else if (Value(line, "Folder", v)) {
            l.Folder = v == "+";
        } else if (Value(line, "Size", v)) {
            l.Size = std::stoull(v.empty() ? "0" : v);
        } else if (Value(line, "Packed Size", v)) {
            l.Packed = std::stoull(v.empty() ? "0" : v);
        } else if (Value(line, "CRC", v)) {
            l.Crc = v;
        } else if (Value(line, "Host OS", v)) {
            l.Host = v;
        } else if (Value(line, "Modified", v)) {
            l.Modified = v.substr(0, 19);
        }
    }
    if (open) out.push_back(l);
    return out;
}

// The names and sizes of `lsar -j`, in order.
std::vector<std::pair<std::string, std::uint64_t>> Lsar(const std::string& json) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::uint64_t size = 0;
    for (std::size_t at = 0;;) {
        const std::size_t object = json.find("\"XADIndex\"", at);
        if (object == std::string::npos) break;
        // Each object's fields lie between the "{" before its index and the
        // "}" after it.
        const std::size_t begin = json.rfind("\n    {", object);
        const std::size_t end = json.find("\n    }", object);
        const std::string part = json.substr(begin, end - begin);
        const std::size_t name = part.find("\"XADFileName\": \"");
        const std::size_t sized = part.find("\"XADFileSize\": ");
        std::string n;
        if (name != std::string::npos) {
            for (std::size_t i = name + 16; i < part.size() && part[i] != '"'; ++i) {
                if (part[i] == '\\' && i + 1 < part.size()) ++i;
                n.push_back(part[i]);
            }
        }
        size = sized != std::string::npos ? std::stoull(part.substr(sized + 15)) : 0;
        out.emplace_back(n, size);
        at = end;
    }
    return out;
}

struct RarFixture {
    const char* file;
    std::size_t members;
    bool lsarReads = true;  // lsar finds no RAR 5 archive behind a self-extractor's program
};

std::ostream& operator<<(std::ostream& os, const RarFixture& f) { return os << f.file; }

const RarFixture kRarFixtures[] = {
    {"rar15-comment.rar", 2},     {"rar202-comment-nopsw.rar", 2}, {"rar2-unix-owner.rar", 1},
    {"rar3-comment-plain.rar", 2}, {"rar3-readonly-win.rar", 2},   {"rar3-solid.rar", 2},
    {"rar3-subdirs.rar", 10},     {"rar3-symlink-unix.rar", 3},    {"rar3-vols.part3.rar", 2},
    {"ctime3.rar", 1},            {"unicode.rar", 2},              {"unicode2.rar", 2},
    {"rar5-readonly-win.rar", 2}, {"rar5-crc.rar", 2},             {"rar5-crc.sfx", 2, false},
    {"rar5-hlink.rar", 3},        {"rar5-solid.rar", 2},           {"rar5-subdirs.rar", 10},
    {"rar5-symlink-unix.rar", 3}, {"rar5-times.rar", 1},           {"rar5-vols.part3.rar", 2},
};

class RarFixtures : public testing::TestWithParam<RarFixture> {};

TEST_P(RarFixtures, MembersAsBothListersListThem) {
    const RarFixture& f = GetParam();
    const std::string base = FixturePath(std::string("rar/rarfile/") + f.file);
    bool rar5 = false;
    const std::vector<Listed> ours = Walked(base, rar5);
    const std::vector<Listed> seven = SevenZip(ReadFile(base + ".7z-slt.txt"));
    ASSERT_EQ(ours.size(), f.members);
    ASSERT_EQ(seven.size(), f.members);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(seven[i].Path);
        EXPECT_EQ(ours[i].Path, seven[i].Path);
        EXPECT_EQ(ours[i].Folder, seven[i].Folder);
        EXPECT_EQ(ours[i].Size, seven[i].Size);
        // 7z gives a link's or a later hard link's data as its own.
        if (ours[i].Packed != 0 || seven[i].Folder) {
            EXPECT_EQ(ours[i].Packed, seven[i].Packed);
        }
        if (!seven[i].Crc.empty()) {
            EXPECT_EQ(ours[i].Crc, seven[i].Crc);
        }
        EXPECT_EQ(ours[i].Host, seven[i].Host);
        // RAR 1.5-4 keeps the DOS time, in steps of two seconds; RAR 5 a
        // Unix or Windows time, to the second.
        // A member that stores no time shows the earliest DOS one.
        std::string modified = seven[i].Modified.empty() ? "1980-00-00 00:00:00" : seven[i].Modified;
        if (!rar5 && modified.size() == 19 && (modified[18] - '0') % 2 == 1) --modified[18];
        EXPECT_EQ(ours[i].Modified, modified);
    }
    const auto lsar = Lsar(ReadFile(base + ".lsar.json"));
    if (!f.lsarReads) return;
    ASSERT_EQ(lsar.size(), f.members);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].Path, lsar[i].first);
        EXPECT_EQ(ours[i].Size, lsar[i].second) << lsar[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Rarfile, RarFixtures, testing::ValuesIn(kRarFixtures));

// Encrypted headers: the walk lists nothing it cannot read, as neither
// lister does without the password.
TEST(RarWalker, EncryptedHeadersListNothing) {
    bool rar5 = false;
    EXPECT_TRUE(Walked(FixturePath("rar/rarfile/rar5-hpsw.rar"), rar5).empty());
}

// A header whose CRC fails ends the walk there; the walk never goes back.
TEST(RarWalker, AHeaderWhoseCrcFailsEndsTheWalk) {
    std::string bytes = ReadFile(FixturePath("rar/rarfile/rar3-solid.rar"));
    ASSERT_GT(bytes.size(), 40u);
    bytes[7 + 13 + 20] ^= 0x01;  // the first file header's time
    ScratchDir d;
    WriteFile(d.File("bad.rar"), bytes);
    bool rar5 = false;
    EXPECT_TRUE(Walked(d.File("bad.rar"), rar5).empty());
    ArchiveWalk walk;
    ASSERT_TRUE(OpenArchive(walk, d.File("bad.rar"), kTypeRar));
    ArchiveEntry e;
    ASSERT_TRUE(ReadNextEntry(walk, e));
    EXPECT_EQ(e.Record, kRecordHeader);
    EXPECT_FALSE(ReadNextEntry(walk, e));
    std::int64_t at = 0;
    bool inDirectory = true;
    EXPECT_TRUE(WalkDamage(walk, at, inDirectory));
    EXPECT_EQ(at, 20);
    EXPECT_FALSE(inDirectory);
    CloseArchive(walk);
}

}  // namespace
