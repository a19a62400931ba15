// The ACE walker against two independent listers: test archives of unace's
// and sflock's test folders (ACE 1.0 and 2.0, comments, folders, solid, a
// first volume, encrypted members, damaged headers) listed member by member
// as the committed `acefile.py --headers` and `unace v` listings list them:
// name, sizes, time, attributes, CRC, method and quality, flags, the
// archive's host. Neither lister reads all of them: unace lists no member of
// most archives that the later writers made, acefile none of an archive
// whose header carries a comment, nor a file block without a data size.
// Byte-built blocks show the walk's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/record_table.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

constexpr ArchiveType kTypeAce = 8;

// A record as the listers give its fields.
struct Listed {
    std::string Path;  // '/' between folders
    std::uint64_t Size = 0;
    std::uint64_t Packed = 0;
    std::string Modified;  // YYYY-MM-DD HH:MM:SS
    unsigned Attr = 0;
    std::uint32_t Crc = 0;  // as the archive stores it
    unsigned Method = 0;
    unsigned Quality = 0;
    unsigned Flags = 0;
};

struct Archive {
    int Host = -1;
    std::string Created;
    unsigned Flags = 0;
    std::string Advert;
    std::vector<Listed> Members;
};

std::string DosTime(std::uint32_t dt) {
    const std::uint32_t d = dt >> 16;
    const std::uint32_t t = dt & 0xFFFF;
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (d >> 9), (d >> 5) & 0xF, d & 0x1F,
                  t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2);
    return when;
}

std::string Slashed(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

void StartReader() {
    StartArchiveReader();
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
}

// What the walk gives, in order.
Archive Walked(const std::string& path) {
    StartReader();
    Archive out;
    ArchiveWalk walk;
    EXPECT_EQ(DetectArchiveType(walk, path), kTypeAce);
    if (!OpenArchive(walk, path, kTypeAce)) return out;
    ArchiveEntry e;
    for (int guard = 0; guard < 10000 && ReadNextEntry(walk, e); ++guard) {
        if (e.Record == kRecordHeader) {
            EXPECT_EQ(e.Kind, kKindAceArchive);
            out.Host = e.HostOs;
            out.Created = DosTime(e.DateTime);
            out.Flags = e.Flags;
            out.Advert = std::string(e.Extra.View());
            continue;
        }
        EXPECT_EQ(e.Record, kRecordMember);
        EXPECT_EQ(e.HostOs, out.Host);
        Listed l;
        l.Path = Slashed(WalkWholeTexts(walk).Name);
        l.Size = e.FullOriginalSize;
        l.Packed = e.FullPackedSize;
        l.Modified = DosTime(e.DateTime);
        l.Attr = e.Attr;
        l.Crc = ~e.Crc;
        l.Method = e.Method & 0xFF;
        l.Quality = e.Method >> 8;
        l.Flags = e.Flags;
        EXPECT_EQ(e.Kind, l.Method <= 2 ? kKindAceMember + l.Method : kKindAceOther);
        out.Members.push_back(l);
    }
    CloseArchive(walk);
    StartArchiveReader();
    return out;
}

// A value of acefile's header dump: "    key   value  words".
std::string Field(const std::string& line, const std::string& key) {
    const std::string k = "    " + key + " ";
    if (line.rfind(k, 0) != 0) return {};
    const std::size_t at = line.find_first_not_of(' ', k.size());
    return at == std::string::npos ? std::string() : line.substr(at);
}

// Python's b'...' form of a byte string, undone.
std::string Unrepr(const std::string& v) {
    std::string out;
    if (v.size() < 3) return out;
    const char quote = v[1];
    for (std::size_t i = 2; i < v.size() && v[i] != quote; ++i) {
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out.push_back(v[i]);
            continue;
        }
        const char c = v[++i];
        if (c == 'x' && i + 2 < v.size()) {
            out.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
        }
    }
    return out;
}

unsigned long long Number(const std::string& v) { return std::stoull(v, nullptr, 0); }

// acefile's headers: the archive header's fields and every file block's.
Archive Acefile(const std::string& text) {
    Archive out;
    std::istringstream in(text);
    std::string type;
    Listed l;
    const auto close = [&] {
        if (type == "FILE32" || type == "FILE64") out.Members.push_back(l);
        l = Listed{};
    };
    for (std::string line; std::getline(in, line);) {
        if (line == "header") {
            close();
            type.clear();
            continue;
        }
        std::string v;
        if (!(v = Field(line, "hdr_type")).empty()) {
            type = v.substr(v.find_last_of(' ') + 1);
        } else if (!(v = Field(line, "hdr_flags")).empty()) {
            (type == "MAIN" ? out.Flags : l.Flags) = static_cast<unsigned>(Number(v.substr(0, 6)));
        } else if (!(v = Field(line, "host")).empty()) {
            out.Host = static_cast<int>(Number(v.substr(0, 4)));
        } else if (!(v = Field(line, "datetime")).empty()) {
            (type == "MAIN" ? out.Created : l.Modified) = v.substr(v.find(' ') + 2);
        } else if (!(v = Field(line, "advert")).empty()) {
            out.Advert = Unrepr(v);
        } else if (!(v = Field(line, "packsize")).empty()) {
            l.Packed = Number(v);
        } else if (!(v = Field(line, "origsize")).empty()) {
            l.Size = Number(v);
        } else if (!(v = Field(line, "attribs")).empty()) {
            l.Attr = static_cast<unsigned>(Number(v.substr(0, 10)) & 0xFF);
        } else if (!(v = Field(line, "crc32")).empty()) {
            l.Crc = static_cast<std::uint32_t>(Number(v));
        } else if (!(v = Field(line, "comptype")).empty()) {
            l.Method = static_cast<unsigned>(Number(v.substr(0, 4)));
        } else if (!(v = Field(line, "compqual")).empty()) {
            l.Quality = static_cast<unsigned>(Number(v.substr(0, 4)));
        } else if (!(v = Field(line, "filename")).empty() && type != "") {
            l.Path = Slashed(Unrepr(v));
        }
    }
    close();
    return out;
}

// unace's verbose listing: "dd.mm.yy|hh:mm|<>packed|size|ratio%|*name",
// '<' and '>' for a member continued from and into another volume, '*'
// for an encrypted one.
struct UnaceLine {
    std::string When;  // dd.mm.yy hh:mm
    bool From = false;
    bool Into = false;
    std::uint64_t Packed = 0;
    std::uint64_t Size = 0;
    bool Encrypted = false;
    std::string Path;
};

std::vector<UnaceLine> Unace(const std::string& text) {
    std::vector<UnaceLine> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 15 || line[2] != '.' || line[8] != '|') continue;
        std::vector<std::string> cells;
        for (std::size_t at = 0;;) {
            const std::size_t bar = line.find('|', at);
            // The name is the last cell, whatever it holds.
            if (bar == std::string::npos || cells.size() == 5) {
                cells.push_back(line.substr(at));
                break;
            }
            cells.push_back(line.substr(at, bar - at));
            at = bar + 1;
        }
        if (cells.size() != 6 || cells[2].size() < 2 || cells[5].empty()) continue;
        UnaceLine u;
        u.When = cells[0] + " " + cells[1];
        u.From = cells[2][0] == '<';
        u.Into = cells[2][1] == '>';
        u.Packed = std::stoull(cells[2].substr(2));
        u.Size = std::stoull(cells[3]);
        u.Encrypted = cells[5][0] == '*';
        u.Path = Slashed(cells[5].substr(1));
        out.push_back(u);
    }
    return out;
}

struct AceFixture {
    const char* file;
    std::size_t members;
    bool acefileReads;
    bool unaceReads;
};
std::ostream& operator<<(std::ostream& os, const AceFixture& f) { return os << f.file; }

const AceFixture kAceFixtures[] = {
    {"unace1/Patch.ace", 1, false, true},        {"unace1/ALCHT.ACE", 1, false, true},
    {"unace1/dirtraversal1.ace", 1, false, true}, {"unace1/dirtraversal2.ace", 1, false, true},
    {"unace1/out_of_bounds.ace", 1, false, true}, {"unace1/onefile.ace", 1, true, false},
    {"unace1/zdir.ace", 30, true, false},         {"unace1/trps.ace", 1, true, false},
    {"unace1/passwd.ace", 1, true, false},        {"unace1/ZGFX2.ace", 229, true, false},
    {"unace1/multivolume.ace", 37, true, false},   {"sflock/ace_plain.ace", 1, true, false},
    {"sflock/ace_nested.ace", 2, true, false},    {"sflock/ace_nested2.ace", 3, true, false},
};

class AceFixtures : public testing::TestWithParam<AceFixture> {};

TEST_P(AceFixtures, MembersAsTheListersListThem) {
    const AceFixture& f = GetParam();
    const std::string base = FixturePath(std::string("ace/") + f.file);
    const Archive ours = Walked(base);
    ASSERT_EQ(ours.Members.size(), f.members);
    if (f.acefileReads) {
        const Archive theirs = Acefile(ReadFile(base + ".acefile.txt"));
        EXPECT_EQ(ours.Host, theirs.Host);
        EXPECT_EQ(ours.Created, theirs.Created);
        EXPECT_EQ(ours.Flags, theirs.Flags);
        EXPECT_EQ(ours.Advert, theirs.Advert);
        ASSERT_EQ(theirs.Members.size(), f.members);
        for (std::size_t i = 0; i < f.members; ++i) {
            const Listed& a = ours.Members[i];
            const Listed& b = theirs.Members[i];
            SCOPED_TRACE(b.Path);
            EXPECT_EQ(a.Path, b.Path);
            EXPECT_EQ(a.Size, b.Size);
            EXPECT_EQ(a.Packed, b.Packed);
            EXPECT_EQ(a.Modified, b.Modified);
            EXPECT_EQ(a.Attr, b.Attr);
            EXPECT_EQ(a.Crc, b.Crc);
            EXPECT_EQ(a.Method, b.Method);
            EXPECT_EQ(a.Quality, b.Quality);
            EXPECT_EQ(a.Flags, b.Flags);
        }
    }
    if (f.unaceReads) {
        const std::vector<UnaceLine> theirs = Unace(ReadFile(base + ".unace-v.txt"));
        ASSERT_EQ(theirs.size(), f.members);
        for (std::size_t i = 0; i < f.members; ++i) {
            const Listed& a = ours.Members[i];
            const UnaceLine& b = theirs[i];
            SCOPED_TRACE(b.Path);
            // unace drops a leading separator from the name it shows.
            EXPECT_EQ(a.Path.substr(a.Path.rfind('/', 0) == 0 ? 1 : 0), b.Path);
            EXPECT_EQ(a.Size, b.Size);
            EXPECT_EQ(a.Packed, b.Packed);
            // unace gives the day, month, year in two digits, hour and minute.
            const std::string& m = a.Modified;
            EXPECT_EQ(m.substr(8, 2) + "." + m.substr(5, 2) + "." + m.substr(2, 2) + " " + m.substr(11, 5), b.When);
            EXPECT_EQ((a.Flags & 0x1000) != 0, b.From);
            EXPECT_EQ((a.Flags & 0x2000) != 0, b.Into);
            EXPECT_EQ((a.Flags & 0x4000) != 0, b.Encrypted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Listers, AceFixtures, testing::ValuesIn(kAceFixtures));

// ---- Byte-built blocks ----

// The CRC a block's header carries: the low half of the CRC-32 of the
// header from its type on, without the final complement.
std::uint16_t HeaderCrc(const std::string& body) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : body) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return static_cast<std::uint16_t>(crc & 0xFFFF);
}

std::string Block(const std::string& body) {
    return Bytes{}.U16(HeaderCrc(body)).U16(static_cast<unsigned>(body.size())).Raw(body).data;
}

std::string ArchiveHeader() {
    return Block(Bytes{}
                     .U8(0)
                     .U16(0x1000)
                     .Raw("**ACE**")
                     .U8(20)
                     .U8(20)
                     .U8(3)
                     .U8(0)
                     .U32(0x5A8C6000)
                     .Fill(8)
                     .U8(3)
                     .Raw("ABC")
                     .data);
}

// A file block with 32-bit sizes, or type 3's 64-bit ones, and its data.
std::string FileBlock(std::string_view name, std::uint64_t original, std::string_view data, bool wide = false) {
    Bytes b;
    b.U8(wide ? 3 : 1).U16(0x0001);
    if (wide) {
        b.U32(static_cast<std::uint32_t>(data.size())).U32(0).U32(static_cast<std::uint32_t>(original)).U32(
            static_cast<std::uint32_t>(original >> 32));
    } else {
        b.U32(static_cast<std::uint32_t>(data.size())).U32(static_cast<std::uint32_t>(original));
    }
    b.U32(0x5A8C6001).U32(0x20).U32(0x12345678).U8(1).U8(4).U16(0x0A).U16(0);
    b.U16(static_cast<unsigned>(name.size())).Raw(name);
    return Block(b.data) + std::string(data);
}

struct Walk {
    std::vector<ArchiveEntry> entries;
    std::int64_t damagedAt = -1;
};

Walk WalkBytes(const std::string& bytes, bool scan = false) {
    ScratchDir d;
    WriteFile(d.File("a.ace"), bytes);
    StartReader();
    ReaderSettings.ScanExecutables = scan;
    Walk out;
    ArchiveWalk walk;
    const ArchiveType type = DetectArchiveType(walk, d.File("a.ace"));
    if (type == kTypeAce && OpenArchive(walk, d.File("a.ace"), type)) {
        ArchiveEntry e;
        for (int guard = 0; guard < 100 && ReadNextEntry(walk, e); ++guard) out.entries.push_back(e);
        bool inDirectory = false;
        if (!WalkDamage(walk, out.damagedAt, inDirectory)) out.damagedAt = -1;
    }
    CloseArchive(walk);
    StartArchiveReader();
    return out;
}

// Each kind of block the walk lists, a later version's block stepped over,
// and 64-bit sizes.
TEST(AceWalker, BlocksOfEveryKind) {
    const std::string recovery = Block(Bytes{}.U8(2).U16(0x0001).U32(6).Raw("**ACE**").U32(0).U32(1).U32(512).U16(0).data);
    const std::string later = Block(Bytes{}.U8(9).U16(0x0001).U32(3).data) + "xyz";
    const std::string bytes = ArchiveHeader() + FileBlock("DOCS\\READ.ME", 100, "packed") + recovery + "RRRRRR" +
                              later + FileBlock("BIG.DAT", 0x123456789ULL, "p", true);
    const Walk w = WalkBytes(bytes);
    ASSERT_EQ(w.entries.size(), 4u);
    EXPECT_EQ(w.damagedAt, -1);
    const ArchiveEntry& main = w.entries[0];
    EXPECT_EQ(main.Kind, kKindAceArchive);
    EXPECT_EQ(main.Record, kRecordHeader);
    EXPECT_EQ(main.HostOs, 3);
    EXPECT_EQ(main.DateTime, 0x5A8C6000u);
    EXPECT_EQ(main.Extra.View(), "ABC");
    const ArchiveEntry& file = w.entries[1];
    EXPECT_EQ(file.Kind, kKindAceMember + 1);
    EXPECT_EQ(file.Name.View(), "READ.ME");
    EXPECT_EQ(file.Path.View(), "DOCS\\");
    EXPECT_EQ(file.FullOriginalSize, 100u);
    EXPECT_EQ(file.FullPackedSize, 6u);
    EXPECT_EQ(file.Crc, ~0x12345678u);
    EXPECT_EQ(file.Method, 1u | (4u << 8));
    EXPECT_EQ(file.HostOs, 3);
    const ArchiveEntry& rec = w.entries[2];
    EXPECT_EQ(rec.Kind, kKindAceRecovery);
    EXPECT_EQ(rec.Record, kRecordExtension);
    EXPECT_EQ(rec.FullPackedSize, 6u);
    const ArchiveEntry& big = w.entries[3];
    EXPECT_EQ(big.Name.View(), "BIG.DAT");
    EXPECT_EQ(big.FullOriginalSize, 0x123456789ULL);
    EXPECT_EQ(big.FullPackedSize, 1u);
    EXPECT_EQ(big.DateTime, 0x5A8C6001u);
}

// A header whose CRC fails, one cut short by the file's end, a second
// archive header, a file block whose name runs past its header: each ends
// the walk there with a note of the place; the archive's own end does not.
TEST(AceWalker, DamageEndsTheWalkWhereItLies) {
    const std::string head = ArchiveHeader();
    const std::string file = FileBlock("A.TXT", 1, "a");
    const auto at = static_cast<std::int64_t>(head.size() + file.size());
    std::string badCrc = head + file + file;
    badCrc[static_cast<std::size_t>(at) + 20] ^= 0x01;
    std::string longName = FileBlock("B.TXT", 1, "b");
    longName[33] = 9;  // the name's length, past the header
    const std::string wrongCrc = Block(longName.substr(4, longName.size() - 5)) + "b";
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t entries;
        std::int64_t damagedAt;
    } const cases[] = {
        {"whole", head + file + file, 3, -1},
        {"CRC fails", badCrc, 2, at},
        {"cut short", head + file + file.substr(0, 2), 2, at},
        {"header cut short", head + file + file.substr(0, 10), 2, at},
        {"second archive header", head + file + head, 2, at},
        {"name past the header", head + file + wrongCrc, 2, at},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walk w = WalkBytes(c.bytes);
        EXPECT_EQ(w.entries.size(), c.entries);
        EXPECT_EQ(w.damagedAt, c.damagedAt);
    }
}

// An archive behind a self-extractor's program is found with --scan,
// wherever it starts, by its archive header and that header's CRC; without
// --scan, or with a header whose CRC fails, the file is no archive.
TEST(AceWalker, FoundInsideAnotherFileByItsCheckedHeader) {
    const std::string archive = ArchiveHeader() + FileBlock("A.TXT", 200, std::string(200, 'a'));
    std::string program = "MZ" + std::string(70000, '\x90');
    program.replace(3000, 7, "**ACE**");  // a sign with no header around it
    EXPECT_EQ(WalkBytes(archive).entries.size(), 2u);
    EXPECT_TRUE(WalkBytes(program + archive).entries.empty());
    EXPECT_EQ(WalkBytes(program + archive, true).entries.size(), 2u);
    std::string broken = program + archive;
    broken[program.size() + 20] ^= 0x01;
    EXPECT_TRUE(WalkBytes(broken, true).entries.empty());
}

}  // namespace
