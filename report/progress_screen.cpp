#include "report/progress_screen.h"

#include <cstring>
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
constexpr int kNameColumn = 20;
constexpr int kNameRow = 7;
constexpr int kNameBlanks = 13;
const ScreenField gEntryName = OpenScreenField(kNameColumn, kNameRow, kNameBlanks);
// The totals only grow: no blanks.
const ScreenField gPacked = OpenScreenField(20, 10, 0);
const ScreenField gOriginal = OpenScreenField(56, 10, 0);

// The last counted entry, while it waits to be shown: its kind and the bytes
// its name part is cut from, with the rule that cuts it. Of a stream of counted entries only the last one
// shown before anything else is written counts on the screen: each write of
// the type, the name and the growing totals covers all of the one before it,
// but for the blanks that a longer name put past a shorter one's. Those
// cells are blank in the frame; while they stay so, an entry waits.
// The bytes of a stored name kept while it waits: as many as most names
// take.
constexpr std::size_t kNameBytesKept = 80;

struct WaitingEntry {
    bool Waiting = false;
    bool CellsChecked = false;  // whether the cells past a short name were looked at since the last other write
    bool MayWait = false;       // they are blank: an entry waits for a repaint
    EntryKind Kind = 0;
    std::size_t Length = 0;
    std::string_view (*NamePart)(std::string_view stored) = nullptr;
    char Name[kNameBytesKept] = {};
};

WaitingEntry gEntry;

constexpr std::int64_t kNoTotal = 0;
const std::int64_t* gPackedTotal = &kNoTotal;
const std::int64_t* gOriginalTotal = &kNoTotal;

// True when the cells that a name of 12 characters blanks past the blanks of
// an empty one hold blanks.
bool NameTailCellsBlank() {
    constexpr std::size_t kNameRoom = decltype(ArchiveEntry::Name)::Capacity();
    const std::string_view row = ScreenRow(kNameRow);
    const std::size_t from = kNameColumn - 1 + kNameBlanks;
    return row.substr(from, kNameRoom).find_first_not_of(' ') == std::string_view::npos;
}

// Once after each write of another field: whether an entry may wait.
[[gnu::noinline]] void CheckNameTailCells() {
    gEntry.MayWait = NameTailCellsBlank();
    gEntry.CellsChecked = true;
}

// A copy of the few bytes of a name, done for every file counted: whole
// words, the last one overlapping the one before, rather than a string move
// that costs more to start than a name takes.
void CopyShort(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
        return;
    }
    if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Another field is about to be written: the entry waiting goes first, and
// the cells past a short name may hold something after it.
void BeforeOtherField() {
    ShowCountedEntry();
    gEntry.CellsChecked = false;
}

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
    WriteScreenField(gProcessingPath, directory.Path.View());
}
void ShowProcessingFile(std::string_view name) {
    BeforeOtherField();
    WriteScreenField(gProcessingFile, name);
}
void ShowEntryKind(std::uint8_t kind) { WriteScreenNumberField(gEntryKind, kind); }
void ShowEntryName(std::string_view name) { WriteScreenField(gEntryName, name); }

void ShowTotals(std::int64_t packed, std::int64_t original) {
    WriteScreenNumberField(gPacked, packed);
    WriteScreenNumberField(gOriginal, original);
}

void WatchTotals(const std::int64_t* packed, const std::int64_t* original) {
    gPackedTotal = packed;
    gOriginalTotal = original;
}

void NoteCountedEntry(EntryKind kind, const EntryName& name) {
    if (!gEntry.CellsChecked) CheckNameTailCells();
    // A name longer than the bytes kept is cut now: its name part may begin
    // before the last of them.
    EntryName kept = name;
    if (kept.NamePart != nullptr && kept.Bytes.size() > sizeof gEntry.Name) kept = {NamePartOf(name), nullptr};
    gEntry.Length = kept.Bytes.size() < sizeof gEntry.Name ? kept.Bytes.size() : sizeof gEntry.Name;
    CopyShort(gEntry.Name, kept.Bytes.data(), gEntry.Length);
    gEntry.NamePart = kept.NamePart;
    gEntry.Kind = kind;
    gEntry.Waiting = true;
    if (!gEntry.MayWait || ScreenPaintDue()) ShowCountedEntry();
}

[[gnu::noinline]] void ShowCountedEntry() {
    if (!gEntry.Waiting) return;
    gEntry.Waiting = false;
    ShowEntryKind(gEntry.Kind);
    ShowEntryName(NamePartOf({std::string_view(gEntry.Name, gEntry.Length), gEntry.NamePart}));
    ShowTotals(*gPackedTotal, *gOriginalTotal);
}

void EndProgressScreen() {
    BeforeOtherField();
    RestoreNormalAttribute();
    WriteScreenLineEnd();
    WriteScreenLineEnd();
}
