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

// Each field's value is followed by blanks that erase up to that much of a
// longer value shown before; they are written wherever they fall, over the
// border too. The console keeps the latest values and puts them on the screen
// when it is next shown or read, so a counted entry costs no formatting.
const ScreenField gPathFile = OpenScreenField(20, 4, 0);
const ScreenField gReportFile = OpenScreenField(20, 8, 0);
const ScreenField gProcessingPath = OpenScreenField(20, 5, 16);
const ScreenField gProcessingFile = OpenScreenField(20, 6, 8);
const ScreenField gEntryKind = OpenScreenField(60, 7, 5);
const ScreenField gEntryName = OpenScreenField(20, 7, 13);
// The totals only grow: no blanks.
const ScreenField gPacked = OpenScreenField(20, 10, 0);
const ScreenField gOriginal = OpenScreenField(56, 10, 0);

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

void ShowPathFile(std::string_view name) { WriteScreenField(gPathFile, name); }
void ShowReportFile(std::string_view name) { WriteScreenField(gReportFile, name); }
void ShowDirectory(const DirectorySummary& directory) {
    WriteScreenField(gProcessingPath, directory.Path.View());
}
void ShowProcessingFile(std::string_view name) { WriteScreenField(gProcessingFile, name); }
void ShowEntryKind(std::uint8_t kind) { WriteScreenNumberField(gEntryKind, kind); }
void ShowEntryName(std::string_view name) { WriteScreenField(gEntryName, name); }

void ShowTotals(std::int64_t packed, std::int64_t original) {
    WriteScreenNumberField(gPacked, packed);
    WriteScreenNumberField(gOriginal, original);
}

void EndProgressScreen() {
    RestoreNormalAttribute();
    WriteScreenLineEnd();
    WriteScreenLineEnd();
}
