// After the screen, standard error names what the run could not read or did
// not count: each *.zip match that would not open or read, with the host's
// reason (the first 20, then how many more), each listed directory that
// exists but would not be searched, each line that names no directory, the
// members of each archive not counted for their method, a byte-order mark
// skipped and a path list of bare line feeds. The screen and the files stay
// as they are; the exit code says when a listed directory went unsearched.
// A path list that would not open ends the run with its error number and
// touches no output.
//
// Root reads any file whatever its mode, so when the tests run as root the
// program runs without the capabilities that let it (setpriv drops
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH): a file of mode 000 is then
// unreadable to it as to any user. Too many open files comes from a
// descriptor limit; an I/O error from the byte-file fault hook, in process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/console.h"
#include "report/run.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::FixturePath;
using testsupport::InScratch;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

constexpr int kLocked = 25;
// The code of a run that wrote its outputs without a listed directory.
constexpr int kNotSearched = 100;

RunResult RunTalvornUnprivileged(const ScratchDir& d, const std::vector<std::string>& args) {
    std::vector<std::string> command = {TalvornBinary()};
    command.insert(command.end(), args.begin(), args.end());
    return testsupport::RunUnprivileged(command, d.Path());
}

// open/ holds a good archive and one of mode 000; locked/ is a directory of
// mode 000; m00/ to m24/ each hold an archive of mode 000.
class Notes : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::CanRunUnprivileged()) GTEST_SKIP() << "file modes do not bind a program run here";
        const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
        MakeDirs(d_.File("open"));
        WriteFile(d_.File("open/good.zip"), zip);
        Lock(d_.File("open/bad.zip"), zip);
        MakeDirs(d_.File("locked"));
        WriteFile(d_.File("locked/x.zip"), zip);
        Lock(d_.File("locked"), "");
        for (int i = 0; i < kLocked; ++i) {
            const std::string dir = d_.File(Numbered("m##", i));
            MakeDirs(dir);
            Lock(dir + "/bad.zip", zip);
        }
    }
    void TearDown() override {
        // Back to modes that let the scratch directory go, for any user.
        for (const std::string& path : locked_) chmod(path.c_str(), 0755);
    }
    static std::string Numbered(std::string text, int i) {
        const std::size_t at = text.find("##");
        if (at != std::string::npos) text.replace(at, 2, std::string(1, char('0' + i / 10)) + char('0' + i % 10));
        // "#L" is the path-list line, from 1.
        const std::size_t line = text.find("#L");
        if (line != std::string::npos) text.replace(line, 2, std::to_string(i + 1));
        return text;
    }
    // Writes the file (bytes given) or takes the directory, then mode 000.
    void Lock(const std::string& path, const std::string& bytes) {
        if (!bytes.empty()) WriteFile(path, bytes);
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        locked_.push_back(path);
    }
    ScratchDir d_;
    std::vector<std::string> locked_;
};

struct NoteCase {
    const char* what;
    const char* unit;     // the path list is this text, repeated; "##" counts 00, 01, ...
    int repeat;
    const char* note;     // expected noteRepeat times, "##" counting like unit, "#L" the line from 1
    int noteRepeat;
    const char* lastNote;  // then this, when given
};

std::ostream& operator<<(std::ostream& os, const NoteCase& c) { return os << c.what; }

constexpr const char* kLineFeedNote =
    "talvorn: the path list p.lst holds line feeds but no carriage return: read as a single line; "
    "path lists end their lines with CR LF";

constexpr NoteCase kNoteCases[] = {
    {"an archive that does not open", "open/\r\n", 1, "talvorn: cannot open open/bad.zip (permission denied)", 1,
     nullptr},
    {"a directory that cannot be searched", "locked/\r\n", 1,
     "talvorn: cannot search line 1 of p.lst, \"locked/\" (permission denied)", 1, nullptr},
    // Each line is named as spelled, with its number: two notes, not one said twice.
    {"an unsearchable directory on two lines", "locked/\r\n", 2,
     "talvorn: cannot search line #L of p.lst, \"locked/\" (permission denied)", 2, nullptr},
    {"an empty path list", "", 1, nullptr, 0, nullptr},
    {"twenty-five archives that do not open", "m##/\r\n", kLocked,
     "talvorn: cannot open m##/bad.zip (permission denied)", 20,
     "talvorn: and 5 more archives that could not be opened or read"},
    {"a locked directory listed twenty-five times", "locked/\r\n", kLocked,
     "talvorn: cannot search line #L of p.lst, \"locked/\" (permission denied)", 20,
     "talvorn: and 5 more directories that could not be searched"},
    {"line feeds alone", "open/\n", 2, "talvorn: no such directory: line 1 of p.lst, \"open/\\x0Aopen/\\x0A\"", 1,
     kLineFeedNote},
    {"line feeds and a carriage return", "locked/\r\nopen/\n", 1,
     "talvorn: cannot search line 1 of p.lst, \"locked/\" (permission denied)", 1, nullptr},
    {"a line feed after the Ctrl-Z", "none/\x1A\n", 1, "talvorn: no such directory: line 1 of p.lst, \"none/\"", 1,
     nullptr},
};

class NotesAfterTheScreen : public Notes, public testing::WithParamInterface<NoteCase> {};

TEST_P(NotesAfterTheScreen, NameWhatWasNotRead) {
    const NoteCase& c = GetParam();
    std::string list;
    for (int i = 0; i < c.repeat; ++i) list += Numbered(c.unit, i);
    WriteFile(d_.File("p.lst"), list);
    std::string expected;
    for (int i = 0; i < c.noteRepeat; ++i) expected += Numbered(c.note, i) + "\n";
    if (c.lastNote != nullptr) expected += std::string(c.lastNote) + "\n";

    const RunResult r = RunTalvornUnprivileged(d_, {"p.lst", "R.TXT"});
    EXPECT_EQ(r.exitCode, expected.find("cannot search") != std::string::npos ? kNotSearched : 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out.find("cannot"), std::string::npos) << "the screen is unchanged";
    EXPECT_NE(ReadFile(d_.File("R.TXT")), "");
}

INSTANTIATE_TEST_SUITE_P(Table, NotesAfterTheScreen, testing::ValuesIn(kNoteCases));

TEST_F(Notes, AnArchiveThatDoesNotOpenStillCountsAsAMatch) {
    WriteFile(d_.File("p.lst"), "open/\r\nlocked/\r\n");
    const RunResult r = RunTalvornUnprivileged(d_, {"p.lst", "R.TXT"});
    ASSERT_EQ(r.exitCode, kNotSearched);
    EXPECT_EQ(ReadFile(d_.File("Talvorn.dat")), "2 Files in: OPEN/  ,1860,742\r\n0 Files in: LOCKED/  ,0,0\r\n");
    EXPECT_NE(ReadFile(d_.File("R.TXT")).find(" .........1 ZipFiles."), std::string::npos);
}

// On a terminal the run ends with the cursor inside its frame; the notes
// begin on the row below the frame and leave every row of it as it was.
TEST_F(Notes, OnATerminalTheyBeginBelowTheFrame) {
    const char* const tmux = "/usr/bin/tmux";
    if (access(tmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    WriteFile(d_.File("p.lst"), "open/\r\n");
    const RunResult dump = RunTalvornUnprivileged(d_, {"p.lst", "R.TXT"});
    std::vector<std::string> expected = OutputLines(dump.out);
    ASSERT_EQ(expected.size(), 11u) << dump.out;
    expected.push_back("talvorn: cannot open open/bad.zip (permission denied)");
    expected.resize(25);

    std::string command;
    for (const std::string& word : testsupport::UnprivilegedCommand({TalvornBinary(), "p.lst", "R.TXT"}))
        command += (command.empty() ? "" : " ") + word;
    const std::string socket = d_.File("tmux.sock");
    const auto Tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {tmux, "-u", "-f", "/dev/null", "-S", socket});
        return RunCommand(args, d_.Path(), {"LC_ALL=C.UTF-8"});
    };
    ASSERT_EQ(Tmux({"new-session", "-d", "-c", d_.Path(), "-x", "80", "-y", "25",
                    "sh -c '" + command + "; echo $? > rc; exec sleep 120'"})
                  .exitCode,
              0);
    testsupport::WaitUntil([&] { return testsupport::PathExists(d_.File("rc")); });
    std::vector<std::string> shown;
    testsupport::WaitUntil([&] { return (shown = OutputLines(Tmux({"capture-pane", "-p"}).out)) == expected; },
                           std::chrono::seconds(30));
    Tmux({"kill-server"});
    EXPECT_EQ(ReadFile(d_.File("rc")), "0\n");
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t r = 0; r < shown.size(); ++r) EXPECT_EQ(shown[r], expected[r]) << "row " << r + 1;
}

// On a terminal an archive that cannot be opened rings the bell, also when
// it is the type test that cannot open it; off a terminal nothing rings.
TEST_F(Notes, AnArchiveThatCannotBeOpenedRingsTheBellOnATerminal) {
    const char* const script = "/usr/bin/script";
    if (access(script, X_OK) != 0) GTEST_SKIP() << "script is not installed";
    WriteFile(d_.File("p.lst"), "open/\r\nm00/\r\n");
    std::string command;
    for (const std::string& word : testsupport::UnprivilegedCommand({TalvornBinary(), "p.lst", "R.TXT"}))
        command += (command.empty() ? "" : " ") + word;
    const RunResult terminal = RunCommand({script, "-qec", command, "/dev/null"}, d_.Path());
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_EQ(std::count(terminal.out.begin(), terminal.out.end(), '\a'), 2) << "one bell for each locked archive";
    const RunResult off = RunTalvornUnprivileged(d_, {"p.lst", "R.TXT"});
    EXPECT_EQ(off.out.find('\a'), std::string::npos);
}

struct MissingCase {
    const char* pathList;
    int code;
    const char* reason;
};

std::ostream& operator<<(std::ostream& os, const MissingCase& c) { return os << c.pathList; }

constexpr MissingCase kMissingCases[] = {
    {"nothere.lst", 2, "not found"},
    {"none/p.lst", 3, "path not found"},
    {"open", 5, "is a directory"},
    {"open/bad.zip", 5, "permission denied"},
};

class MissingPathList : public Notes, public testing::WithParamInterface<MissingCase> {};

// The run stops before it makes any file: yesterday's report and summary
// stay byte for byte, and the exit code and one line say why.
TEST_P(MissingPathList, EndsTheRunWithItsErrorAndLeavesYesterdaysOutputs) {
    const MissingCase& c = GetParam();
    WriteFile(d_.File("R.TXT"), "yesterday's report\r\n");
    WriteFile(d_.File("Talvorn.dat"), "1 Files in: OPEN/  ,1860,742\r\n");
    const RunResult r = RunTalvornUnprivileged(d_, {c.pathList, "R.TXT"});
    EXPECT_EQ(r.exitCode, c.code);
    const std::string message = "Error " + std::to_string(c.code) + ": cannot open the path list " + c.pathList +
                                " (" + c.reason + ")";
    EXPECT_EQ(r.err, "talvorn: " + message + "\n");
    const std::vector<std::string> screen = OutputLines(r.out);
    ASSERT_EQ(screen.size(), 12u) << r.out;
    EXPECT_EQ(screen[11], message);
    EXPECT_EQ(screen[3], "│       PATH FILE:                                                        │");
    EXPECT_EQ(ReadFile(d_.File("R.TXT")), "yesterday's report\r\n");
    EXPECT_EQ(ReadFile(d_.File("Talvorn.dat")), "1 Files in: OPEN/  ,1860,742\r\n");
    EXPECT_EQ(testsupport::TemporaryOutputsBelow(d_.Path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, MissingPathList, testing::ValuesIn(kMissingCases));

// Every zero that has a cause is explained, and the figures stay as they
// are: plain/ and c/bbs/files/ hold a ZIP archive, methods/ one whose
// members are of seven methods, five of them not counted.
struct ZeroCase {
    const char* what;
    const char* setting;  // one environment string, "@" the scratch directory
    const char* list;
    int repeat;           // the list is this many times the text
    const char* note;     // standard error, "@" the scratch directory
    const char* summary;  // Talvorn.dat, one line for each repeat
};

std::ostream& operator<<(std::ostream& os, const ZeroCase& c) { return os << c.what; }

constexpr const char* kMethodsNote =
    "talvorn: methods/methods.zip: 5 members not counted for their method (1 AES-encrypted, 1 bzip2, "
    "1 Deflate64, 1 LZMA, 1 PPMd); only methods 0 to 8 count\n";

constexpr ZeroCase kZeroCases[] = {
    {"a directory that is not there", nullptr, "none/\r\n", 1,
     "talvorn: no such directory: line 1 of p.lst, \"none/\"\n", "0 Files in: NONE/  ,0,0\r\n"},
    {"blanks after the directory", nullptr, "plain/\r\nplain/  \r\n", 1,
     "talvorn: no file found: line 2 of p.lst, \"plain/  \" (the line ends in 2 blanks)\n",
     "1 Files in: PLAIN/  ,1860,742\r\n0 Files in: PLAIN/    ,0,0\r\n"},
    {"a blank after a directory that is not there", nullptr, "none/ \r\n", 1,
     "talvorn: no such directory: line 1 of p.lst, \"none/ \" (the line ends in 1 blank)\n",
     "0 Files in: NONE/   ,0,0\r\n"},
    {"a directory with no archive", nullptr, "c/\r\n", 1, "", "0 Files in: C/  ,0,0\r\n"},
    {"a byte-order mark before the first line", nullptr, "\xEF\xBB\xBFplain/\r\n", 1,
     "talvorn: the path list p.lst begins with a UTF-8 byte-order mark: skipped\n",
     "1 Files in: PLAIN/  ,1860,742\r\n"},
    {"a byte-order mark before a later line", nullptr, "plain/\r\n\xEF\xBB\xBFplain/\r\n", 1,
     "talvorn: no such directory: line 2 of p.lst, \"\\xEF\\xBB\\xBFplain/\" (the line begins with a UTF-8 "
     "byte-order mark)\n",
     "1 Files in: PLAIN/  ,1860,742\r\n0 Files in: \xEF\xBB\xBFPLAIN/  ,0,0\r\n"},
    {"a drive letter, no drive set", nullptr, "C:\\TALVORN-NO-SUCH-AREA\\FILES\\\r\n", 1,
     "talvorn: no such directory: line 1 of p.lst, \"C:\\TALVORN-NO-SUCH-AREA\\FILES\\\" (a drive letter is "
     "dropped unless TALVORN_DRIVE_C names the drive's directory)\n",
     "0 Files in: C:\\TALVORN-NO-SUCH-AREA\\FILES\\  ,0,0\r\n"},
    {"a drive letter and its drive", "TALVORN_DRIVE_C=@/c", "c:\\bbs\\files\\\r\n", 1, "",
     "1 Files in: C:\\BBS\\FILES\\  ,1860,742\r\n"},
    {"a drive letter, its drive, no such directory", "TALVORN_DRIVE_C=@/c", "C:\\BBS\\GAMES\\\r\n", 1,
     "talvorn: no such directory: line 1 of p.lst, \"C:\\BBS\\GAMES\\\" (drive C: is @/c, from "
     "TALVORN_DRIVE_C)\n",
     "0 Files in: C:\\BBS\\GAMES\\  ,0,0\r\n"},
    {"members of methods not counted", nullptr, "methods/\r\n", 1, kMethodsNote,
     "1 Files in: METHODS/  ,2800,1503\r\n"},
};

class ZeroNotes : public testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroNotes, SayWhyAndLeaveTheFiguresAsTheyAre) {
    const ZeroCase& c = GetParam();
    ScratchDir d;
    const std::string zip = ReadFile(FixturePath("detect/sample.zip"));
    MakeDirs(d.File("plain"));
    WriteFile(d.File("plain/a.zip"), zip);
    MakeDirs(d.File("c/bbs/files"));
    WriteFile(d.File("c/bbs/files/a.zip"), zip);
    MakeDirs(d.File("methods"));
    WriteFile(d.File("methods/methods.zip"), ReadFile(FixturePath("zip-methods/7zip-26.02/methods.zip")));
    WriteFile(d.File("p.lst"), c.list);
    std::vector<std::string> environment;
    if (c.setting != nullptr) environment.push_back(InScratch(d, c.setting));
    const RunResult r = RunCommand({TalvornBinary(), "p.lst", "R.TXT"}, d.Path(), environment);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, InScratch(d, c.note));
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), c.summary);
}

INSTANTIATE_TEST_SUITE_P(Table, ZeroNotes, testing::ValuesIn(kZeroCases));

// An archive of members not counted, listed again and again: twenty are
// named, then how many more.
TEST(ZeroNotes, KeepTheirCap) {
    ScratchDir d;
    MakeDirs(d.File("methods"));
    WriteFile(d.File("methods/methods.zip"), ReadFile(FixturePath("zip-methods/7zip-26.02/methods.zip")));
    std::string list;
    for (int i = 0; i < 25; ++i) list += "methods/\r\n";
    WriteFile(d.File("p.lst"), list);
    const RunResult r = RunCommand({TalvornBinary(), "p.lst", "R.TXT"}, d.Path());
    EXPECT_EQ(r.exitCode, 0);
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += kMethodsNote;
    expected += "talvorn: and 5 more archives with members not counted for their method\n";
    EXPECT_EQ(r.err, expected);
}

// With its descriptors all in use by its own three files the run cannot
// open a directory: the directory is named, the run goes on.
TEST(RunNotes, TooManyOpenFiles) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("p.lst"), "area/\r\n");
    // Standard input, output and error, the lock on the outputs' directory,
    // the report, the path list and the summary file: seven descriptors,
    // none left for the directory.
    const RunResult r = RunCommand(
        {"/bin/sh", "-c", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 7 && exec \"$0\" p.lst R.TXT",
         TalvornBinary()},
        d.Path());
    EXPECT_EQ(r.exitCode, kNotSearched);
    EXPECT_EQ(r.err, "talvorn: cannot search line 1 of p.lst, \"area/\" (too many open files)\n");
    EXPECT_EQ(ReadFile(d.File("Talvorn.dat")), "0 Files in: AREA/  ,0,0\r\n");
}

// A read that fails as a failing disk's would: the archive is named with an
// I/O error, and the notes of one run do not reach the next.
TEST(RunNotes, AnArchiveThatCannotBeRead) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    WriteFile(d.File("area/one.zip"), ReadFile(FixturePath("detect/sample.zip")));
    WriteFile(d.File("p.lst"), "area/\r\n");
    ResetConsoleForTests();
    {
        testsupport::InDirectory in(d.Path());
        StartArchiveReader();
        SetByteFileFaults({[](char op, std::size_t*) { return op != 'r'; }});
        const int code = RunTalvorn({"p.lst", "R.TXT"});
        SetByteFileFaults({});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(RunNoteLines(), std::vector<std::string>{"cannot read area/one.zip (I/O error)"});
        ASSERT_EQ(RunTalvorn({"p.lst", "R.TXT"}), 0);
        EXPECT_EQ(RunNoteLines(), std::vector<std::string>{});
    }
    ResetConsoleForTests();
}

}  // namespace
