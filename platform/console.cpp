#include "platform/console.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cp437.h"

namespace {

// Repaints of the terminal come at most this often while the run writes;
// the last state is always painted at the finish, before a beep, and before
// a fatal message ends the process.
constexpr std::int64_t kRepaintIntervalMs = 40;

// The clock is read after every change of the screen, a hundred thousand
// times in a large run: the coarse clock (a few milliseconds' resolution) is
// ample for the interval and much cheaper to read.
std::int64_t NowMs() {
#ifdef CLOCK_MONOTONIC_COARSE
    constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec ts{};
    clock_gettime(kClock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Screen {
    unsigned char Cells[kScreenRows][kScreenColumns];
    int Column = 1;
    int Row = 1;
    int LastRow = 0;
    bool Terminal = false;
    bool Started = false;
    bool Finished = false;
    bool DumpAtFinish = true;
    int OutFd = STDOUT_FILENO;
};

// What the terminal shows, as far as this program has painted it: repaints
// send only the cells that differ from it.
struct Mirror {
    unsigned char Shown[kScreenRows][kScreenColumns];
    bool ClearPending = false;  // the model was cleared; so must the terminal be
    bool ResetPending = false;  // the normal attribute is to be restored
    bool Dirty = false;         // the model changed since the last repaint
    bool Used = false;          // the model changed at all since the start
    std::int64_t LastPaintMs = 0;
    std::string Out;  // reused, so that a repaint does not allocate
};

Screen gScreen;
Mirror gMirror;

void Blank() {
    std::memset(gScreen.Cells, ' ', sizeof gScreen.Cells);
    gScreen.Column = 1;
    gScreen.Row = 1;
    gScreen.LastRow = 0;
}

// A scroll moves every row of the model, so the next repaint sends every
// row that differs again. The frame and the usage text end above row 25, so
// a run hardly ever scrolls, and a scroll costs one full repaint at most.
void ScrollUp() {
    std::memmove(gScreen.Cells[0], gScreen.Cells[1], sizeof(gScreen.Cells[0]) * (kScreenRows - 1));
    std::memset(gScreen.Cells[kScreenRows - 1], ' ', kScreenColumns);
}

void NextRow() {
    gScreen.Column = 1;
    if (gScreen.Row == kScreenRows)
        ScrollUp();
    else
        ++gScreen.Row;
}

void WriteAll(int fd, std::string_view s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing sensible to do if the screen itself is gone
        done += static_cast<std::size_t>(n);
    }
}

std::string RowAsUtf8(int row, bool trim) {
    int end = kScreenColumns;
    if (trim)
        while (end > 0 && gScreen.Cells[row - 1][end - 1] == ' ') --end;
    std::string out;
    for (int c = 0; c < end; ++c) AppendCp437AsUtf8(out, gScreen.Cells[row - 1][c]);
    return out;
}

void AppendNumber(std::string& out, int n) {
    char digits[12];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && len < 11);
    while (len > 0) out.push_back(digits[--len]);
}

void AppendCursorTo(std::string& out, int row, int column) {
    out += "\x1b[";
    AppendNumber(out, row);
    out.push_back(';');
    AppendNumber(out, column);
    out.push_back('H');
}

// The terminal's size; a smaller one shows the top left part of the screen
// with every cell in its place, rather than rows wrapped out of shape.
void TerminalSize(int& rows, int& columns) {
    rows = kScreenRows;
    columns = kScreenColumns;
    winsize ws{};
    if (ioctl(gScreen.OutFd, TIOCGWINSZ, &ws) != 0) return;
    if (ws.ws_row > 0 && ws.ws_row < kScreenRows) rows = ws.ws_row;
    if (ws.ws_col > 0 && ws.ws_col < kScreenColumns) columns = ws.ws_col;
}

// Brings the terminal up to the model: a clear if one is due, then for each
// row the span from its first to its last changed cell, every cell through
// the glyph table, so no byte of the model ever reaches the terminal as a
// control. The terminal cursor ends where the model's cursor stands.
void Repaint() {
    std::string& out = gMirror.Out;
    out.clear();
    if (gMirror.ClearPending) {
        out += "\x1b[H\x1b[2J";
        std::memset(gMirror.Shown, ' ', sizeof gMirror.Shown);
        gMirror.ClearPending = false;
    }
    int rows = 0;
    int columns = 0;
    TerminalSize(rows, columns);
    for (int r = 0; r < rows; ++r) {
        const unsigned char* model = gScreen.Cells[r];
        unsigned char* shown = gMirror.Shown[r];
        int first = 0;
        while (first < columns && model[first] == shown[first]) ++first;
        if (first == columns) continue;
        int last = columns - 1;
        while (model[last] == shown[last]) --last;
        AppendCursorTo(out, r + 1, first + 1);
        for (int c = first; c <= last; ++c) AppendCp437AsUtf8(out, model[c]);
        std::memcpy(shown + first, model + first, static_cast<std::size_t>(last - first + 1));
    }
    AppendCursorTo(out, gScreen.Row < rows ? gScreen.Row : rows,
                   gScreen.Column < columns ? gScreen.Column : columns);
    if (gMirror.ResetPending) {
        out += "\x1b[0m";
        gMirror.ResetPending = false;
    }
    WriteAll(gScreen.OutFd, out);
    gMirror.Dirty = false;
    gMirror.Used = false;
    gMirror.LastPaintMs = NowMs();
}

// Called after every change of the model: a change after a quiet spell is
// shown at once, and a stream of changes is shown a few dozen times a second.
void Changed() {
    if (!gScreen.Terminal) return;
    gMirror.Dirty = true;
    gMirror.Used = true;
    if (NowMs() - gMirror.LastPaintMs >= kRepaintIntervalMs) Repaint();
}

void StartMirror() {
    std::memset(gMirror.Shown, ' ', sizeof gMirror.Shown);
    gMirror.ClearPending = false;
    gMirror.ResetPending = false;
    gMirror.Dirty = false;
    gMirror.Used = false;
    gMirror.LastPaintMs = NowMs() - kRepaintIntervalMs;  // the first change shows at once
}

}  // namespace

void StartConsole() {
    Blank();
    gScreen.OutFd = STDOUT_FILENO;
    gScreen.Terminal = isatty(STDOUT_FILENO) == 1;
    gScreen.Started = true;
    gScreen.Finished = false;
    gScreen.DumpAtFinish = true;
    StartMirror();
}

void FinishConsole() {
    if (!gScreen.Started || gScreen.Finished) return;
    gScreen.Finished = true;
    if (gScreen.Terminal) {
        // A screen never written leaves the terminal and its cursor alone.
        if (!gMirror.Used) {
            WriteAll(gScreen.OutFd, "\x1b[0m");
            return;
        }
        gMirror.ResetPending = true;
        Repaint();
        return;
    }
    if (!gScreen.DumpAtFinish) return;
    std::string out;
    for (int r = 1; r <= gScreen.LastRow; ++r) {
        out += RowAsUtf8(r, true);
        out += '\n';
    }
    WriteAll(gScreen.OutFd, out);
}

void ClearScreen() {
    Blank();
    gMirror.ClearPending = true;
    Changed();
}

void GotoXY(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    gScreen.Column = column;
    gScreen.Row = row;
}

void WriteScreen(std::string_view text) {
    if (text.empty()) return;
    for (char ch : text) {
        gScreen.Cells[gScreen.Row - 1][gScreen.Column - 1] = static_cast<unsigned char>(ch);
        if (gScreen.Row > gScreen.LastRow) gScreen.LastRow = gScreen.Row;
        if (gScreen.Column == kScreenColumns)
            NextRow();
        else
            ++gScreen.Column;
    }
    Changed();
}

void WriteScreenLineEnd() {
    NextRow();
    Changed();
}

// The program never changes the attribute; on a terminal the reset also
// undoes whatever a previous program left set.
void RestoreNormalAttribute() {
    if (!gScreen.Terminal) return;
    gMirror.ResetPending = true;
    Changed();
}

void Beep(int /*frequencyHz*/, int milliseconds) {
    if (!gScreen.Terminal) return;  // nothing to hear, nothing to wait for
    // The screen first, so that it names the archive that could not be opened.
    if (gMirror.Dirty) Repaint();
    WriteAll(gScreen.OutFd, "\a");
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool ConsoleIsTerminal() { return gScreen.Terminal; }

std::string_view ScreenRow(int row) {
    return {reinterpret_cast<const char*>(gScreen.Cells[row - 1]), kScreenColumns};
}
int CursorColumn() { return gScreen.Column; }
int CursorRow() { return gScreen.Row; }
int LastRowWritten() { return gScreen.LastRow; }

void ResetConsoleForTests() {
    Blank();
    gScreen.OutFd = STDOUT_FILENO;
    gScreen.Terminal = false;
    gScreen.Started = true;
    gScreen.Finished = false;
    gScreen.DumpAtFinish = false;
    StartMirror();
}

void MirrorConsoleForTests(int fd) {
    ResetConsoleForTests();
    gScreen.OutFd = fd;
    gScreen.Terminal = true;
}
