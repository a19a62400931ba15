#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/interrupted.h"

// A field as the console keeps it: its place, fixed when it is opened, and
// the latest value while it waits to reach the model.
struct ScreenFieldRecord {
    int Column = 1;
    int Row = 1;
    int Blanks = 0;
    int Start = 0;  // the first cell of its values
    std::uint64_t PendingIn = 0;  // the console's round of waiting fields it belongs to
    bool IsNumber = false;
    std::int64_t Number = 0;
    std::size_t TextLength = 0;
    int Cells = 0;     // value and blanks of the waiting value
    int ClaimEnd = 0;  // end of the cells it may write while it waits
    // The cursor the waiting value left: a value written again within the
    // claim is a store and no more.
    int CursorColumnAfter = 1;
    int CursorRowAfter = 1;
    // The numbers written in as many characters as the waiting number.
    std::int64_t SameLengthLow = 1;
    std::int64_t SameLengthHigh = 0;
    char Text[255] = {};
};

namespace {

// Repaints of the terminal come at most this often while the run writes;
// the last state is always painted at the finish, before a beep, and before
// a fatal message ends the process.
constexpr std::int64_t kRepaintIntervalMs = 40;

// The clock, for a host that gives the program no timer.
std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
    bool Painted = false;       // the terminal shows something of the model
    std::int64_t LastPaintMs = 0;
    std::string Out;  // reused, so that a repaint does not allocate
};

Screen gScreen;
Mirror gMirror;

// Set by the window-size signal and nothing else: a resized terminal may have
// moved, wrapped or dropped what it showed, so the next repaint clears it and
// sends the whole model again.
volatile std::sig_atomic_t gWindowChanged = 0;

void OnWindowChange(int) { gWindowChanged = 1; }

void WatchWindowSize() {
    struct sigaction sa {};
    sa.sa_handler = OnWindowChange;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // reads and writes of the run go on undisturbed
    sigaction(SIGWINCH, &sa, nullptr);
}

// Set when a repaint is due: at the start, and by a one-shot timer armed at
// each repaint for the interval. A change of the model only looks at it, so
// a stream of field writes reads no clock and counts nothing. The timer's
// signal sets the flag and nothing else; a host that gives no timer has the
// slow writes look at the clock instead.
volatile std::sig_atomic_t gPaintDue = 1;
timer_t gPaintTimer{};
bool gHavePaintTimer = false;

void OnPaintTimer(int) { gPaintDue = 1; }

void MakePaintTimer() {
    if (gHavePaintTimer) return;
    struct sigaction sa {};
    sa.sa_handler = OnPaintTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGRTMIN, &sa, nullptr) != 0) return;
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN;
    gHavePaintTimer = timer_create(CLOCK_MONOTONIC, &ev, &gPaintTimer) == 0;
}

// Ms 0 stops the timer.
void ArmPaintTimer(std::int64_t ms) {
    if (!gHavePaintTimer) return;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(ms % 1000 * 1000000);
    timer_settime(gPaintTimer, 0, &when, nullptr);
}

constexpr int kCells = kScreenRows * kScreenColumns;

// The fields whose latest values are not yet in the model. Their cells are
// kept apart (no two claims overlap), so they may be put in any order; a
// value shorter than the one waiting puts that one first, so that its tail
// stays as it would.
constexpr int kMaxPending = 16;
ScreenFieldRecord* gPending[kMaxPending];
int gPendingCount = 0;
// A field waits when its round is this one; every put or drop of all waiting
// fields starts a new round, without touching the field records.
std::uint64_t gRound = 1;

bool IsPending(const ScreenFieldRecord& f) { return f.PendingIn == gRound; }

// Digits of a number, and its sign: from the number's bit width, without
// the divisions of a formatting.
int DecimalLength(std::int64_t v) {
    static constexpr std::uint64_t kPowers[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
        10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
        10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
        100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};
    const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // log10(2) is about 1233 / 4096: a first guess, one too small at most.
    const int guess = static_cast<int>((std::bit_width(m | 1) * 1233) >> 12);
    const int digits = guess + ((m | 1) >= kPowers[guess] ? 1 : 0);
    return digits + (v < 0 ? 1 : 0);
}

// The non-negative numbers of as many digits as v (none for a negative v:
// low above high).
void SameLengthRange(std::int64_t v, std::int64_t& low, std::int64_t& high) {
    low = 1;
    high = 0;
    if (v < 0) return;
    std::int64_t power = 1;  // 10 to the digits of v, less one
    while (power <= v / 10) power *= 10;
    low = power == 1 ? 0 : power;
    high = power > INT64_MAX / 10 ? INT64_MAX : power * 10 - 1;
}

void PutField(const ScreenFieldRecord& f) {
    unsigned char* cell = &gScreen.Cells[0][0] + f.Start;
    const char* text = f.Text;
    std::size_t textLength = f.TextLength;
    char digits[24];
    if (f.IsNumber) {
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, f.Number);
        (void)ec;  // 24 characters hold any 64-bit value
        text = digits;
        textLength = static_cast<std::size_t>(end - digits);
    }
    std::memcpy(cell, text, textLength);
    std::memset(cell + textLength, ' ', static_cast<std::size_t>(f.Cells) - textLength);
}

void DropPendingFields() {
    gPendingCount = 0;
    ++gRound;
}

// Brings every waiting field into the model.
void PutPendingFields() {
    for (int k = 0; k < gPendingCount; ++k) PutField(*gPending[k]);
    DropPendingFields();
}

void Blank() {
    DropPendingFields();
    std::memset(gScreen.Cells, ' ', sizeof gScreen.Cells);
    gScreen.Column = 1;
    gScreen.Row = 1;
    gScreen.LastRow = 0;
}

// A scroll moves every row of the model, so the next repaint sends every
// row that differs again. The frame and the usage text end above row 25, so
// a run hardly ever scrolls, and a scroll costs one full repaint at most.
void ScrollUp() {
    PutPendingFields();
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
    int interrupted = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR && ++interrupted <= kInterruptedRetries) continue;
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
    PutPendingFields();
    std::string& out = gMirror.Out;
    out.clear();
    if (gWindowChanged != 0) {
        gWindowChanged = 0;
        gMirror.ClearPending = true;
    }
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
    gMirror.Painted = true;
    gPaintDue = 0;
    if (gHavePaintTimer)
        ArmPaintTimer(kRepaintIntervalMs);
    else
        gMirror.LastPaintMs = NowMs();
}

// Called after every change of the model: a change after a quiet spell is
// shown at once, and a stream of changes is shown a few dozen times a second.
inline void Changed() {
    if (!gScreen.Terminal) return;
    gMirror.Dirty = true;
    gMirror.Used = true;
    if (gPaintDue != 0) Repaint();
}

// A change that is no field's fast write: without a timer it looks at the
// clock.
void ChangedSlowly() {
    if (gScreen.Terminal && !gHavePaintTimer && NowMs() - gMirror.LastPaintMs >= kRepaintIntervalMs) gPaintDue = 1;
    Changed();
}

void StartMirror() {
    std::memset(gMirror.Shown, ' ', sizeof gMirror.Shown);
    gMirror.ClearPending = false;
    gMirror.ResetPending = false;
    gMirror.Dirty = false;
    gMirror.Used = false;
    gMirror.Painted = false;
    gMirror.LastPaintMs = 0;
    gPaintDue = 1;  // the first change shows at once
    ArmPaintTimer(0);
}

}  // namespace

void StartConsole() {
    Blank();
    gScreen.OutFd = STDOUT_FILENO;
    gScreen.Terminal = isatty(STDOUT_FILENO) == 1;
    if (gScreen.Terminal) {
        WatchWindowSize();
        MakePaintTimer();
    }
    gScreen.Started = true;
    gScreen.Finished = false;
    gScreen.DumpAtFinish = true;
    StartMirror();
}

void FinishConsole() {
    if (!gScreen.Started || gScreen.Finished) return;
    gScreen.Finished = true;
    ArmPaintTimer(0);
    if (gScreen.Terminal) {
        // A screen never written leaves the terminal and its cursor alone; a
        // painted one is painted again after a change of the window's size.
        if (!gMirror.Used && !(gMirror.Painted && gWindowChanged != 0)) {
            WriteAll(gScreen.OutFd, "\x1b[0m");
            return;
        }
        gMirror.ResetPending = true;
        Repaint();
        return;
    }
    if (!gScreen.DumpAtFinish) return;
    PutPendingFields();
    std::string out;
    for (int r = 1; r <= gScreen.LastRow; ++r) {
        out += RowAsUtf8(r, true);
        out += '\n';
    }
    WriteAll(gScreen.OutFd, out);
}

void LeaveTerminalBelowScreen() {
    if (!gScreen.Terminal || !gScreen.Started || gScreen.Finished) return;
    // ESC ends any sequence a repaint was cut off in; the terminal holds the
    // row within its height. No allocation: this runs in a signal handler.
    char out[32] = "\x1b[0m\x1b[";
    std::size_t n = std::strlen(out);
    const int row = gScreen.LastRow < 1 ? 1 : gScreen.LastRow;
    if (row >= 10) out[n++] = static_cast<char>('0' + row / 10);
    out[n++] = static_cast<char>('0' + row % 10);
    std::memcpy(out + n, ";1H\r\n", 6);
    n += 6;
    (void)!write(gScreen.OutFd, out, n);
}

void ClearScreen() {
    Blank();
    gMirror.ClearPending = true;
    ChangedSlowly();
}

void GotoXY(int column, int row) {
    if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
    gScreen.Column = column;
    gScreen.Row = row;
}

void WriteScreen(std::string_view text) {
    if (text.empty()) return;
    // Fields written before lie under this text or beside it: theirs first.
    PutPendingFields();
    // Text that ends before the last column is one copy into its row: the
    // run's field updates, several for every file counted.
    const std::size_t room = static_cast<std::size_t>(kScreenColumns - gScreen.Column);
    if (text.size() <= room) {
        std::memcpy(&gScreen.Cells[gScreen.Row - 1][gScreen.Column - 1], text.data(), text.size());
        gScreen.Column += static_cast<int>(text.size());
        if (gScreen.Row > gScreen.LastRow) gScreen.LastRow = gScreen.Row;
        ChangedSlowly();
        return;
    }
    for (char ch : text) {
        gScreen.Cells[gScreen.Row - 1][gScreen.Column - 1] = static_cast<unsigned char>(ch);
        if (gScreen.Row > gScreen.LastRow) gScreen.LastRow = gScreen.Row;
        if (gScreen.Column == kScreenColumns)
            NextRow();
        else
            ++gScreen.Column;
    }
    ChangedSlowly();
}

namespace {

// True when cells [from, to) meet the claim of a waiting field other than f.
bool MeetsAnotherClaim(const ScreenFieldRecord& f, int from, int to) {
    for (int k = 0; k < gPendingCount; ++k) {
        const ScreenFieldRecord& g = *gPending[k];
        if (&g != &f && g.Start < to && from < g.ClaimEnd) return true;
    }
    return false;
}

// Makes f wait with a value of cells [f.Start, end). In a stream of updates
// of the same fields this is a compare or two: claims are tested only when a
// field starts to wait or reaches past what it claimed.
void LetFieldWait(ScreenFieldRecord& f, int end) {
    if (IsPending(f)) {
        if (end - f.Start < f.Cells) PutField(f);
        if (end <= f.ClaimEnd) {
            f.Cells = end - f.Start;
            return;
        }
        if (!MeetsAnotherClaim(f, f.ClaimEnd, end)) {
            f.ClaimEnd = end;
            f.Cells = end - f.Start;
            return;
        }
        PutPendingFields();
    } else if (gPendingCount == kMaxPending || MeetsAnotherClaim(f, f.Start, end)) {
        PutPendingFields();
    }
    gPending[gPendingCount++] = &f;
    f.PendingIn = gRound;
    f.ClaimEnd = end;
    f.Cells = end - f.Start;
}

// The cells of a value, or false when it must be written at once: a place
// off the screen (the write then starts at the cursor), a value longer than a
// field record holds, or cells that reach the last one, after which the
// screen scrolls.
bool FieldSpan(const ScreenFieldRecord& f, std::size_t valueLength, int& length) {
    if (f.Column < 1 || f.Column > kScreenColumns || f.Row < 1 || f.Row > kScreenRows) return false;
    if (valueLength > sizeof f.Text || f.Blanks < 0 || f.Blanks > kScreenColumns) return false;
    length = static_cast<int>(valueLength) + f.Blanks;
    return f.Start + length < kCells;
}

// The cursor and the last row written, as the write of the field leaves them.
void FieldWritten(int start, int length) {
    if (length > 0) {
        const int lastRow = (start + length - 1) / kScreenColumns + 1;
        if (lastRow > gScreen.LastRow) gScreen.LastRow = lastRow;
    }
    const int end = start + length;
    gScreen.Row = end / kScreenColumns + 1;
    gScreen.Column = end % kScreenColumns + 1;
    if (length > 0) ChangedSlowly();
}

void WriteFieldAtOnce(const ScreenFieldRecord& f, std::string_view value) {
    GotoXY(f.Column, f.Row);
    WriteScreen(value);
    char room[kScreenColumns];
    std::memset(room, ' ', sizeof room);
    int blanks = f.Blanks;
    while (blanks > 0) {
        const int n = blanks < kScreenColumns ? blanks : kScreenColumns;
        WriteScreen(std::string_view(room, static_cast<std::size_t>(n)));
        blanks -= n;
    }
}

// True when the field waits with a claim that holds cells cells: a write of
// that many changes no claim and no last row written, since the writes that
// made the claim reached as far.
bool WaitsWithin(const ScreenFieldRecord& f, int cells) {
    return IsPending(f) && cells > 0 && f.Start + cells <= f.ClaimEnd;
}

// Keeps the cursor the waiting value left, for a later write of as many
// cells.
void NoteCursorAfter(ScreenFieldRecord& f) {
    f.CursorColumnAfter = gScreen.Column;
    f.CursorRowAfter = gScreen.Row;
}

// The slow paths of the two writes below, kept out of line so that the
// stream of updates that take the fast path pays for none of their frame.
[[gnu::noinline]] void WriteTextFieldAnew(ScreenFieldRecord& f, std::string_view value) {
    int length = 0;
    if (!FieldSpan(f, value.size(), length)) {
        WriteFieldAtOnce(f, value);
        return;
    }
    if (length > 0) {
        LetFieldWait(f, f.Start + length);
        f.IsNumber = false;
        f.TextLength = value.size();
        std::memcpy(f.Text, value.data(), value.size());
    }
    FieldWritten(f.Start, length);
    if (length > 0) NoteCursorAfter(f);
}

[[gnu::noinline]] void WriteNumberFieldAnew(ScreenFieldRecord& f, std::int64_t value) {
    int length = 0;
    if (!FieldSpan(f, static_cast<std::size_t>(DecimalLength(value)), length)) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        WriteFieldAtOnce(f, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return;
    }
    LetFieldWait(f, f.Start + length);
    f.IsNumber = true;
    f.Number = value;
    SameLengthRange(value, f.SameLengthLow, f.SameLengthHigh);
    FieldWritten(f.Start, length);
    NoteCursorAfter(f);
}

// Every field opened; a deque, so that a record stays where it is while
// others are added. Never destroyed, so that no handle outlives its record
// whatever order the program's statics end in.
std::deque<ScreenFieldRecord>& FieldRecords() {
    static auto* records = new std::deque<ScreenFieldRecord>;
    return *records;
}

}  // namespace

ScreenField OpenScreenField(int column, int row, int blanks) {
    ScreenFieldRecord& f = FieldRecords().emplace_back();
    f.Column = column;
    f.Row = row;
    f.Blanks = blanks;
    // A place off the screen is written at once, from the cursor.
    if (column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows)
        f.Start = (row - 1) * kScreenColumns + (column - 1);
    return ScreenField{&f};
}

void WriteScreenField(ScreenField field, std::string_view value) {
    ScreenFieldRecord& f = *field.Record;
    const int cells = static_cast<int>(value.size()) + f.Blanks;
    if (value.size() > sizeof f.Text || !WaitsWithin(f, cells)) {
        WriteTextFieldAnew(f, value);
        return;
    }
    // A shorter value than the one waiting leaves that one's tail in place.
    if (cells < f.Cells) PutField(f);
    f.Cells = cells;
    f.IsNumber = false;
    f.TextLength = value.size();
    std::memcpy(f.Text, value.data(), value.size());
    const int end = f.Start + cells;
    gScreen.Row = end / kScreenColumns + 1;
    gScreen.Column = end % kScreenColumns + 1;
    if (gScreen.Terminal) Changed();
}

void WriteScreenNumberField(ScreenField field, std::int64_t value) {
    ScreenFieldRecord& f = *field.Record;
    // A number of as many digits as the one waiting (the totals of a run and
    // its entry type, nearly always) is a store and the cursor it left: a
    // waiting value always lies within its claim.
    if (!f.IsNumber || value < f.SameLengthLow || value > f.SameLengthHigh || !IsPending(f)) {
        WriteNumberFieldAnew(f, value);
        return;
    }
    f.Number = value;
    gScreen.Column = f.CursorColumnAfter;
    gScreen.Row = f.CursorRowAfter;
    if (gScreen.Terminal) Changed();
}

bool ScreenPaintDue() { return gScreen.Terminal && gPaintDue != 0; }

void WriteScreenLineEnd() {
    NextRow();
    ChangedSlowly();
}

// The program never changes the attribute; on a terminal the reset also
// undoes whatever a previous program left set.
void RestoreNormalAttribute() {
    if (!gScreen.Terminal) return;
    gMirror.ResetPending = true;
    ChangedSlowly();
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
    PutPendingFields();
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
    gWindowChanged = 0;
    WatchWindowSize();
    MakePaintTimer();
}
