// The progress screen, read from the screen model, and once on a real
// terminal in a tmux pane.
#include "report/progress_screen.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "report/run.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {

using testsupport::FixturePath;
using testsupport::MakeDirs;
using testsupport::OutputLines;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::RunResult;
using testsupport::ScratchDir;
using testsupport::TalvornBinary;
using testsupport::WriteFile;

const char* const kEmptyFrame[] = {
    "┌─────────────────────────────────────────────────────────────────────────┐",
    "│ Archive collection survey                         Talvorn Report v:0.90 │",
    "├─────────────────────────────────────────────────────────────────────────┤",
    "│       PATH FILE:                                                        │",
    "│ PROCESSING PATH:                                                        │",
    "│ PROCESSING FILE:                                                        │",
    "│    FILE CONTENT:                                   TYPE:                │",
    "│     REPORT FILE:                                                        │",
    "├─────────────────────────────────────────────────────────────────────────┤",
    "│COMPRESSION SIZE:                    ACTUAL DOS SIZE:                    │",
    "└─────────────────────────────────────────────────────────────────────────┘",
};

const char* const kUsage[] = {
    "Syntax ERROR:",
    "   TALVORN PathFile.Ext Report.ext",
    "     Where PathFile.ext is the name of the path file list to process.",
    "     Where Report.ext is the output name of the Bulletin File.",
    "",
    "                      PLEASE READ TALVORN.DOC at this time!",
    "",
    "Talvorn Program Execution Halted.          ErrorLevel:1",
};

// A model row as UTF-8, trailing blanks trimmed.
std::string Row(int row) {
    std::string_view bytes = ScreenRow(row);
    while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
    std::string out;
    for (char c : bytes) AppendCp437AsUtf8(out, static_cast<unsigned char>(c));
    return out;
}

void ShowPath(std::string_view path) { ShowDirectory(DirectorySummary{.Path = Text(path)}); }

struct Put {
    int column;
    std::string text;
};

// The frame's row with texts put over it at their columns, as UTF-8.
std::string FrameRowWith(int row, const std::vector<Put>& puts) {
    std::string frame = Utf8ToCp437(kEmptyFrame[row - 1]);
    frame.resize(kScreenColumns, ' ');
    for (const Put& p : puts) frame.replace(static_cast<std::size_t>(p.column - 1), p.text.size(), p.text);
    std::string out;
    for (char c : frame) AppendCp437AsUtf8(out, static_cast<unsigned char>(c));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class ProgressScreen : public testing::Test {
protected:
    void SetUp() override {
        ResetConsoleForTests();
        Tallies = RunTallies{};
        DrawProgressFrame();
    }
    void TearDown() override { ResetConsoleForTests(); }
};

TEST_F(ProgressScreen, UsageTextBelowTheEmptyFrame) {
    StartArchiveReader();
    EXPECT_EQ(RunTalvorn({"one argument"}), 1);
    for (int r = 1; r <= 11; ++r) EXPECT_EQ(Row(r), kEmptyFrame[r - 1]) << "row " << r;
    for (int r = 12; r <= 19; ++r) EXPECT_EQ(Row(r), kUsage[r - 12]) << "row " << r;
    EXPECT_EQ(LastRowWritten(), 19);
    EXPECT_EQ(CursorRow(), 20);
    EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ProgressScreen, FieldsAfterARun) {
    ScratchDir d;
    MakeDirs(d.File("area"));
    MakeDirs(d.File("empty"));
    // Archives of other formats: opened and read through, nothing counted,
    // so no field below PROCESSING FILE changes.
    WriteFile(d.File("area/one.zip"), ReadFile(FixturePath("detect/sample.arc")));
    WriteFile(d.File("paths.lst"), "area/\r\nempty/\r\n");
    {
        testsupport::InDirectory in(d.Path());
        StartArchiveReader();
        ASSERT_EQ(RunTalvorn({"paths.lst", "Report.Txt"}), 0);
    }
    EXPECT_EQ(Tallies.ArchivesOpened, 1);
    EXPECT_EQ(Row(4), FrameRowWith(4, {{20, "paths.lst"}}));
    EXPECT_EQ(Row(5), FrameRowWith(5, {{20, "EMPTY/"}}));
    EXPECT_EQ(Row(8), FrameRowWith(8, {{20, "Report.Txt"}}));
    // The last directory holds nothing: no file of the one before stays.
    for (int r : {1, 2, 3, 6, 7, 9, 10, 11}) EXPECT_EQ(Row(r), kEmptyFrame[r - 1]) << "row " << r;
    // The last text was the last path; two line ends from there.
    EXPECT_EQ(CursorRow(), 7);
    EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ProgressScreen, ARunShowsItsLastCountedEntryAndTheRunningTotals) {
    ScratchDir d;
    MakeDirs(d.File("a"));
    MakeDirs(d.File("b"));
    // Central records of kinds 88 and 80, each archive ending on its end
    // record: only counted records reach the screen, so 99 never does.
    WriteFile(d.File("a/deflated.zip"), ReadFile(FixturePath("zip/infozip-3.0/deflated.zip")));
    WriteFile(d.File("b/stored.zip"), ReadFile(FixturePath("zip/infozip-3.0/stored.zip")));
    WriteFile(d.File("paths.lst"), "a/\r\nb/\r\n");
    {
        testsupport::InDirectory in(d.Path());
        StartArchiveReader();
        ASSERT_EQ(RunTalvorn({"paths.lst", "R.TXT"}), 0);
    }
    EXPECT_EQ(Row(7), FrameRowWith(7, {{20, "EMPTY.DAT"}, {60, "80"}}));
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, "2296"}, {56, "4204"}}));
    EXPECT_EQ(CursorRow(), 12) << "the totals were written last";
}

TEST_F(ProgressScreen, EntryFieldsEraseALongerValueAndTotalsPass32Bits) {
    ShowEntryKind(88);
    ShowEntryName("README.TXT");
    ShowTotals(1200, 3456);
    EXPECT_EQ(Row(7), FrameRowWith(7, {{20, "README.TXT"}, {60, "88"}}));
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, "1200"}, {56, "3456"}}));

    ShowEntryKind(80);
    ShowEntryName("A.B");
    ShowTotals(4294968495, 3466);
    EXPECT_EQ(Row(7), FrameRowWith(7, {{20, "A.B"}, {60, "80"}}));
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, "4294968495"}, {56, "3466"}}));
}

// ---- Fields keep to their width ----------------------------------------

// A name of n characters whose characters tell their places apart.
std::string NameOf(std::size_t n) {
    static constexpr std::string_view kChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(kChars[i % kChars.size()]);
    return s;
}

// What a field of the width shows of a value: the value blank-filled, or the
// clip mark and the value's last characters.
std::string InField(const std::string& value, std::size_t width) {
    std::string cells = value.size() <= width ? value : kScreenClipMark + value.substr(value.size() - width + 1);
    cells.resize(width, ' ');
    return cells;
}

struct TextField {
    const char* name;
    void (*show)(std::string_view);
    int column;
    int row;
    std::size_t width;
};

void ShowPathText(std::string_view path) { ShowPath(path); }

constexpr TextField kTextFields[] = {
    {"PATH FILE", ShowPathFile, 20, 4, 55},         {"PROCESSING PATH", ShowPathText, 20, 5, 55},
    {"PROCESSING FILE", ShowProcessingFile, 20, 6, 55}, {"FILE CONTENT", ShowEntryName, 20, 7, 33},
    {"REPORT FILE", ShowReportFile, 20, 8, 55},
};

struct NameLength {
    std::size_t n;
};

std::ostream& operator<<(std::ostream& os, const NameLength& c) {
    return os << "a name of " << c.n << " characters";
}

// Around each field's width, the places where the old blanks gave out (a
// path of 40, a file name of 48 reached the border), and the longest names.
constexpr NameLength kNameLengths[] = {{1},  {12}, {13}, {32}, {33}, {34}, {39}, {40}, {47},  {48},
                                       {54}, {55}, {56}, {62}, {80}, {81}, {160}, {254}, {255}};

class FieldWidths : public testing::TestWithParam<NameLength> {
protected:
    void TearDown() override { ResetConsoleForTests(); }
};

// Long, then the name, then short, then the name again: after each, the
// field shows that value alone and every other cell of the screen is the
// frame's.
TEST_P(FieldWidths, AFieldShowsItsValueAloneAndTheFrameStaysWhole) {
    const std::string name = NameOf(GetParam().n);
    for (const TextField& field : kTextFields) {
        ResetConsoleForTests();
        DrawProgressFrame();
        for (const std::string& value : {std::string(255, '#'), name, std::string("A"), name}) {
            field.show(value);
            const std::string shown = InField(value, field.width);
            for (int r = 1; r <= kScreenRows; ++r) {
                const std::string want = r > 11           ? ""
                                         : r == field.row ? FrameRowWith(r, {{field.column, shown}})
                                                          : kEmptyFrame[r - 1];
                ASSERT_EQ(Row(r), want) << field.name << " after a value of " << value.size() << ", row " << r;
            }
            EXPECT_EQ(CursorRow(), field.row) << field.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FieldWidths, testing::ValuesIn(kNameLengths));

// A number too long for its field keeps its last digits too, and a type is
// cleared to its field's width.
TEST_F(ProgressScreen, NumbersKeepToTheirFields) {
    ShowTotals(123456789012345678, 1234567890123456789);
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, "123456789012345678"}, {56, "1234567890123456789"}}));
    ShowTotals(UINT64_MAX, 5);
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, kScreenClipMark + std::string("46744073709551615")}, {56, "5"}}));
    ShowEntryKind(255);
    ShowEntryKind(8);
    EXPECT_EQ(Row(7), FrameRowWith(7, {{60, "8"}}));
}

// ---- Counted entries shown when they are shown --------------------------

// Files of one archive counted in a row, each name as stored, after the
// file's own name was shown.
struct CountedStream {
    std::string_view file;
    std::string_view names[4];
};

std::ostream& operator<<(std::ostream& os, const CountedStream& c) {
    os << "file of " << c.file.size() << " characters, names";
    for (std::string_view n : c.names) os << " \"" << n << '"';
    return os;
}

using namespace std::string_view_literals;

// A file name of 101 characters, clipped in its field.
constexpr std::string_view kSpillingFile =
    "SPILL67890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567.ZIP"sv;

// Stored names, whose name parts the rule below cuts when they are shown.
constexpr CountedStream kCountedStreams[] = {
    {"ONE.ZIP"sv, {"README.TXT"sv, "SRC/UTIL/MAIN.C"sv, "DOCS/"sv, "A"sv}},
    {"TWO.ZIP"sv, {"LONGFILENAME.DOC"sv, "A"sv, "DIR/X"sv, ""sv}},
    {kSpillingFile, {"A"sv, "LONGFILENAME.DOC"sv, "B"sv, "C"sv}},
    {kSpillingFile, {"SHORT"sv, "ABCDEFGHIJKL"sv, "X/Y"sv, "Q"sv}},
    {kSpillingFile, {"LONGFILENAME.DOC"sv, "A"sv, "AB"sv, "C"sv}},
    // Names longer than the screen keeps while an entry waits.
    {"LONG.ZIP"sv,
     {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D12/NAME.TXT"sv,
      "D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/LONGFILENAME"sv, "Z"sv,
      "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ"sv}},
};

// A name part as a format might cut it: after the last '/', 12 characters.
std::string_view AfterLastSlash(std::string_view stored) {
    const std::size_t slash = stored.rfind('/');
    if (slash != std::string_view::npos) stored.remove_prefix(slash + 1);
    return stored.substr(0, 12);
}

struct ScreenState {
    std::vector<std::string> Rows;
    int Column, Row, LastRow;
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

ScreenState TakeScreenState() {
    ScreenState s{{}, 0, 0, 0};
    for (int r = 1; r <= kScreenRows; ++r) s.Rows.push_back(Row(r));
    s.Column = CursorColumn();
    s.Row = CursorRow();
    s.LastRow = LastRowWritten();
    return s;
}

class CountedEntries : public testing::TestWithParam<CountedStream> {
protected:
    void TearDown() override { ResetConsoleForTests(); }
};

// Waiting entries end where entries shown one by one end: the last name and
// totals, the cursor after them, whatever the file name.
TEST_P(CountedEntries, EndAsIfEachWereShownAtOnce) {
    const CountedStream& c = GetParam();
    ResetConsoleForTests();
    DrawProgressFrame();
    ShowProcessingFile(c.file);
    std::uint64_t packed = 0;
    for (std::string_view name : c.names) {
        packed += 1000;
        ShowEntryKind(88);
        ShowEntryName(AfterLastSlash(name));
        ShowTotals(packed, 3 * packed);
    }
    const ScreenState eager = TakeScreenState();

    ResetConsoleForTests();
    DrawProgressFrame();
    std::uint64_t original = 0;
    packed = 0;
    WatchTotals(&packed, &original);
    ShowProcessingFile(c.file);
    for (std::string_view name : c.names) {
        packed += 1000;
        original = 3 * packed;
        NoteCountedEntry(88, {name, AfterLastSlash});
    }
    ShowCountedEntry();
    const ScreenState waited = TakeScreenState();
    WatchTotals(&Tallies.TotalPacked, &Tallies.TotalOriginal);
    EXPECT_EQ(waited, eager);
}

INSTANTIATE_TEST_SUITE_P(Streams, CountedEntries, testing::ValuesIn(kCountedStreams));

// A total that a damaged Zip64 size would carry past 2^64 - 1 is held
// there, and shows its last digits, as a long number does.
TEST_F(ProgressScreen, ATotalHeldAtTheLargestShowsItsLastDigits) {
    using testsupport::Zip64Extra;
    using testsupport::ZipCentral;
    using testsupport::ZipEnd;
    ScratchDir d;
    MakeDirs(d.File("a"));
    constexpr std::uint32_t kMarked = 0xFFFFFFFF;
    const std::string dir =
        ZipCentral({.name = "ONE.TXT", .packed = 1000, .original = 1000, .localAt = 0}) +
        ZipCentral({.name = "TWO.TXT", .packed = kMarked, .original = kMarked,
                    .extra = Zip64Extra({UINT64_MAX, UINT64_MAX}), .localAt = 0}) +
        ZipCentral({.name = "TRE.TXT", .packed = 0, .original = 0, .localAt = 0});
    const std::string local = testsupport::ZipLocal({.name = "ONE.TXT"});
    WriteFile(d.File("a/fall.zip"),
              local + dir +
                  ZipEnd({.dirSize = static_cast<std::uint32_t>(dir.size()),
                          .dirOffset = static_cast<std::uint32_t>(local.size()), .entriesHere = 3, .entries = 3}));
    WriteFile(d.File("paths.lst"), "a/\r\n");
    {
        testsupport::InDirectory in(d.Path());
        StartArchiveReader();
        ASSERT_EQ(RunTalvorn({"paths.lst", "R.TXT"}), 0);
    }
    ASSERT_EQ(Tallies.TotalPacked, UINT64_MAX);
    EXPECT_EQ(Row(7), FrameRowWith(7, {{20, "TRE.TXT"}, {60, "80"}}));
    EXPECT_EQ(Row(10), FrameRowWith(10, {{20, kScreenClipMark + std::string("46744073709551615")},
                                         {56, kScreenClipMark + std::string("446744073709551615")}}));
}

// ---- On a real terminal -------------------------------------------------

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    return "";
}

// The leading characters of a UTF-8 line, trailing blanks trimmed.
std::string FirstGlyphs(const std::string& line, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < line.size(); ++n) {
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
    }
    std::string out = line.substr(0, i);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A tmux server of its own, on a socket of its own, for one pane.
class TmuxPane {
public:
    TmuxPane(std::string tmux, const ScratchDir& dir) : tmux_(std::move(tmux)), dir_(dir) {
        // A socket per pane, in the scratch directory: a server that is still
        // going away is never reused, and nothing is left behind.
        static int panes = 0;
        socket_ = dir_.File("tmux-" + std::to_string(++panes) + ".sock");
    }
    ~TmuxPane() { Tmux({"kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    RunResult Tmux(std::vector<std::string> args) const {
        std::vector<std::string> argv = {tmux_, "-u", "-f", "/dev/null", "-S", socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, dir_.Path(), {"LC_ALL=C.UTF-8"});
    }

    // Starts the command in a detached pane of the given size; the pane stays
    // as the program left it.
    bool Start(int columns, int rows, const std::string& command) const {
        const RunResult r = Tmux({"new-session", "-d", "-c", dir_.Path(), "-x", std::to_string(columns), "-y",
                                  std::to_string(rows), "sh -c '" + command + "; echo $? > rc; exec sleep 120'"});
        if (r.exitCode != 0) ADD_FAILURE() << "tmux new-session: " << r.err;
        return r.exitCode == 0;
    }
    // Waits until the command has ended.
    bool WaitForEnd() const {
        return testsupport::WaitUntil([&] { return PathExists(dir_.File("rc")); });
    }
    bool Run(int columns, int rows, const std::string& command) const {
        return Start(columns, rows, command) && WaitForEnd();
    }
    // What the pane shows once it has taken in the program's last output: the
    // pane is read until it shows the expected lines, or for half a minute.
    std::vector<std::string> Capture(const std::vector<std::string>& expected) const {
        std::vector<std::string> shown;
        testsupport::WaitUntil(
            [&] { return (shown = OutputLines(Tmux({"capture-pane", "-p"}).out)) == expected; },
            std::chrono::seconds(30));
        return shown;
    }
    std::string Cursor() const { return Tmux({"display-message", "-p", "#{cursor_x},#{cursor_y}"}).out; }

private:
    std::string tmux_;
    const ScratchDir& dir_;
    std::string socket_;
};

TEST(ProgressScreenOnATerminal, ThePaneShowsTheFrameAndFieldsAndNoRawNameBytes) {
    const std::string tmux = FindOnPath("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir d;
    MakeDirs(d.File("area"));
    MakeDirs(d.File("empty"));
    // A name that would clear the screen and set the window title if its
    // bytes reached the terminal raw; it holds no archive.
    WriteFile(d.File("area/\x1b[2J\x1b]0;x\x07.zip"), "no archive");
    WriteFile(d.File("paths.lst"), "empty/\r\narea/\r\n");

    // The same run without a terminal gives the final screen as text.
    const RunResult dump = RunCommand({TalvornBinary(), "paths.lst", "R.TXT"}, d.Path());
    ASSERT_EQ(dump.exitCode, 0);
    const std::vector<std::string> expected = OutputLines(dump.out);
    ASSERT_EQ(expected.size(), 11u) << dump.out;
    EXPECT_EQ(expected[3], "│       PATH FILE: paths.lst                                              │");
    EXPECT_EQ(expected[4], "│ PROCESSING PATH: AREA/                                                  │");
    EXPECT_EQ(expected[5], "│ PROCESSING FILE: ←[2J←]0;x•.zip                                         │");
    EXPECT_EQ(expected[7], "│     REPORT FILE: R.TXT                                                  │");

    {
        TmuxPane pane(tmux, d);
        ASSERT_TRUE(pane.Run(80, 25, TalvornBinary() + " paths.lst R.TXT"));
        EXPECT_EQ(ReadFile(d.File("rc")), "0\n");
        std::vector<std::string> full = expected;
        full.resize(25);
        const std::vector<std::string> shown = pane.Capture(full);
        ASSERT_EQ(shown.size(), 25u);
        for (std::size_t r = 0; r < shown.size(); ++r) EXPECT_EQ(shown[r], full[r]) << "row " << r + 1;
        for (std::size_t r : {0, 1, 2, 6, 8, 9, 10}) EXPECT_EQ(shown[r], kEmptyFrame[r]) << "row " << r + 1;
        // Two line ends after the file name's field: column 1 of row 8.
        EXPECT_EQ(pane.Cursor(), "0,7\n");
    }
    {
        // A smaller terminal shows the screen's top left part, every cell in
        // its place.
        std::remove(d.File("rc").c_str());
        TmuxPane pane(tmux, d);
        ASSERT_TRUE(pane.Run(40, 10, TalvornBinary() + " paths.lst R.TXT"));
        std::vector<std::string> clipped;
        for (std::size_t r = 0; r < 10; ++r) clipped.push_back(FirstGlyphs(expected[r], 40));
        const std::vector<std::string> shown = pane.Capture(clipped);
        ASSERT_EQ(shown.size(), 10u);
        for (std::size_t r = 0; r < shown.size(); ++r) EXPECT_EQ(shown[r], clipped[r]) << "row " << r + 1;
        EXPECT_EQ(pane.Cursor(), "0,7\n");
    }
}

// Runs over directories and files of every length: the screen model, the
// final screen written to a pipe and a tmux pane all show the frame whole,
// each field holding the last value alone, clipped to its width.
struct ScreenRun {
    const char* what;
    // Path-list lines and file names, by their lengths (the line with its
    // trailing separator, the name with its .ZIP); 0 ends the list.
    int pathLengths[3];
    int fileLengths[3];
};

std::ostream& operator<<(std::ostream& os, const ScreenRun& c) { return os << c.what; }

constexpr ScreenRun kScreenRuns[] = {
    {"8.3 names", {7, 3, 0}, {12, 5, 0}},
    {"the longest that kept to the frame before", {39, 0, 0}, {47, 0, 0}},
    {"long, then short", {40, 3, 0}, {48, 5, 0}},
    {"short, then past the border", {3, 56, 0}, {5, 56, 0}},
    {"long, short, long", {120, 3, 200}, {200, 5, 120}},
    {"the longest names", {255, 2, 255}, {255, 6, 255}},
};

class ScreenRuns : public testing::TestWithParam<ScreenRun> {
protected:
    void TearDown() override { ResetConsoleForTests(); }
};

TEST_P(ScreenRuns, FieldsKeepToTheirWidthOnEveryView) {
    const ScreenRun& c = GetParam();
    ScratchDir d;
    const std::string zip = ReadFile(FixturePath("zip/infozip-3.0/stored.zip"));
    std::string list;
    std::string lastPath;
    std::string lastFile;
    int archives = 0;
    for (int i = 0; i < 3 && c.pathLengths[i] > 0; ++i) {
        // Each directory its own first letter; upper case, as the run spells it.
        const std::string dir = std::string(1, static_cast<char>('A' + i)) +
                                NameOf(static_cast<std::size_t>(c.pathLengths[i] - 2));
        lastPath = dir + "\\";
        lastFile = NameOf(static_cast<std::size_t>(c.fileLengths[i] - 4)) + ".ZIP";
        MakeDirs(d.File(dir));
        WriteFile(d.File(dir + "/" + lastFile), zip);
        list += lastPath + "\r\n";
        ++archives;
    }
    WriteFile(d.File("paths.lst"), list);
    std::vector<std::string> want;
    for (int r = 1; r <= 11; ++r) want.push_back(kEmptyFrame[r - 1]);
    want[3] = FrameRowWith(4, {{20, "paths.lst"}});
    want[4] = FrameRowWith(5, {{20, InField(lastPath, 55)}});
    want[5] = FrameRowWith(6, {{20, InField(lastFile, 55)}});
    want[6] = FrameRowWith(7, {{20, "EMPTY.DAT"}, {60, "80"}});
    want[7] = FrameRowWith(8, {{20, "R.TXT"}});
    const std::string total = std::to_string(2099 * archives);
    want[9] = FrameRowWith(10, {{20, total}, {56, total}});

    // The model.
    ResetConsoleForTests();
    {
        testsupport::InDirectory in(d.Path());
        StartArchiveReader();
        ASSERT_EQ(RunTalvorn({"paths.lst", "R.TXT"}), 0);
    }
    for (int r = 1; r <= kScreenRows; ++r)
        EXPECT_EQ(Row(r), r <= 11 ? want[static_cast<std::size_t>(r - 1)] : "") << "model row " << r;

    // The final screen without a terminal.
    const RunResult dump = RunCommand({TalvornBinary(), "paths.lst", "R.TXT"}, d.Path());
    ASSERT_EQ(dump.exitCode, 0);
    EXPECT_EQ(OutputLines(dump.out), want);

    // A terminal.
    const std::string tmux = FindOnPath("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    TmuxPane pane(tmux, d);
    ASSERT_TRUE(pane.Run(80, 25, TalvornBinary() + " paths.lst R.TXT"));
    std::vector<std::string> full = want;
    full.resize(25);
    const std::vector<std::string> shown = pane.Capture(full);
    ASSERT_EQ(shown.size(), 25u);
    for (std::size_t r = 0; r < shown.size(); ++r) EXPECT_EQ(shown[r], full[r]) << "pane row " << r + 1;
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenRuns, testing::ValuesIn(kScreenRuns));

// A run of p.lst that takes about a second for every 400 lines: many small
// archives, their directory listed again and again.
void MakeLongRun(const ScratchDir& d, int lines) {
    MakeDirs(d.File("area"));
    const std::string arc = ReadFile(FixturePath("detect/sample.arc"));
    for (int i = 0; i < 500; ++i) WriteFile(d.File("area/a" + std::to_string(i) + ".zip"), arc);
    std::string list;
    for (int i = 0; i < lines; ++i) list += "area/\r\n";
    WriteFile(d.File("p.lst"), list);
}

// A resize moves what the terminal shows: rows go up into its history when
// it shrinks and come back when it grows, while the run paints on. The screen
// painted after it must be the whole screen again, not the old one shifted
// with the changes put over it.
TEST(ProgressScreenOnATerminal, AResizedPaneShowsTheWholeScreenAgain) {
    const std::string tmux = FindOnPath("tmux");
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir d;
    // Long enough to paint on through both resizes, with walkers beside it.
    MakeLongRun(d, 1500);
    const RunResult dump = RunCommand({TalvornBinary(), "p.lst", "R.TXT"}, d.Path());
    ASSERT_EQ(dump.exitCode, 0);
    std::vector<std::string> expected = OutputLines(dump.out);
    ASSERT_EQ(expected.size(), 11u) << dump.out;
    expected.resize(25);

    TmuxPane pane(tmux, d);
    ASSERT_TRUE(pane.Start(80, 25, TalvornBinary() + " p.lst R.TXT"));
    // The resizes come once the run paints, however long a loaded machine
    // takes to start it.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const std::vector<std::string> shown = OutputLines(pane.Tmux({"capture-pane", "-p"}).out);
        return !shown.empty() && shown[0] == kEmptyFrame[0];
    })) << "the run did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pane.Tmux({"resize-window", "-x", "50", "-y", "8"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pane.Tmux({"resize-window", "-x", "80", "-y", "25"});
    ASSERT_TRUE(pane.WaitForEnd());
    EXPECT_EQ(ReadFile(d.File("rc")), "0\n");
    const std::vector<std::string> shown = pane.Capture(expected);
    ASSERT_EQ(shown.size(), 25u);
    for (std::size_t r = 0; r < shown.size(); ++r) EXPECT_EQ(shown[r], expected[r]) << "row " << r + 1;
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

std::string ReadFileIfAny(const std::string& path) { return PathExists(path) ? ReadFile(path) : ""; }

// Ctrl-Z at a shell with job control stops the run; the shell's lines go
// below the frame, and once the run goes on after fg its next repaint shows
// the whole screen again, with none of them left. The terminal echoes no
// ^Z or ^C onto the frame while it is up, and echoes them again once the
// run is stopped or gone.
TEST(ProgressScreenOnATerminal, AfterCtrlZAndFgTheFrameIsWholeAgain) {
    const std::string tmux = FindOnPath("tmux");
    const std::string bash = FindOnPath("bash");
    if (tmux.empty() || bash.empty()) GTEST_SKIP() << "tmux or bash is not installed";
    ScratchDir d;
    // Far longer than the test, on any machine and under any load: the run
    // must still be going when Ctrl-Z and fg reach it. Ctrl-C ends it.
    MakeLongRun(d, 20000);

    TmuxPane pane(tmux, d);
    const RunResult started = pane.Tmux({"new-session", "-d", "-c", d.Path(), "-x", "80", "-y", "25",
                                         "env PS1='$ ' " + bash + " --norc --noprofile -i"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const auto Shown = [&] { return OutputLines(pane.Tmux({"capture-pane", "-p"}).out); };
    const auto WaitFor = [&](const auto& test) {
        std::vector<std::string> shown;
        testsupport::WaitUntil([&] { return test(shown = Shown()); });
        return shown;
    };
    // The frame's rows that no field changes, and the borders of the others.
    const auto FrameWhole = [](const std::vector<std::string>& shown) {
        if (shown.size() < 11) return false;
        for (std::size_t r : {0, 1, 2, 8, 10})
            if (shown[r] != kEmptyFrame[r]) return false;
        for (std::size_t r : {3, 4, 5, 6, 7, 9})
            if (FirstGlyphs(shown[r], 1) != "│" || shown[r].rfind("│") + 3 != shown[r].size()) return false;
        return true;
    };
    const auto BelowFrame = [](const std::vector<std::string>& shown) {
        std::string text;
        for (std::size_t r = 11; r < shown.size(); ++r) text += shown[r] + "\n";
        return text;
    };

    // The shell's own job, as a user starts it: the shell says Stopped once
    // the run itself has stopped, after its handler put the cursor below the
    // frame. (Under sh -c the shell would say so as soon as sh stopped, and
    // a loaded machine could run the handler only after that.) The report
    // is moved into place only at the run's end.
    pane.Tmux({"send-keys", TalvornBinary() + " p.lst R.TXT", "Enter"});
    std::vector<std::string> shown = WaitFor([&](const std::vector<std::string>& s) {
        return FrameWhole(s) && s[4].find("AREA/") != std::string::npos;
    });
    ASSERT_TRUE(FrameWhole(shown)) << "the run did not start";
    pane.Tmux({"send-keys", "C-z"});
    shown = WaitFor(
        [&](const std::vector<std::string>& s) { return BelowFrame(s).find("Stopped") != std::string::npos; });
    ASSERT_NE(BelowFrame(shown).find("Stopped"), std::string::npos) << "the run did not stop:\n" << Joined(shown);
    // No ^Z echoed where the cursor stood; the shell's own lines are the
    // run's to place.
    EXPECT_TRUE(FrameWhole(shown)) << "the terminal or the shell wrote into the frame";
    // Stopped, the run has given the terminal its echo back.
    pane.Tmux({"send-keys", "stty -a | grep -o -- '-*echoctl' > stopped.txt", "Enter"});
    testsupport::WaitUntil([&] { return !ReadFileIfAny(d.File("stopped.txt")).empty(); });
    EXPECT_EQ(ReadFileIfAny(d.File("stopped.txt")), "echoctl\n");

    pane.Tmux({"send-keys", "fg", "Enter"});
    const auto BelowFrameBlank = [&](const std::vector<std::string>& s) {
        return BelowFrame(s).find_first_not_of('\n') == std::string::npos;
    };
    shown = WaitFor([&](const std::vector<std::string>& s) { return FrameWhole(s) && BelowFrameBlank(s); });
    EXPECT_FALSE(PathExists(d.File("R.TXT"))) << "the run ended before it was seen going on";
    EXPECT_TRUE(FrameWhole(shown));
    EXPECT_TRUE(BelowFrameBlank(shown)) << BelowFrame(shown);
    pane.Tmux({"send-keys", "C-c"});
    // Typed ahead: the shell runs it once the run is gone.
    pane.Tmux({"send-keys", "stty -a | grep -o -- '-*echoctl' > after.txt", "Enter"});
    testsupport::WaitUntil([&] { return !ReadFileIfAny(d.File("after.txt")).empty(); });
    EXPECT_EQ(ReadFileIfAny(d.File("after.txt")), "echoctl\n") << "the terminal's echo is back after Ctrl-C";
    for (const std::string& row : Shown()) EXPECT_EQ(row.find("^C"), std::string::npos) << row;
}

}  // namespace
