// The console: an 80-column text screen of CP437 bytes with a cursor.
//
// The screen model is the truth, and tests read it. When standard output is
// a terminal the model is mirrored onto it: changed cells as UTF-8 glyphs,
// batched into a few dozen repaints a second at most, the last one at the
// finish. When it is not, the final screen is written once as UTF-8 text
// when the console finishes.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Brings the console up; mirrors onto standard output when it is a terminal.
void StartConsole();
// Finishes the console: the last repaint and the cursor on a terminal, or the
// text dump of the final screen otherwise. Safe to call more than once.
void FinishConsole();

void ClearScreen();
// Moves the cursor to a column and row counted from 1.
void GotoXY(int column, int row);
// Writes bytes at the cursor; every byte is a glyph. Text past column 80 goes
// on at column 1 of the next row; past the last row the screen scrolls.
void WriteScreen(std::string_view text);
// A place on the screen that values are written to again and again: a field
// of a progress display, a run of cells in one row. Every write fills the
// whole field: a value that fits is followed by blanks to the field's width,
// a longer one keeps its last characters after the clip mark in the field's
// first cell, so nothing outside the field is ever written over. The console
// keeps the field's record, with the latest value while it waits to reach
// the model; the caller holds the handle. A field keeps its place and lives
// as long as the program.
struct ScreenFieldRecord;
struct ScreenField {
    ScreenFieldRecord* Record = nullptr;
};

// The clip mark: CP437 AEh, shown as a left-pointing double angle quote.
constexpr char kScreenClipMark = '\xAE';

// A field of so many cells from a column and row counted from 1, cut at the
// row's end; a place off the screen holds no cell and shows nothing.
ScreenField OpenScreenField(int column, int row, int width);
// Writes the value into the field, as GotoXY to its place and WriteScreen of
// its width of cells would write them, cursor included. The console keeps
// the latest value of each field and puts it into the model only when the
// model is next shown, read or written otherwise, so a stream of updates
// between two repaints costs a store each.
void WriteScreenField(ScreenField field, std::string_view value);
// The same with a number in plain decimal, formatted only when it reaches the
// model.
void WriteScreenNumberField(ScreenField field, std::uint64_t value);
// True when the terminal is due a repaint: a caller that holds back the
// values of its fields writes them now, and the write paints them. Never
// true off a terminal, where the screen shows only at the finish.
bool ScreenPaintDue();
// Goes to column 1 of the next row.
void WriteScreenLineEnd();
// Restores the text attribute in effect when the program started.
void RestoreNormalAttribute();
// Sounds a tone for the given time, then silence.
void Beep(int frequencyHz, int milliseconds);
// After a signal that ends the run: on a terminal, the normal attribute and
// the cursor at column 1 below the last row written. Safe in a signal handler.
void LeaveTerminalBelowScreen();
// True when the screen is mirrored onto a terminal.
bool ConsoleIsTerminal();

// The screen model, for tests, for the text dump, and for a caller that must
// know what lies where its writes would reach.
std::string_view ScreenRow(int row);  // 80 bytes, row counted from 1
int CursorColumn();
int CursorRow();
// The highest row written since the last clear (0 when none).
int LastRowWritten();

// Test seam: a fresh, blank model with no terminal and no dump at finish.
void ResetConsoleForTests();
// Test seam: a fresh, blank model mirrored as onto a terminal, into fd (an
// 80x25 terminal when fd is none).
void MirrorConsoleForTests(int fd);
