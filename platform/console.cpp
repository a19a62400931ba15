#include "platform/console.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cp437.h"

namespace {

struct Screen {
    unsigned char Cells[kScreenRows][kScreenColumns];
    int Column = 1;
    int Row = 1;
    int LastRow = 0;
    bool Terminal = false;
    bool Started = false;
    bool Finished = false;
    bool DumpAtFinish = true;
};

Screen gScreen;

void Blank() {
    std::memset(gScreen.Cells, ' ', sizeof gScreen.Cells);
    gScreen.Column = 1;
    gScreen.Row = 1;
    gScreen.LastRow = 0;
}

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

void WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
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

void PaintTerminal() {
    std::string out = "\x1b[H";
    for (int r = 1; r <= kScreenRows; ++r) {
        out += "\x1b[" + std::to_string(r) + ";1H";
        out += RowAsUtf8(r, true);
        out += "\x1b[K";
    }
    out += "\x1b[" + std::to_string(gScreen.Row) + ";" + std::to_string(gScreen.Column) + "H";
    WriteAll(STDOUT_FILENO, out);
}

}  // namespace

void StartConsole() {
    Blank();
    gScreen.Terminal = isatty(STDOUT_FILENO) == 1;
    gScreen.Started = true;
    gScreen.Finished = false;
    gScreen.DumpAtFinish = true;
}

void FinishConsole() {
    if (!gScreen.Started || gScreen.Finished) return;
    gScreen.Finished = true;
    if (gScreen.Terminal) {
        PaintTerminal();
        WriteAll(STDOUT_FILENO, "\x1b[0m");
        return;
    }
    if (!gScreen.DumpAtFinish) return;
    std::string out;
    for (int r = 1; r <= gScreen.LastRow; ++r) {
        out += RowAsUtf8(r, true);
        out += '\n';
    }
    WriteAll(STDOUT_FILENO, out);
}

void ClearScreen() { Blank(); }

void GotoXY(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    gScreen.Column = column;
    gScreen.Row = row;
}

void WriteScreen(std::string_view text) {
    for (char ch : text) {
        gScreen.Cells[gScreen.Row - 1][gScreen.Column - 1] = static_cast<unsigned char>(ch);
        if (gScreen.Row > gScreen.LastRow) gScreen.LastRow = gScreen.Row;
        if (gScreen.Column == kScreenColumns)
            NextRow();
        else
            ++gScreen.Column;
    }
}

void WriteScreenLineEnd() { NextRow(); }

void RestoreNormalAttribute() {}

void Beep(int /*frequencyHz*/, int milliseconds) {
    if (!gScreen.Terminal) return;  // nothing to hear, nothing to wait for
    WriteAll(STDOUT_FILENO, "\a");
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
    gScreen.Terminal = false;
    gScreen.Started = true;
    gScreen.Finished = false;
    gScreen.DumpAtFinish = false;
}
