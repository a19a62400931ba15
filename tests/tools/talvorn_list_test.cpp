// The lister, run as a program: golden listings of the real ZIP fixtures,
// escaping of archive bytes, exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "archive/walker_table.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;
using testsupport::ZipCentral;
using testsupport::ZipEnd;
using testsupport::ZipLocal;

// A ZIP of one stored file, undated, with an entry comment and an archive
// comment.
std::string OneStoredMember(const std::string& name, const std::string& entryComment,
                            const std::string& archiveComment) {
    const std::string local = ZipLocal({.name = name, .crc = 0, .dateTime = 0});
    const std::string central = ZipCentral({.name = name, .comment = entryComment, .external = 0, .internal = 0,
                                            .crc = 0, .dateTime = 0, .localAt = 0, .madeBy = 20});
    return local + central + ZipEnd({.dirSize = central.size(), .dirOffset = local.size(), .comment = archiveComment});
}

// Every ZIP fixture, in the order the golden files were made in.
const std::vector<std::string> kFixtures = {
    "7zip-26.02/bzip2.zip",     "7zip-26.02/deflate64.zip", "7zip-26.02/lzma.zip",
    "infozip-3.0/deflated.zip", "infozip-3.0/longpath.zip", "infozip-3.0/piped.zip",
    "infozip-3.0/sfx.exe",      "infozip-3.0/stdin.zip",    "infozip-3.0/stored.zip",
    "infozip-3.0/truncated.zip",
    "python-3.11/endonly.zip",  "python-3.11/stream.zip",
};

// A lister that waits (on a FIFO, say) is ended after a while.
RunResult List(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), TALVORN_LIST_BIN);
    return RunCommand(args, cwd, {}, 30);
}

TEST(TalvornList, GoldenListingsOfTheRealFixtures) {
    const std::string dir = FixturePath("zip");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args = {"--scan"};
        if (json) args.emplace_back("--json");
        args.insert(args.end(), kFixtures.begin(), kFixtures.end());
        const RunResult r = List(args, dir);
        // The end-record-only archive has no local header, so it is no ZIP
        // to detection.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "talvorn-list: python-3.11/endonly.zip: not an archive of a known type\n");
        EXPECT_EQ(r.out, ReadFile(dir + (json ? "/golden-list.jsonl" : "/golden-list.txt")));
    }
}

// Read from the end, a ZIP whose end record vouches for it lists only its
// central records and end record, the same lines as the full listing; the
// one without an end record (truncated.zip) is walked from its start.
// An LZH level-2 member that stamps its time in Unix seconds, then the
// archive's end byte.
std::string Level2Stamped(std::uint32_t unixTime) {
    testsupport::Bytes b;
    const std::string name = "A.TXT";
    b.U16(26 + 3 + static_cast<unsigned>(name.size())).Raw("-lh0-").U32(0).U32(0).U32(unixTime);
    b.U8(0x20).U8(2).U16(0xBEEF).U8('U');
    b.U16(3 + static_cast<unsigned>(name.size())).U8(0x01).Raw(name).U16(0);
    b.U8(0);
    return b.data;
}

struct StampCase {
    const char* what;
    const char* tz;
    std::uint32_t unixTime;
    const char* when;
};

std::ostream& operator<<(std::ostream& os, const StampCase& c) { return os << c.what; }

// Expected times from Python's datetime and zoneinfo.
constexpr StampCase kStampCases[] = {
    {"an odd second is kept", "TZ=GMT0", 733665611, "1993-04-01 12:00:11"},
    {"an even one as ever", "TZ=GMT0", 733665610, "1993-04-01 12:00:10"},
    {"summer time adds its hour in July", "TZ=EST5EDT", 774275401, "1994-07-15 08:30:01"},
    {"and none in January", "TZ=EST5EDT", 758637001, "1994-01-15 07:30:01"},
    {"before 1980: the earliest DOS time, no odd second", "TZ=GMT0", 1, "1980-01-01 00:00:00"},
};

class LzhStamps : public testing::TestWithParam<StampCase> {};

TEST_P(LzhStamps, WhenIsTheUnixTimeToTheSecond) {
    const StampCase& c = GetParam();
    ScratchDir d;
    WriteFile(d.File("a.lzh"), Level2Stamped(c.unixTime));
    const RunResult r = RunCommand({TALVORN_LIST_BIN, "a.lzh"}, d.Path(), {c.tz}, 30);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("  ") + c.when + "  "), std::string::npos) << r.out;
    const RunResult json = RunCommand({TALVORN_LIST_BIN, "--json", "a.lzh"}, d.Path(), {c.tz}, 30);
    EXPECT_NE(json.out.find(std::string("\"When\":\"") + c.when + "\""), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Table, LzhStamps, testing::ValuesIn(kStampCases));

TEST(TalvornList, CentralListsTheDirectoryOfTheGoldenListing) {
    const std::string dir = FixturePath("zip");
    std::vector<std::string> args = {"--scan", "--central"};
    args.insert(args.end(), kFixtures.begin(), kFixtures.end());
    const RunResult r = List(args, dir);
    EXPECT_EQ(r.exitCode, 2);
    std::string want;
    std::string archive;
    for (const std::string& line : testsupport::OutputLines(ReadFile(dir + "/golden-list.txt"))) {
        if (line.rfind("Archive: ", 0) == 0) archive = line;
        const bool entry = line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[4]));
        const int kind = entry ? std::stoi(line.substr(0, 5)) : 0;
        const bool local = kind >= 50 && kind < 80;
        if (!local || archive.find("truncated.zip") != std::string::npos) want += line + "\n";
    }
    EXPECT_EQ(r.out, want);
}

// Every JSON entry names the record it came from, whatever its kind says.
TEST(TalvornList, JsonNamesTheRecordOfEveryFormat) {
    ScratchDir dir;
    // A PAK archive comment behind the ARC end marker.
    std::string pak = ReadFile(FixturePath("detect/sample.arc"));
    pak += std::string("\xFE\x01\x00\x00\x04\x00\x00\x00", 8) + "note";
    WriteFile(dir.File("pak.arc"), pak);
    const struct {
        std::string file;
        std::vector<std::string> records;
    } kCases[] = {
        {FixturePath("zip/infozip-3.0/stored.zip"), {"local", "local", "local", "central", "central", "central", "end"}},
        {FixturePath("detect/sample.lzh"), {"member", "member"}},
        {dir.File("pak.arc"), {"member", "member", "extension"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const RunResult r = List({"--json", c.file}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> records;
        for (const std::string& line : testsupport::OutputLines(r.out)) {
            const std::size_t at = line.find("\"Record\":\"");
            if (at == std::string::npos) continue;
            const std::size_t from = at + 10;
            records.push_back(line.substr(from, line.find('"', from) - from));
        }
        EXPECT_EQ(records, c.records) << r.out;
    }
}

// More than 64 KiB after the end record: --central finds no end record in
// the file's end and walks the archive from its start.
TEST(TalvornList, CentralWalksAnArchiveWithNoEndRecordNearTheEnd) {
    const RunResult r = List({"--central", FixturePath("zip-parts/infozip-3.0/padded.zip")}, FixturePath("zip"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(testsupport::OutputLines(r.out).size(), 2U + 7U) << r.out;
}

TEST(TalvornList, ArchiveBytesAreEscaped) {
    ScratchDir dir;
    const std::string name = "E\x1B[2J\xE9.TXT";
    const std::string comment = "say \"hi\" \\ \xFF\x9B";
    WriteFile(dir.File("odd.zip"), OneStoredMember(name, comment, ""));

    const RunResult text = List({"odd.zip"}, dir.Path());
    EXPECT_EQ(text.exitCode, 0);
    // A backslash is doubled, so it cannot begin an escape.
    EXPECT_NE(text.out.find("E\\x1B[2J\\xE9.TXT  \"say \"hi\" \\\\ \\xFF\\x9B\""), std::string::npos) << text.out;
    for (char c : text.out) {
        const auto u = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7F)) << "raw byte " << int(u);
    }

    const RunResult json = List({"--json", "odd.zip"}, dir.Path());
    EXPECT_EQ(json.exitCode, 0);
    // Each byte b is the character U+00bb; controls, C1 ones included, as \u.
    EXPECT_NE(json.out.find("\"Name\":\"E\\u001b[2J\xC3\xA9.TXT\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"Comment\":\"say \\\"hi\\\" \\\\ \xC3\xBF\\u009b\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"When\":\"1980-00-00 00:00:00\"}\n"), std::string::npos);
}

struct ExitCase {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* inOut;  // expected in standard output
    const char* inErr;  // expected in standard error
};

TEST(TalvornList, ExitCodesAndMessages) {
    ScratchDir dir;
    WriteFile(dir.File("plain.txt"), "just some text, no archive at all");
    WriteFile(dir.File("tiny.zip"), "PK\x03\x04");
    const std::string sfx = FixturePath("zip/infozip-3.0/sfx.exe");
    const ExitCase cases[] = {
        {"unknown option", {"-x", "plain.txt"}, 1, "", "unknown option -x"},
        {"version", {"--version", "gone.zip"}, 0, "talvorn-list " TALVORN_VERSION "\n", ""},
        {"missing file", {"gone.zip"}, 2, "", "talvorn-list: gone.zip: no such file\n"},
        {"missing file, json", {"--json", "gone.zip"}, 2,
         "{\"archive\":\"gone.zip\",\"type\":0,\"error\":\"no such file\"}\n", "gone.zip: no such file"},
        {"not an archive", {"--json", "plain.txt"}, 2, "\"error\":\"not an archive of a known type\"",
         "plain.txt: not an archive of a known type\n"},
        {"a directory", {"dir.zip"}, 2, "", "talvorn-list: dir.zip: is a directory\n"},
        {"a FIFO, not waited for", {"pipe.zip"}, 2, "", "talvorn-list: pipe.zip: not a regular file\n"},
        {"a device", {"/dev/null"}, 2, "", "talvorn-list: /dev/null: not a regular file\n"},
        {"an empty file", {"empty.zip"}, 2, "", "talvorn-list: empty.zip: empty file, not an archive\n"},
        {"a file taken for a directory", {"plain.txt/a.zip"}, 2, "",
         "plain.txt/a.zip: no such file (a part of its path is not a directory)\n"},
        {"a missing directory", {"nodir/a.zip"}, 2, "", "talvorn-list: nodir/a.zip: no such file\n"},
        {"self-extractor without --scan", {sfx}, 2, "", "not an archive"},
        {"self-extractor with --scan", {"--scan", sfx}, 0, "type 2 ZIP", ""},
        {"a damaged archive is still an archive", {"tiny.zip"}, 0, "Archive: tiny.zip  type 2 ZIP\n", ""},
        {"one bad name among good ones", {"tiny.zip", "gone.zip", "tiny.zip"}, 2, "Archive: tiny.zip", "gone.zip"},
        {"-- ends the options", {"--", "--json"}, 2, "", "--json: no such file"},
        {"a path list that is not there", {"--from", "gone.lst"}, 2, "",
         "talvorn-list: cannot open the path list gone.lst (no such file)\n"},
    };
    MakeDirs(dir.File("dir.zip"));
    WriteFile(dir.File("empty.zip"), "");
    ASSERT_EQ(mkfifo(dir.File("pipe.zip").c_str(), 0600), 0);
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = List(c.args, dir.Path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// The usage text is the program's own: --help shows it, a usage error
// writes it after its reason, and it names every format the reader walks.
TEST(TalvornList, UsageTextOfTheProgram) {
    ScratchDir dir;
    const RunResult help = List({"--help"}, dir.Path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    const std::string& usage = help.out;
    ASSERT_EQ(usage.rfind("Usage: talvorn-list ", 0), 0u) << usage;
    for (const WalkerRow* row : WalkerTable) EXPECT_NE(usage.find(row->Formats), std::string::npos) << row->Name;
    struct UsageError {
        std::vector<std::string> args;
        std::string err;
    };
    const UsageError errors[] = {
        {{}, usage},
        {{"--json", "--scan"}, usage},
        {{"-x", "plain.txt"}, "talvorn-list: unknown option -x\n" + usage},
        {{"--from"}, "talvorn-list: --from needs a path list\n" + usage},
        {{"--from", "p.lst", "a.zip"},
         "talvorn-list: --from lists the files of its path list: name no ARCHIVE beside it\n" + usage},
        {{"--every-file", "a.zip"}, "talvorn-list: --every-file goes with --from\n" + usage},
        {{"--db", "files.db", "a.zip"}, "talvorn-list: --db goes with --from\n" + usage},
    };
    for (const UsageError& e : errors) {
        const RunResult r = List(e.args, dir.Path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e.err);
    }
}

// Names of several dots are told by their last one, as detection tells them:
// a zipped installer is a ZIP, and so is a ZIP with .DWC inside its name.
TEST(TalvornList, TheExtensionIsAfterTheLastDot) {
    ScratchDir dir;
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    for (const char* name : {"setup.exe.zip", "site.com.zip", "Pkg.Common.zip", "notes.dwc.zip", "A.DWC.BAK"}) {
        SCOPED_TRACE(name);
        WriteFile(dir.File(name), zip);
        const RunResult r = List({name}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("Archive: ") + name + "  type 2 ZIP\n", 0), 0u) << r.out;
    }
}

// A name ending in .DWC is opened as DWC by its name; each gives its handle
// back, so more of them than the process may hold open are all listed.
TEST(TalvornList, MoreDwcArchivesThanFileHandles) {
    constexpr int kArchives = 200;
    ScratchDir dir;
    const std::string dwc = ReadFile(FixturePath("dwc/sample.dwc"));
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", TALVORN_LIST_BIN};
    for (int i = 0; i < kArchives; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DWC";
        WriteFile(dir.File(name), dwc);
        argv.push_back(name);
    }
    const RunResult r = RunCommand(argv, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::size_t listed = 0;
    for (std::size_t at = 0; (at = r.out.find("  type 5 DWC\n", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, static_cast<std::size_t>(kArchives));
}

TEST(TalvornList, ReadPermissionDeniedIsSaid) {
    if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes do not bind a program run here";
    ScratchDir dir;
    WriteFile(dir.File("locked.zip"), ReadFile(FixturePath("zip/infozip-3.0/stored.zip")));
    chmod(dir.File("locked.zip").c_str(), 0);
    const RunResult r = testsupport::RunUnprivileged({TALVORN_LIST_BIN, "locked.zip"}, dir.Path());
    chmod(dir.File("locked.zip").c_str(), 0644);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "talvorn-list: locked.zip: permission denied\n");
}

// A name on the command line is a host path: as typed first, and only when
// that does not exist the DOS way (upper-cased, then case-insensitively).
TEST(TalvornList, NamesOpenAsTypedThenTheDosWay) {
    ScratchDir dir;
    const std::string zip = ReadFile(FixturePath("zip/infozip-3.0/stored.zip"));
    MakeDirs(dir.File("Up/Upload"));
    MakeDirs(dir.File("Up/upload"));
    WriteFile(dir.File("Up/upload/other.zip"), zip);
    WriteFile(dir.File("Up/Upload/Demo.Zip"), zip);
    WriteFile(dir.File("back\\slash.zip"), zip);
    struct Case {
        const char* typed;
        int exitCode;
    };
    const Case cases[] = {
        {"Up/upload/other.zip", 0},  // the DOS way would find Up/Upload first
        {"up/upload/demo.zip", 0},   // not there as typed: the DOS way finds Up/Upload/Demo.Zip
        {"back\\slash.zip", 0},     // a host name with a backslash in it
        {"UP/UPLOAD/OTHER.ZIP", 2},  // the DOS way goes to Up/Upload, which has none
    };
    for (const Case& c : cases) {
        const RunResult r = List({c.typed}, dir.Path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.typed << ": " << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out.rfind("Archive: ", 0), 0u) << c.typed;
        }
    }
}

// The reader's names stop at 255 characters; a longer host path is still
// listed, and the names after it are still found from where the lister began.
TEST(TalvornList, PathsLongerThanTheReadersNamesAreListed) {
    ScratchDir dir;
    std::string deep;
    for (int i = 0; i < 12; ++i) deep += "Folder_with_a_long_name_" + std::to_string(i) + "/";
    MakeDirs(dir.File(deep));
    const std::string zip = ReadFile(FixturePath("zip/infozip-3.0/stored.zip"));
    WriteFile(dir.File(deep + "Deep.zip"), zip);
    WriteFile(dir.File("near.zip"), zip);
    ASSERT_GT(dir.File(deep + "Deep.zip").size(), 255u);
    const RunResult r = List({dir.File(deep + "Deep.zip"), deep + "Deep.zip", "near.zip"}, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = testsupport::OutputLines(r.out);
    ASSERT_EQ(lines.size(), 3u * 9u) << r.out;
    EXPECT_EQ(lines[18], "Archive: near.zip  type 2 ZIP");
}

// A ZIP of one stored file whose name is long and deep, with an entry
// comment and an archive comment longer than the record's fields hold.

TEST(TalvornList, WholeNamesAndCommentsBesideTheCutFields) {
    std::string folders;
    for (int i = 0; i < 30; ++i) folders += "Folder" + std::to_string(i) + "/";
    const std::string name = folders + "ThisIsAVeryLongFileName.txt";
    std::string backslashed = name;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const std::string entryComment(300, 'c');
    std::string archiveComment;
    while (archiveComment.size() < 1000) archiveComment += "line " + std::to_string(archiveComment.size()) + "; ";
    archiveComment.resize(1000);
    ScratchDir dir;
    WriteFile(dir.File("long.zip"), OneStoredMember(name, entryComment, archiveComment));

    const RunResult text = List({"long.zip"}, dir.Path());
    EXPECT_EQ(text.exitCode, 0);
    std::string shown = backslashed;
    for (std::size_t at = 0; (at = shown.find('\\', at)) != std::string::npos; at += 2) shown.insert(at, 1, '\\');
    const std::vector<std::string> lines = testsupport::OutputLines(text.out);
    ASSERT_EQ(lines.size(), 5u) << text.out;
    EXPECT_EQ(lines[2].substr(lines[2].size() - shown.size()), shown) << "the whole name, each \\ doubled";
    EXPECT_NE(lines[3].find(shown + "  \"" + entryComment + "\""), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("\"" + archiveComment + "\""), std::string::npos) << "the whole archive comment";

    const RunResult json = List({"--json", "long.zip"}, dir.Path());
    EXPECT_EQ(json.exitCode, 0);
    const std::vector<std::string> objects = testsupport::OutputLines(json.out);
    ASSERT_EQ(objects.size(), 3u) << json.out;
    std::string escaped = backslashed;
    for (std::size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2) escaped.insert(at, 1, '\\');
    // The cut fields are the whole name's parts cut to their fields: the
    // name the last component's first 12 characters, the path the first 80
    // bytes of the 30 folders, here ten whole ones.
    const std::string path80 = escaped.substr(0, 90);
    EXPECT_NE(objects[1].find("\"Name\":\"ThisIsAVeryL\",\"Path\":\"" + path80 + "\""), std::string::npos)
        << objects[1];
    EXPECT_NE(objects[1].find("\"Comment\":\"" + std::string(255, 'c') + "\""), std::string::npos);
    EXPECT_NE(objects[1].find("\"FullName\":\"" + escaped + "\""), std::string::npos) << objects[1];
    EXPECT_NE(objects[1].find("\"FullComment\":\"" + entryComment + "\""), std::string::npos);
    EXPECT_NE(objects[2].find("\"Comment\":\"" + archiveComment.substr(0, 255) + "\","), std::string::npos);
    EXPECT_NE(objects[2].find("\"FullName\":\"\",\"FullComment\":\"" + archiveComment + "\""), std::string::npos);
}

// The LZH levels through the lister: the whole name of each member, its
// folder from the stored name (level 0) or an extended header (1 and 2).
TEST(TalvornList, LzhLevelsListTheSameMembers) {
    const std::string dir = FixturePath("lzh/jlha-utils-0.1.6");
    for (const char* level : {"level0.lzh", "level1.lzh", "level2.lzh"}) {
        const RunResult r = List({"--json", level}, dir);
        EXPECT_EQ(r.exitCode, 0) << level;
        const std::vector<std::string> lines = testsupport::OutputLines(r.out);
        ASSERT_EQ(lines.size(), 4u) << level << r.out;
        const char* names[] = {"NOISE.BIN", "DOCS\\\\README.TXT", "DOCS\\\\SUB\\\\skew.dat", "LongFileName.Text"};
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NE(lines[i].find(std::string("\"FullName\":\"") + names[i] + "\""), std::string::npos)
                << level << ": " << lines[i];
    }
}

// ---- A stored name splits whole, at every length. ----

struct LongNameCase {
    std::string folders;  // the directory part as stored
    std::string name;     // the last component
    const char* shown;    // the name part: the first 12 of the last component
};
std::ostream& operator<<(std::ostream& os, const LongNameCase& c) {
    return os << (c.folders.size() + c.name.size()) << " bytes ending in " << c.name;
}

std::string Folders(std::size_t bytes) {
    std::string f;
    while (f.size() + 9 <= bytes) f += "folder_" + std::to_string(f.size() % 10) + "/";
    f.insert(0, bytes - f.size(), 'd');
    return f;
}

const LongNameCase kLongNames[] = {
    {"", "README.TXT", "README.TXT"},
    {Folders(75), "lock_jars", "lock_jars"},             // runs past byte 80
    {Folders(91), "Foo.class", "Foo.class"},             // 100 bytes
    {Folders(85), "de/", ""},                            // a folder of 88 bytes
    {Folders(240), "LongFileName.Text", "LongFileName"},  // past 255
};

class LongStoredName : public testing::TestWithParam<LongNameCase> {};

// JSON Name and Path, the text listing and the run's FILE CONTENT field all
// take the name part from the whole stored name.
TEST_P(LongStoredName, SplitsWholeInTheListingAndOnTheScreen) {
    const LongNameCase& c = GetParam();
    const std::string stored = c.folders + c.name;
    ScratchDir dir;
    MakeDirs(dir.File("area"));
    WriteFile(dir.File("area/long.zip"), OneStoredMember(stored, "", ""));
    std::string dosFolders = c.folders;
    for (char& ch : dosFolders)
        if (ch == '/') ch = '\\';
    std::string pathJson = dosFolders.substr(0, 80);
    for (std::size_t at = 0; (at = pathJson.find('\\', at)) != std::string::npos; at += 2) pathJson.insert(at, 1, '\\');

    const RunResult json = List({"--json", "area/long.zip"}, dir.Path());
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<std::string> objects = testsupport::OutputLines(json.out);
    ASSERT_EQ(objects.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_NE(objects[i].find("\"Name\":\"" + std::string(c.shown) + "\",\"Path\":\"" + pathJson + "\","),
                  std::string::npos)
            << objects[i];

    std::string shownWhole = dosFolders + c.name;
    for (char& ch : shownWhole)
        if (ch == '/') ch = '\\';
    for (std::size_t at = 0; (at = shownWhole.find('\\', at)) != std::string::npos; at += 2) shownWhole.insert(at, 1, '\\');
    const RunResult text = List({"area/long.zip"}, dir.Path());
    const std::vector<std::string> lines = testsupport::OutputLines(text.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[3].ends_with(shownWhole)) << lines[3];

    WriteFile(dir.File("paths.lst"), "area\\\r\n");
    const RunResult run = RunCommand({testsupport::TalvornBinary(), "paths.lst", "R.TXT"}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::size_t field = run.out.find("FILE CONTENT: ");
    ASSERT_NE(field, std::string::npos) << run.out;
    const std::string content = run.out.substr(field + 14, run.out.find("  ", field + 14) - field - 14);
    EXPECT_EQ(content, c.shown) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongStoredName, testing::ValuesIn(kLongNames));

}  // namespace
