#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

// A field as the console keeps it: its cells, fixed when it is opened, and
// the latest value while it waits to reach the model.
struct ScreenFieldRecord {
    bool OnScreen = false;  // a place off the screen holds no cell
    int Start = 0;          // the first cell
    int Width = 0;          // cells, all in the field's row
    // Where a write leaves the cursor: just past the field's last cell.
    int CursorColumnAfter = 1;
    int CursorRowAfter = 1;
    std::uint64_t PendingIn = 0;  // the console's round of waiting fields it belongs to
    bool IsNumber = false;
    std::uint64_t Number = 0;
    std::size_t TextLength = 0;
    char Text[kScreenColumns] = {};  // the value as clipped to the field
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

// Set when a repaint is due: at the start, and by a one-shot timer armed at
// each repaint for the interval. A change of the model only looks at it, so
// a stream of field writes reads no clock and counts nothing. The timer's
// signal sets the flag and nothing else; a host that gives no timer has the
// slow writes look at the clock instead.
volatile std::sig_atomic_t gPaintDue = 1;
timer_t gPaintTimer{};
bool gHavePaintTimer = false;

void OnPaintTimer(int) { gPaintDue = 1; }

// Set by the window-size and continue signals and nothing else: a resized
// terminal may have moved, wrapped or dropped what it showed, and one the
// program was stopped on holds what the shell wrote meanwhile, so the next
// repaint, due at once, clears it and sends the whole model again.
volatile std::sig_atomic_t gTerminalDisturbed = 0;

void OnWindowChange(int) { gTerminalDisturbed = 1; }

void OnStop(int);

// The terminal's echo of control characters (^C, ^Z, ^\) would land on the
// frame: it is off while the frame is up, and the terminal's own setting is
// put back on every way out (the finish, an interrupt, a stop, a quit).
// Only calls that are safe in a signal handler.
struct ControlEcho {
    int Fd = -1;            // the terminal whose setting was changed
    termios Saved{};        // its settings when the frame went up
    volatile std::sig_atomic_t Quiet = 0;  // the echo is off now
};
ControlEcho gEcho;

// Changes the terminal's local modes whether or not the run is in the
// foreground: a background process group may set them with SIGTTOU held.
bool SetLocalModes(const termios& modes) {
    sigset_t ttou;
    sigset_t old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    const bool set = tcsetattr(gEcho.Fd, TCSANOW, &modes) == 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return set;
}

void QuietControlEcho() {
    if (gEcho.Fd < 0 || gEcho.Quiet != 0 || (gEcho.Saved.c_lflag & ECHOCTL) == 0) return;
    // A run continued in the background leaves the shell's terminal alone.
    if (tcgetpgrp(gEcho.Fd) != getpgrp()) return;
    termios quiet = gEcho.Saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    if (SetLocalModes(quiet)) gEcho.Quiet = 1;
}

void RestoreControlEcho() {
    if (gEcho.Quiet == 0) return;
    gEcho.Quiet = 0;
    SetLocalModes(gEcho.Saved);
}

// The terminal that echoes what is typed: standard input's, else the one
// the screen is shown on.
void StartControlEcho() {
    gEcho.Fd = -1;
    gEcho.Quiet = 0;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO})
        if (isatty(fd) == 1 && tcgetattr(fd, &gEcho.Saved) == 0) {
            gEcho.Fd = fd;
            break;
        }
    QuietControlEcho();
}

// Ctrl-\: the terminal as it was, the cursor below the screen, then the
// quit as it would have come.
void OnQuit(int signal) {
    RestoreControlEcho();
    LeaveTerminalBelowScreen();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
    raise(signal);
}

// Whether the run takes Ctrl-Z itself: not when the stop signal was ignored
// when the run began.
volatile std::sig_atomic_t gStopWatched = 0;

void HandleStop(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

// Only calls that are safe in a signal handler.
void OnContinue(int) {
    gTerminalDisturbed = 1;
    gPaintDue = 1;
    // The stop gave its signal back to the default action: take it again.
    if (gStopWatched != 0) HandleStop(OnStop);
    QuietControlEcho();
}

// Ctrl-Z: the cursor below the screen first, so that what the shell says
// meanwhile stands under the frame, then the stop itself, which waits
// (blocked in here) until the handler returns.
void OnStop(int) {
    const int saved = errno;
    RestoreControlEcho();
    LeaveTerminalBelowScreen();
    HandleStop(SIG_DFL);
    raise(SIGTSTP);
    errno = saved;
}

// The signals of the terminal the screen is mirrored onto.
void WatchTerminalSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // reads and writes of the run go on undisturbed
    sa.sa_handler = OnWindowChange;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = OnContinue;
    sigaction(SIGCONT, &sa, nullptr);
    struct sigaction quit {};
    if (sigaction(SIGQUIT, nullptr, &quit) == 0 && quit.sa_handler != SIG_IGN) {
        sa.sa_handler = OnQuit;
        sigaction(SIGQUIT, &sa, nullptr);
    }
    struct sigaction stop {};
    if (sigaction(SIGTSTP, nullptr, &stop) != 0 || stop.sa_handler == SIG_IGN) return;
    gStopWatched = 1;
    HandleStop(OnStop);
}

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

// The bytes of a value as its field shows them: the value itself when it
// fits, else the clip mark and the value's last Width - 1 bytes.
std::size_t ClipToField(const ScreenFieldRecord& f, const char* value, std::size_t length, char* to) {
    const std::size_t width = static_cast<std::size_t>(f.Width);
    if (length <= width) {
        std::memcpy(to, value, length);
        return length;
    }
    if (width == 0) return 0;
    to[0] = kScreenClipMark;
    std::memcpy(to + 1, value + (length - (width - 1)), width - 1);
    return width;
}

void PutField(const ScreenFieldRecord& f) {
    unsigned char* cell = &gScreen.Cells[0][0] + f.Start;
    const char* text = f.Text;
    std::size_t textLength = f.TextLength;
    char digits[24];
    char clipped[kScreenColumns];
    if (f.IsNumber) {
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, f.Number);
        (void)ec;  // 24 characters hold any 64-bit value
        textLength = ClipToField(f, digits, static_cast<std::size_t>(end - digits), clipped);
        text = clipped;
    }
    std::memcpy(cell, text, textLength);
    std::memset(cell + textLength, ' ', static_cast<std::size_t>(f.Width) - textLength);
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

// A reader of the screen that has gone (EPIPE, SIGPIPE being ignored) is
// written to no more.
bool gReaderGone = false;

void WriteAll(int fd, std::string_view s) {
    std::size_t done = 0;
    int interrupted = 0;
    while (!gReaderGone && done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR && ++interrupted <= kInterruptedRetries) continue;
        if (n < 0 && errno == EPIPE) gReaderGone = true;
        if (n <= 0) return;  // nothing sensible to do if the screen itself is gone
        done += static_cast<std::size_t>(n);
    }
}

std::string RowAsUtf8(int row, bool trim) {
    int end = kScreenColumns;
    if (trim)
        while (end > 0 && gScreen.Cells[row - 1][end - 1] == ' ') --end;
    std::string out;
    AppendCp437TextAsUtf8(out, gScreen.Cells[row - 1], static_cast<std::size_t>(end));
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
    if (gTerminalDisturbed != 0) {
        gTerminalDisturbed = 0;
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
        AppendCp437TextAsUtf8(out, model + first, static_cast<std::size_t>(last - first + 1));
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
    gReaderGone = false;
    gScreen.OutFd = STDOUT_FILENO;
    gScreen.Terminal = isatty(STDOUT_FILENO) == 1;
    if (gScreen.Terminal) {
        WatchTerminalSignals();
        MakePaintTimer();
        StartControlEcho();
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
    RestoreControlEcho();
    if (gScreen.Terminal) {
        // A screen never written leaves the terminal and its cursor alone; a
        // painted one is painted again after a change of the window's size.
        if (!gMirror.Used && !(gMirror.Painted && gTerminalDisturbed != 0)) {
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
    // Every way out passes here or through the finish.
    RestoreControlEcho();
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

// True when the field's cells meet those of another waiting field.
bool MeetsAnotherField(const ScreenFieldRecord& f) {
    for (int k = 0; k < gPendingCount; ++k) {
        const ScreenFieldRecord& g = *gPending[k];
        if (&g != &f && g.Start < f.Start + f.Width && f.Start < g.Start + g.Width) return true;
    }
    return false;
}

// Makes f wait; false when its value must be written at once: a field
// whose write reaches the last cell, after which the screen scrolls.
bool LetFieldWait(ScreenFieldRecord& f) {
    if (f.Start + f.Width >= kCells) return false;
    if (gPendingCount == kMaxPending || MeetsAnotherField(f)) PutPendingFields();
    gPending[gPendingCount++] = &f;
    f.PendingIn = gRound;
    return true;
}

void WriteFieldAtOnce(const ScreenFieldRecord& f, std::string_view clipped) {
    GotoXY(1 + f.Start % kScreenColumns, 1 + f.Start / kScreenColumns);
    char cells[kScreenColumns];
    std::memcpy(cells, clipped.data(), clipped.size());
    std::memset(cells + clipped.size(), ' ', static_cast<std::size_t>(f.Width) - clipped.size());
    WriteScreen(std::string_view(cells, static_cast<std::size_t>(f.Width)));
}

// The first write of a field since its value last reached the model: it
// waits from now on, or is written at once. False when it was written (or,
// off the screen, when there is nothing to write).
[[gnu::noinline]] bool StartFieldWrite(ScreenFieldRecord& f, const char* text, std::size_t length) {
    if (!f.OnScreen) return false;
    if (f.Width == 0) {
        GotoXY(1 + f.Start % kScreenColumns, 1 + f.Start / kScreenColumns);
        return false;
    }
    if (!LetFieldWait(f)) {
        char clipped[kScreenColumns];
        WriteFieldAtOnce(f, std::string_view(clipped, ClipToField(f, text, length, clipped)));
        return false;
    }
    const int lastRow = f.Start / kScreenColumns + 1;
    if (lastRow > gScreen.LastRow) gScreen.LastRow = lastRow;
    return true;
}

// The cursor as the write of the field leaves it, once its value is stored:
// a repaint that the change brings puts the new value. A field that started
// to wait is a slow change, which without a timer looks at the clock.
inline void FieldWritten(const ScreenFieldRecord& f, bool started) {
    gScreen.Column = f.CursorColumnAfter;
    gScreen.Row = f.CursorRowAfter;
    if (started)
        ChangedSlowly();
    else if (gScreen.Terminal)
        Changed();
}

// Every field opened; a deque, so that a record stays where it is while
// others are added. Never destroyed, so that no handle outlives its record
// whatever order the program's statics end in.
std::deque<ScreenFieldRecord>& FieldRecords() {
    static auto* records = new std::deque<ScreenFieldRecord>;
    return *records;
}

}  // namespace

ScreenField OpenScreenField(int column, int row, int width) {
    ScreenFieldRecord& f = FieldRecords().emplace_back();
    f.OnScreen = column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows;
    if (f.OnScreen) {
        f.Start = (row - 1) * kScreenColumns + (column - 1);
        const int room = kScreenColumns + 1 - column;
        f.Width = width < 0 ? 0 : width > room ? room : width;
        const int end = f.Start + f.Width;
        f.CursorRowAfter = end / kScreenColumns + 1;
        f.CursorColumnAfter = end % kScreenColumns + 1;
    }
    return ScreenField{&f};
}

void WriteScreenField(ScreenField field, std::string_view value) {
    ScreenFieldRecord& f = *field.Record;
    const bool started = !IsPending(f);
    if (started && !StartFieldWrite(f, value.data(), value.size())) return;
    f.IsNumber = false;
    f.TextLength = ClipToField(f, value.data(), value.size(), f.Text);
    FieldWritten(f, started);
}

void WriteScreenNumberField(ScreenField field, std::uint64_t value) {
    ScreenFieldRecord& f = *field.Record;
    // A waiting field takes the number as it is; it is formatted only when
    // it reaches the model.
    const bool started = !IsPending(f);
    if (started) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        if (!StartFieldWrite(f, digits, static_cast<std::size_t>(end - digits))) return;
    }
    f.IsNumber = true;
    f.Number = value;
    FieldWritten(f, started);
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
    gTerminalDisturbed = 0;
    WatchTerminalSignals();
    MakePaintTimer();
}
