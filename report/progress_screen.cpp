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

// Each field is a run of cells between the frame's borders and the labels
// of its row; a write fills it whole, so a shorter value leaves nothing of a
// longer one and a longer one is clipped (its end kept) rather than running
// over the border. The console keeps the latest values and puts them on the
// screen when it is next shown or read, so a counted entry costs no
// formatting.
constexpr int kValueColumn = 20;
constexpr int kNameWidth = kInnerWidth + 2 - kValueColumn;  // up to the right border
const ScreenField gPathFile = OpenScreenField(kValueColumn, 4, kNameWidth);
const ScreenField gReportFile = OpenScreenField(kValueColumn, 8, kNameWidth);
const ScreenField gProcessingPath = OpenScreenField(kValueColumn, 5, kNameWidth);
const ScreenField gProcessingFile = OpenScreenField(kValueColumn, 6, kNameWidth);
// Row 7: FILE CONTENT up to the blank before "TYPE:" (column 54), the type
// from column 60 to the border.
const ScreenField gEntryName = OpenScreenField(kValueColumn, 7, 33);
const ScreenField gEntryKind = OpenScreenField(60, 7, 15);
// Row 10: the compressed total up to the blank before "ACTUAL DOS SIZE:"
// (column 39), the uncompressed one from column 56 to the border.
const ScreenField gPacked = OpenScreenField(kValueColumn, 10, 18);
const ScreenField gOriginal = OpenScreenField(56, 10, 19);

// The last counted entry, while it waits to be shown: its kind and the bytes
// its name part is cut from, with the rule that cuts it. Of a stream of
// counted entries only the last one shown before anything else is written
// counts on the screen: each write of the type, the name and the totals
// fills their fields whole.
struct WaitingEntry {
    bool Waiting = false;
    EntryKind Kind = 0;
    KeptEntryName Name;
};

WaitingEntry gEntry;

constexpr std::uint64_t kNoTotal = 0;
const std::uint64_t* gPackedTotal = &kNoTotal;
const std::uint64_t* gOriginalTotal = &kNoTotal;

// Another field is about to be written: the entry waiting goes first.
void BeforeOtherField() { ShowCountedEntry(); }

}  // namespace

void DrawProgressFrame() {
    gEntry = WaitingEntry{};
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

void ShowPathFile(std::string_view name) {
    BeforeOtherField();
    WriteScreenField(gPathFile, name);
}
void ShowReportFile(std::string_view name) {
    BeforeOtherField();
    WriteScreenField(gReportFile, name);
}
void ShowDirectory(const DirectorySummary& directory) {
    BeforeOtherField();
    // A new directory shows no file nor entry of the one before. The path
    // comes last, so the cursor stands after it.
    WriteScreenField(gProcessingFile, "");
    WriteScreenField(gEntryName, "");
    WriteScreenField(gEntryKind, "");
    WriteScreenField(gProcessingPath, directory.Path.View());
}
void ShowProcessingFile(std::string_view name) {
    BeforeOtherField();
    WriteScreenField(gProcessingFile, name);
}
void ShowEntryKind(std::uint8_t kind) { WriteScreenNumberField(gEntryKind, kind); }
void ShowEntryName(std::string_view name) { WriteScreenField(gEntryName, name); }

void ShowTotals(std::uint64_t packed, std::uint64_t original) {
    WriteScreenNumberField(gPacked, packed);
    WriteScreenNumberField(gOriginal, original);
}

void WatchTotals(const std::uint64_t* packed, const std::uint64_t* original) {
    gPackedTotal = packed;
    gOriginalTotal = original;
}

void NoteCountedEntry(EntryKind kind, const EntryName& name) {
    KeepEntryName(gEntry.Name, name);
    gEntry.Kind = kind;
    gEntry.Waiting = true;
    if (ScreenPaintDue()) ShowCountedEntry();
}

[[gnu::noinline]] void ShowCountedEntry() {
    if (!gEntry.Waiting) return;
    gEntry.Waiting = false;
    ShowEntryKind(gEntry.Kind);
    ShowEntryName(NamePartOf(KeptName(gEntry.Name)));
    ShowTotals(*gPackedTotal, *gOriginalTotal);
}

void EndProgressScreen() {
    BeforeOtherField();
    RestoreNormalAttribute();
    WriteScreenLineEnd();
    WriteScreenLineEnd();
}
