// The console's terminal mirror: what reaches the terminal, replayed onto a
// grid, must be the screen model, and nothing else may reach it.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

// An 80x25 terminal that understands exactly the sequences the mirror may
// send: cursor home and moves, clear, attribute reset, the bell and UTF-8
// text. Anything else is a fault.
struct ReplayedTerminal {
    std::string Cells[kScreenRows][kScreenColumns];
    int Row = 1;
    int Column = 1;
    int Bells = 0;
    std::vector<std::string> Faults;

    ReplayedTerminal() { Clear(); }
    void Clear() {
        for (auto& row : Cells)
            for (auto& cell : row) cell = " ";
    }

    void Play(const std::string& out) {
        std::size_t i = 0;
        while (i < out.size()) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b == 0x1B) {
                i = Sequence(out, i);
            } else if (b == 0x07) {
                ++Bells;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                Faults.push_back("control byte " + std::to_string(b) + " at " + std::to_string(i));
                ++i;
            } else {
                std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (Column > kScreenColumns || Row > kScreenRows)
                    Faults.push_back("text past the edge at " + std::to_string(i));
                else
                    Cells[Row - 1][Column - 1] = out.substr(i, len);
                ++Column;
                i += len;
            }
        }
    }

    std::size_t Sequence(const std::string& out, std::size_t i) {
        if (i + 1 >= out.size() || out[i + 1] != '[') {
            Faults.push_back("bare escape at " + std::to_string(i));
            return i + 1;
        }
        std::size_t j = i + 2;
        std::vector<int> params{0};
        while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
            if (out[j] == ';')
                params.push_back(0);
            else
                params.back() = params.back() * 10 + (out[j] - '0');
            ++j;
        }
        const std::string seq = out.substr(i + 1, j + 1 - i - 1);
        const char final = j < out.size() ? out[j] : '\0';
        if (final == 'H') {
            Row = params.size() > 0 && params[0] > 0 ? params[0] : 1;
            Column = params.size() > 1 && params[1] > 0 ? params[1] : 1;
        } else if (final == 'J' && params[0] == 2) {
            Clear();
        } else if (final == 'm' && params[0] == 0) {
        } else {
            Faults.push_back("unexpected sequence ESC" + seq);
        }
        return j + 1;
    }

    std::string Row8(int row) const {
        std::string s;
        for (const auto& cell : Cells[row - 1]) s += cell;
        return s;
    }
};

std::string ModelRowAsUtf8(int row) {
    std::string s;
    for (char c : ScreenRow(row)) AppendCp437AsUtf8(s, static_cast<unsigned char>(c));
    return s;
}

// The terminal output goes to a file that the test reads afterwards.
struct MirroredConsole {
    ScratchDir dir;
    std::string path = dir.File("terminal.out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    MirroredConsole() { MirrorConsoleForTests(fd); }
    ~MirroredConsole() {
        ResetConsoleForTests();
        close(fd);
    }
    std::string Output() const { return ReadFile(path); }
};

void ExpectTerminalShowsTheModel(const ReplayedTerminal& t) {
    EXPECT_TRUE(t.Faults.empty()) << t.Faults.front();
    for (int r = 1; r <= kScreenRows; ++r) EXPECT_EQ(t.Row8(r), ModelRowAsUtf8(r)) << "row " << r;
    EXPECT_EQ(t.Row, CursorRow());
    EXPECT_EQ(t.Column, CursorColumn());
}

TEST(ConsoleMirror, TheTerminalShowsTheModelAndNoRawByteOfANameReachesIt) {
    MirroredConsole console;
    ClearScreen();
    WriteScreen("\xDA\xC4\xC4\xBF frame");
    WriteScreenLineEnd();
    // A crafted name: escape sequences, a bell, a line feed, a carriage
    // return, DEL and bytes that are no UTF-8.
    GotoXY(20, 6);
    WriteScreen("\x1B[2J\x1B]0;owned\x07\n\r\x7F\xFF\x80x.zip");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    GotoXY(75, 5);
    WriteScreen("wraps past the border");
    // Down to the last row and beyond it: the model scrolls.
    GotoXY(1, 24);
    WriteScreen("next to last");
    WriteScreenLineEnd();
    WriteScreen("last");
    WriteScreenLineEnd();
    WriteScreen("after the scroll");
    RestoreNormalAttribute();
    FinishConsole();

    const std::string out = console.Output();
    ReplayedTerminal t;
    t.Play(out);
    ExpectTerminalShowsTheModel(t);
    EXPECT_EQ(t.Bells, 0) << "the name's bell is a glyph";
    EXPECT_NE(t.Row8(5).find("←[2J←]0;owned•◙♪⌂\u00A0Çx.zip"), std::string::npos) << t.Row8(5);
    EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m") << "the normal attribute at the end";
    EXPECT_EQ(out.rfind("\x1b[2J"), 3u) << "one clear, at the start";
}

TEST(ConsoleMirror, LaterRepaintsSendOnlyTheChangedCells) {
    MirroredConsole console;
    ClearScreen();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    WriteScreen(std::string(80, 'a'));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::size_t before = console.Output().size();
    GotoXY(40, 1);
    WriteScreen("b");
    const std::string out = console.Output();
    EXPECT_EQ(out.substr(before), "\x1b[1;40Hb\x1b[1;41H");
}

TEST(ConsoleMirror, AScreenNeverWrittenLeavesTheTerminalAlone) {
    MirroredConsole console;
    GotoXY(10, 10);
    FinishConsole();
    EXPECT_EQ(console.Output(), "\x1b[0m");
}

TEST(ConsoleMirror, AHundredThousandUpdatesAreBatched) {
    MirroredConsole console;
    ClearScreen();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) {
        GotoXY(20, 10);
        WriteScreen(std::to_string(i));
        GotoXY(56, 10);
        WriteScreen(std::to_string(2 * i));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    FinishConsole();
    const std::string out = console.Output();
    // A repaint of the two figures is well under 100 bytes; one per update
    // would be megabytes.
    EXPECT_LE(out.size(), static_cast<std::size_t>(ms / 40 + 3) * 100) << ms << " ms";
    ReplayedTerminal t;
    t.Play(out);
    ExpectTerminalShowsTheModel(t);
    EXPECT_NE(t.Row8(10).find("99999"), std::string::npos);
}

TEST(ConsoleMirror, AStreamOfFieldUpdatesReachesTheTerminal) {
    MirroredConsole console;
    ClearScreen();
    static const ScreenField name = OpenScreenField(20, 7, 33);
    static const ScreenField packed = OpenScreenField(20, 10, 18);
    static const ScreenField original = OpenScreenField(56, 10, 19);
    for (int i = 0; i < 100000; ++i) {
        WriteScreenField(name, i % 2 == 0 ? "README.TXT" : "A.B");
        WriteScreenNumberField(packed, i);
        WriteScreenNumberField(original, 2 * i);
    }
    FinishConsole();
    ReplayedTerminal t;
    t.Play(console.Output());
    ExpectTerminalShowsTheModel(t);
    EXPECT_EQ(t.Row8(10).substr(19, 5), "99999");
    EXPECT_EQ(t.Row8(7).substr(19, 10), "A.B       ");
}

// A field's first write may find a repaint due: the repaint that it brings
// shows the new value, in the model and on the terminal.
TEST(ConsoleMirror, AFieldWrittenWhenARepaintIsDueIsShown) {
    MirroredConsole console;
    ClearScreen();
    static const ScreenField file = OpenScreenField(20, 6, 55);
    for (const char* name : {"FIRST.ZIP", "SECOND.ZIP"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        WriteScreenField(file, name);
        std::string cells = name;
        cells.resize(11, ' ');
        ReplayedTerminal t;
        t.Play(console.Output());
        EXPECT_EQ(t.Row8(6).substr(19, 11), cells);
        EXPECT_EQ(ScreenRow(6).substr(19, 11), cells);
    }
}

// Fast field writes only record their values; the repaint timer still shows
// a long stream of them as it goes, a few dozen times a second.
TEST(ConsoleMirror, AStreamOfFastWritesIsPaintedAsItGoes) {
    MirroredConsole console;
    ClearScreen();
    static const ScreenField packed = OpenScreenField(20, 10, 18);
    WriteScreenNumberField(packed, 100000);
    const auto Paints = [&] {
        const std::string out = console.Output();
        std::size_t n = 0;
        for (std::size_t at = out.find("\x1b[10;20H"); at != std::string::npos; at = out.find("\x1b[10;20H", at + 1))
            ++n;
        return n;
    };
    // The writes go on until a few repaints have reached the terminal; a
    // loaded machine may give the stream few of the intervals, so the count
    // is held against the time it took, not against a time assumed.
    constexpr std::size_t kPaints = 5;
    const auto start = std::chrono::steady_clock::now();
    auto looked = start;
    std::size_t seen = 0;
    std::int64_t value = 100000;
    for (auto now = start; seen < kPaints && now - start < std::chrono::seconds(30);
         now = std::chrono::steady_clock::now()) {
        WriteScreenNumberField(packed, ++value > 999999 ? value = 100000 : value);
        if (now - looked >= std::chrono::milliseconds(5)) {
            seen = Paints();
            looked = now;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t paints = Paints();
    EXPECT_GE(paints, kPaints) << "the stream was painted only at its finish";
    // At most one repaint an interval, and the first, due at once.
    const auto intervals = static_cast<std::size_t>(elapsed / std::chrono::milliseconds(40));
    EXPECT_LE(paints, intervals + 2) << "in " << std::chrono::duration<double>(elapsed).count() << " s";
    FinishConsole();
    ReplayedTerminal t;
    t.Play(console.Output());
    ExpectTerminalShowsTheModel(t);
}

// A resized terminal keeps fragments of what it showed wherever its resize
// put them, and one the run was stopped on holds what the shell wrote
// meanwhile; the repaint after the window-size or the continue signal must
// cover them all.
TEST(ConsoleMirror, AResizeOrAResumeRepaintsTheWholeModel) {
    for (const int signal : {SIGWINCH, SIGCONT}) {
        MirroredConsole console;
        ClearScreen();
        for (int r = 1; r <= 11; ++r) {
            GotoXY(1, r);
            WriteScreen("\xB3 row " + std::to_string(r) + std::string(60, '.') + "\xB3");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        static const ScreenField file = OpenScreenField(20, 6, 55);
        WriteScreenField(file, "FIRST.ZIP");
        const std::size_t before = console.Output().size();
        raise(signal);
        WriteScreenField(file, "NEXT.ZIP");
        FinishConsole();
        const std::string out = console.Output();

        ReplayedTerminal t;
        t.Play(out.substr(0, before));
        for (auto& row : t.Cells)
            for (auto& cell : row) cell = "#";
        t.Play(out.substr(before));
        SCOPED_TRACE(signal == SIGWINCH ? "resize" : "resume");
        ExpectTerminalShowsTheModel(t);
    }
}

TEST(ConsoleBeep, BellAndHoldOnATerminalNothingOtherwise) {
    {
        MirroredConsole console;
        ClearScreen();
        WriteScreen("BROKEN.ZIP");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        GotoXY(1, 2);
        WriteScreen("LOCKED.ZIP");  // inside the batching interval: not shown yet
        const auto start = std::chrono::steady_clock::now();
        Beep(220, 200);
        const auto held = std::chrono::steady_clock::now() - start;
        EXPECT_GE(held, std::chrono::milliseconds(200));
        const std::string out = console.Output();
        ASSERT_EQ(out.back(), '\a');
        ReplayedTerminal t;
        t.Play(out);
        EXPECT_EQ(t.Bells, 1);
        EXPECT_EQ(t.Row8(2).substr(0, 10), "LOCKED.ZIP") << "the screen is current before the bell";
    }
    {
        // Without a terminal the beep holds nothing: a long one, so that a
        // loaded machine's delays stay far below what a hold would take.
        ResetConsoleForTests();
        const auto start = std::chrono::steady_clock::now();
        Beep(220, 10000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

}  // namespace
