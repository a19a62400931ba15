// The lister, run as a program: golden listings of the real ZIP fixtures,
// escaping of archive bytes, exit codes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::FixturePath;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Every ZIP fixture, in the order the golden files were made in.
const std::vector<std::string> kFixtures = {
    "7zip-26.02/bzip2.zip",     "7zip-26.02/deflate64.zip", "7zip-26.02/lzma.zip",
    "infozip-3.0/deflated.zip", "infozip-3.0/longpath.zip", "infozip-3.0/piped.zip",
    "infozip-3.0/sfx.exe",      "infozip-3.0/stdin.zip",    "infozip-3.0/stored.zip",
    "infozip-3.0/truncated.zip",
    "python-3.11/endonly.zip",  "python-3.11/stream.zip",
};

RunResult List(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), TALVORN_LIST_BIN);
    return RunCommand(args, cwd);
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
        EXPECT_EQ(r.err, "talvorn-list: python-3.11/endonly.zip: not an archive\n");
        EXPECT_EQ(r.out, ReadFile(dir + (json ? "/golden-list.jsonl" : "/golden-list.txt")));
    }
}

// Read from the end, a ZIP whose end record vouches for it lists only its
// central records and end record, the same lines as the full listing; the
// one without an end record (truncated.zip) is walked from its start.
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

TEST(TalvornList, ArchiveBytesAreEscaped) {
    ScratchDir dir;
    const std::string name = "E\x1B[2J\xE9.TXT";
    const std::string comment = "say \"hi\" \\ \xFF\x9B";
    Bytes b;
    b.U32(0x04034B50).U16(20).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).U32(0);
    b.U16(static_cast<unsigned>(name.size())).U16(0).Raw(name);
    const std::size_t dirStart = b.Size();
    b.U32(0x02014B50).U16(20).U16(20).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).U32(0);
    b.U16(static_cast<unsigned>(name.size())).U16(0).U16(static_cast<unsigned>(comment.size()));
    b.U16(0).U16(0).U32(0).U32(0).Raw(name).Raw(comment);
    const std::size_t dirSize = b.Size() - dirStart;
    b.U32(0x06054B50).U16(0).U16(0).U16(1).U16(1).U32(static_cast<std::uint32_t>(dirSize));
    b.U32(static_cast<std::uint32_t>(dirStart)).U16(0);
    WriteFile(dir.File("odd.zip"), b.data);

    const RunResult text = List({"odd.zip"}, dir.Path());
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("E\\x1B[2J\\xE9.TXT  \"say \"hi\" \\ \\xFF\\x9B\""), std::string::npos) << text.out;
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
        {"help", {"--help"}, 0, "Usage: talvorn-list [--scan] [--json] ARCHIVE...", ""},
        {"no archive named", {}, 1, "", "Usage: talvorn-list"},
        {"only options", {"--json", "--scan"}, 1, "", "Usage: talvorn-list"},
        {"unknown option", {"-x", "plain.txt"}, 1, "", "unknown option -x"},
        {"missing file", {"gone.zip"}, 2, "", "talvorn-list: gone.zip: cannot be opened\n"},
        {"missing file, json", {"--json", "gone.zip"}, 2,
         "{\"archive\":\"gone.zip\",\"type\":0,\"error\":\"cannot be opened\"}\n", "gone.zip: cannot be opened"},
        {"not an archive", {"--json", "plain.txt"}, 2, "\"error\":\"not an archive\"", "plain.txt: not an archive"},
        {"self-extractor without --scan", {sfx}, 2, "", "not an archive"},
        {"self-extractor with --scan", {"--scan", sfx}, 0, "type 2 ZIP", ""},
        {"a damaged archive is still an archive", {"tiny.zip"}, 0, "Archive: tiny.zip  type 2 ZIP\n", ""},
        {"one bad name among good ones", {"tiny.zip", "gone.zip", "tiny.zip"}, 2, "Archive: tiny.zip", "gone.zip"},
        {"-- ends the options", {"--", "--json"}, 2, "", "--json: cannot be opened"},
    };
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

}  // namespace
