#include "report/progress_screen.h"

#include <string>

#include "platform/console.h"

namespace {

// Box-drawing bytes of code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';
constexpr char kTeeLeft = '\xC3';
constexpr char kTeeRight = '\xB4';

constexpr int kInnerWidth = 73;
constexpr std::string_view kTitle = "Talvorn Report v:0.90";
constexpr std::string_view kNotice = "Archive collection survey";

std::string Rule(char left, char right) {
    std::string s(1, left);
    s.append(kInnerWidth, kHorizontal);
    s.push_back(right);
    return s;
}

// A framed row from the text between the borders, blank-filled to 73.
std::string Framed(std::string_view inner) {
    std::string s(1, kVertical);
    s.append(inner);
    s.resize(1 + kInnerWidth, ' ');
    s.push_back(kVertical);
    return s;
}

// The value, then blanks that erase up to that much of a longer value shown
// before; they are written wherever they fall, over the border too. The
// console keeps the latest values and puts them on the screen when it is
// next shown or read, so a counted entry costs no formatting.
void Field(int column, int row, std::string_view value, int trailingBlanks) {
    WriteScreenField(column, row, value, trailingBlanks);
}

// Plain decimal, no grouping: the screen's figures.
void NumberField(int column, int row, std::int64_t value, int trailingBlanks) {
    WriteScreenNumberField(column, row, value, trailingBlanks);
}

}  // namespace

void DrawProgressFrame() {
    ClearScreen();
    GotoXY(1, 1);
    // The title's last character stands in column 73.
    std::string titleRow = " ";
    titleRow.append(kNotice);
    titleRow.resize(72 - kTitle.size(), ' ');
    titleRow.append(kTitle);
    const std::string lines[] = {
        Rule(kTopLeft, kTopRight),
        Framed(titleRow),
        Rule(kTeeLeft, kTeeRight),
        Framed("       PATH FILE:"),
        Framed(" PROCESSING PATH:"),
        Framed(" PROCESSING FILE:"),
        Framed("    FILE CONTENT:                                   TYPE:"),
        Framed("     REPORT FILE:"),
        Rule(kTeeLeft, kTeeRight),
        Framed("COMPRESSION SIZE:                    ACTUAL DOS SIZE:"),
        Rule(kBottomLeft, kBottomRight),
    };
    for (const std::string& line : lines) {
        WriteScreen(line);
        WriteScreenLineEnd();
    }
}

void ShowPathFile(std::string_view name) { Field(20, 4, name, 0); }
void ShowReportFile(std::string_view name) { Field(20, 8, name, 0); }
void ShowProcessingPath(std::string_view path) { Field(20, 5, path, 16); }
void ShowProcessingFile(std::string_view name) { Field(20, 6, name, 8); }
void ShowEntryKind(std::uint8_t kind) { NumberField(60, 7, kind, 5); }
void ShowEntryName(std::string_view name) { Field(20, 7, name, 13); }

void ShowTotals(std::int64_t packed, std::int64_t original) {
    NumberField(20, 10, packed, 0);
    NumberField(56, 10, original, 0);
}

void EndProgressScreen() {
    RestoreNormalAttribute();
    WriteScreenLineEnd();
    WriteScreenLineEnd();
}
