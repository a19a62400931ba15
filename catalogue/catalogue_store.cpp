// The member and archive rows of a run, stored in batches: the walk fills a
// batch while one thread beside it stores the batches before it. The
// connection has one user at a time. The thread uses it only for batches
// handed over; before any statement of its own the walk takes the
// connection back (HoldCatalogueConnection), waits for the batch in the
// thread's hands and stores what is still queued itself, so every statement
// sees the rows handed over before it, as if the walk had stored them.
#include <pthread.h>
#include <signal.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "catalogue/catalogue_sql.h"
#include "platform/process.h"

namespace {

// Member rows go in by statements of up to 16 rows: one statement's start
// and end cost about as much as a row's values. OR FAIL: a statement of
// many rows that failed would otherwise be undone alone, so SQLite would
// copy every page it touches to a statement journal first; the run is
// undone whole on any failure anyway.
constexpr int kStatementSizes = 5;  // statements of 1, 2, 4, 8 and 16 rows
constexpr const char* kMemberInsert =
    "INSERT OR FAIL INTO members (archive, seq, record, kind, name, path, extra, comment, full_name, full_comment,"
    " original_size, packed_size, date_time, stamp, crc, attr, header_pos, record_len, internal_attr, flags,"
    " method, host_os, base_key) VALUES ";
constexpr int kMemberValues = 23;

// A batch: what the walk hands over at once. Large enough that handing one
// over (a lock, now and then a wake-up) is small beside storing it.
constexpr int kBatchMembers = 256;
constexpr int kBatchArchives = 32;
constexpr int kBatches = 8;

// A text of a row: where it lies in its batch's bytes.
struct TextSlot {
    std::uint32_t At = 0;
    std::uint32_t Size = 0;
};

// record, name, path, extra, comment, full_name, full_comment, stamp, base_key
constexpr int kMemberTexts = 9;
constexpr int kMemberTextColumn[kMemberTexts] = {3, 5, 6, 7, 8, 9, 10, 14, 23};
// archive, seq, kind, original_size, packed_size, date_time, crc, attr,
// header_pos, record_len, internal_attr, flags, method, host_os
constexpr int kMemberNumbers = 14;
constexpr int kMemberNumberColumn[kMemberNumbers] = {1, 2, 4, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22};

struct MemberRow {
    TextSlot Texts[kMemberTexts];
    std::int64_t Numbers[kMemberNumbers] = {};
    bool Host = false;  // method and host_os are stored, not NULL
};

// host_path, dir, reason
constexpr int kArchiveTexts = 3;
constexpr int kArchiveTextColumn[kArchiveTexts] = {2, 9, 11};
// id, size, mtime_ns, ctime_ns, device, inode, line, type, entries,
// original, packed, first_run, read_run, read_again
constexpr int kArchiveNumbers = 14;
constexpr int kArchiveNumberColumn[kArchiveNumbers] = {1, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 16, 17};

struct ArchiveRow {
    TextSlot Texts[kArchiveTexts];
    std::int64_t Numbers[kArchiveNumbers] = {};
    bool HasReason = false;  // else reason is NULL
};

// A path-list line's summary (line, files, original, packed, entries,
// archives), or a line found offline (its directory alone).
struct LineRow {
    bool Offline = false;
    TextSlot Dir;
    std::int64_t Numbers[6] = {};
};
constexpr int kBatchLines = 4;

struct Batch {
    std::string Bytes;  // the rows' texts as stored texts, end to end
    int Members = 0;
    int Archives = 0;
    int Lines = 0;
    MemberRow MemberRows[kBatchMembers];
    ArchiveRow ArchiveRows[kBatchArchives];
    LineRow LineRows[kBatchLines];
};

}  // namespace

struct CatalogueStorer {
    Batch Ring[kBatches];
    // Statements of 1, 2, 4, 8 and 16 member rows.
    sqlite3_stmt* Insert[kStatementSizes] = {};
    int Fill = 0;  // the batch the walk fills
    // Under Lock:
    int Take = 0;    // the oldest batch handed over
    int Queued = 0;  // handed over and not yet stored, the one being stored included
    bool Busy = false;        // the thread is storing the batch at Take
    bool WalkHolds = false;   // the walk uses the connection: the thread takes no batch
    bool ThreadIdle = false;  // the thread waits for a batch
    bool WalkWaits = false;   // the walk waits for the thread
    bool Quit = false;
    // The thread's failure: SQLite's result code, words and the host's error.
    int Failed = SQLITE_OK;
    std::string FailedWords;
    int FailedErrno = 0;
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread Thread;
    bool Threaded = false;
};

namespace {

// Appends bytes as a stored text, where the batch's bytes hold it.
TextSlot AppendText(std::string& out, std::string_view bytes, bool lower = false) {
    TextSlot slot;
    slot.At = static_cast<std::uint32_t>(out.size());
    AppendStoredText(bytes, out, lower);
    slot.Size = static_cast<std::uint32_t>(out.size() - slot.At);
    return slot;
}

int BindSlot(sqlite3_stmt* st, int column, const std::string& bytes, TextSlot t) {
    return sqlite3_bind_text(st, column, bytes.data() + t.At, static_cast<int>(t.Size), SQLITE_STATIC);
}

int BindMember(sqlite3_stmt* st, int slot, const std::string& bytes, const MemberRow& row) {
    const int base = slot * kMemberValues;
    int rc = SQLITE_OK;
    for (int i = 0; rc == SQLITE_OK && i < kMemberTexts; ++i)
        rc = BindSlot(st, base + kMemberTextColumn[i], bytes, row.Texts[i]);
    for (int i = 0; rc == SQLITE_OK && i < kMemberNumbers; ++i) {
        const int column = base + kMemberNumberColumn[i];
        rc = i >= 12 && !row.Host ? sqlite3_bind_null(st, column) : sqlite3_bind_int64(st, column, row.Numbers[i]);
    }
    return rc;
}

int StoreArchiveRow(sqlite3_stmt* st, const std::string& bytes, const ArchiveRow& a) {
    int rc = SQLITE_OK;
    for (int i = 0; rc == SQLITE_OK && i < kArchiveTexts; ++i)
        rc = i == 2 && !a.HasReason ? sqlite3_bind_null(st, kArchiveTextColumn[i])
                                    : BindSlot(st, kArchiveTextColumn[i], bytes, a.Texts[i]);
    for (int i = 0; rc == SQLITE_OK && i < kArchiveNumbers; ++i)
        rc = sqlite3_bind_int64(st, kArchiveNumberColumn[i], a.Numbers[i]);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int StoreLineRow(Catalogue& cat, const std::string& bytes, const LineRow& l) {
    sqlite3_stmt* st = l.Offline ? cat.MarkOffline : cat.PutDirectory;
    const int dirColumn = l.Offline ? 1 : 2;
    int rc = BindSlot(st, dirColumn, bytes, l.Dir);
    for (int i = 0; !l.Offline && rc == SQLITE_OK && i < 6; ++i) rc = sqlite3_bind_int64(st, i == 0 ? 1 : i + 2, l.Numbers[i]);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool Empty(const Batch& b) { return b.Members + b.Archives + b.Lines == 0; }

// Stores a batch's rows, its members by the fewest statements; an SQLite
// result code. Whoever calls it holds the connection.
int StoreBatch(Catalogue& cat, CatalogueStorer& s, Batch& b) {
    int done = 0;
    int rc = SQLITE_OK;
    // SQLite ends the run's transaction itself on some failures (a full
    // disk, an interrupt): a row stored after that would be committed alone.
    if (!Empty(b) && sqlite3_get_autocommit(cat.Db) != 0) rc = SQLITE_ABORT;
    for (int i = kStatementSizes - 1; rc == SQLITE_OK && i >= 0; --i) {
        const int size = 1 << i;
        while (rc == SQLITE_OK && b.Members - done >= size) {
            sqlite3_stmt* st = s.Insert[i];
            for (int r = 0; rc == SQLITE_OK && r < size; ++r) rc = BindMember(st, r, b.Bytes, b.MemberRows[done + r]);
            if (rc == SQLITE_OK) rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
            done += size;
        }
    }
    for (int a = 0; rc == SQLITE_OK && a < b.Archives; ++a) rc = StoreArchiveRow(cat.PutArchive, b.Bytes, b.ArchiveRows[a]);
    for (int l = 0; rc == SQLITE_OK && l < b.Lines; ++l) rc = StoreLineRow(cat, b.Bytes, b.LineRows[l]);
    b.Members = b.Archives = b.Lines = 0;
    b.Bytes.clear();
    return rc;
}

void RecordFailure(Catalogue& cat, CatalogueStorer& s, int rc) {
    s.Failed = rc;
    s.FailedWords = rc == SQLITE_ABORT ? "the run's transaction had ended" : sqlite3_errmsg(cat.Db);
    s.FailedErrno = rc == SQLITE_ABORT ? 0 : sqlite3_system_errno(cat.Db);
}

void RunStorer(Catalogue* cat, CatalogueStorer* storer) {
    CatalogueStorer& s = *storer;
    std::unique_lock<std::mutex> lock(s.Lock);
    for (;;) {
        while (!s.Quit && (s.Queued == 0 || s.WalkHolds || s.Failed != SQLITE_OK)) {
            s.ThreadIdle = true;
            if (s.WalkWaits) s.Changed.notify_all();
            s.Changed.wait(lock);
            s.ThreadIdle = false;
        }
        if (s.Quit) return;
        s.Busy = true;
        Batch& b = s.Ring[s.Take];
        lock.unlock();
        const int rc = StoreBatch(*cat, s, b);
        lock.lock();
        if (rc != SQLITE_OK) RecordFailure(*cat, s, rc);
        s.Busy = false;
        s.Take = (s.Take + 1) % kBatches;
        --s.Queued;
        if (s.WalkWaits) s.Changed.notify_all();
    }
}

// The thread's failure, made the run's.
bool StorerFailed(Catalogue& cat, CatalogueStorer& s) {
    return CatalogueFailSqlAs(cat, s.Failed, "storing a member", s.FailedErrno, s.FailedWords);
}

// Hands the batch being filled over, and makes the next one ready to fill.
bool HandOver(Catalogue& cat) {
    CatalogueStorer& s = *cat.Storer;
    Batch& filled = s.Ring[s.Fill];
    if (Empty(filled)) return true;
    if (!s.Threaded) {
        // One core: the walk stores its batches itself.
        const int rc = StoreBatch(cat, s, filled);
        return rc == SQLITE_OK || CatalogueFailSql(cat, rc, "storing a member");
    }
    std::unique_lock<std::mutex> lock(s.Lock);
    if (s.Failed != SQLITE_OK) return StorerFailed(cat, s);
    ++s.Queued;
    s.WalkHolds = false;
    s.Fill = (s.Fill + 1) % kBatches;
    if (s.ThreadIdle) s.Changed.notify_all();
    // The ring full: the batch to fill next is the oldest handed over.
    if (s.Queued == kBatches) {
        s.WalkWaits = true;
        while (s.Queued == kBatches && s.Failed == SQLITE_OK) s.Changed.wait(lock);
        s.WalkWaits = false;
    }
    return s.Failed == SQLITE_OK || StorerFailed(cat, s);
}

Batch& Filling(Catalogue& cat) { return cat.Storer->Ring[cat.Storer->Fill]; }

}  // namespace

namespace {

bool StartStorer(Catalogue& cat) {
    auto* s = new CatalogueStorer;
    cat.Storer = s;
    for (int i = 0; i < kStatementSizes; ++i) {
        std::string sql = kMemberInsert;
        for (int r = 0; r < (1 << i); ++r) {
            sql += r == 0 ? "(" : ", (";
            for (int v = 0; v < kMemberValues; ++v) sql += v == 0 ? "?" : ", ?";
            sql += ")";
        }
        const int rc = sqlite3_prepare_v3(cat.Db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &s->Insert[i], nullptr);
        if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "reading its tables");
    }
    for (Batch& b : s->Ring) b.Bytes.reserve(kBatchMembers * 64);
    // On one core a thread would only take turns with the walk.
    if (UsableCores() < 2) return true;
    // The run's signals (a stop) go to the walk's thread, whose waits they
    // cut short: the thread is made with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        s->Thread = std::thread(RunStorer, &cat, s);
        s->Threaded = true;
    } catch (const std::system_error&) {
        // A host that cannot start a thread (resource limits): the walk
        // stores its batches itself.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
}

}  // namespace

void StopCatalogueStorer(Catalogue& cat) {
    CatalogueStorer* s = cat.Storer;
    if (s == nullptr) return;
    if (s->Threaded) {
        {
            const std::lock_guard<std::mutex> lock(s->Lock);
            s->Quit = true;
        }
        s->Changed.notify_all();
        s->Thread.join();
    }
    for (sqlite3_stmt*& st : s->Insert) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    delete s;
    cat.Storer = nullptr;
}

bool HoldCatalogueConnection(Catalogue& cat) {
    CatalogueStorer* storer = cat.Storer;
    if (storer == nullptr) return true;
    CatalogueStorer& s = *storer;
    // What the walk has filled goes first: the statement to come may read it.
    Batch& filled = Filling(cat);
    if (!s.Threaded) return HandOver(cat);
    std::unique_lock<std::mutex> lock(s.Lock);
    s.WalkHolds = true;
    s.WalkWaits = true;
    while (s.Busy) s.Changed.wait(lock);
    s.WalkWaits = false;
    if (s.Failed != SQLITE_OK) return StorerFailed(cat, s);
    // The batches still queued, then the one being filled, stored here.
    while (s.Queued > 0) {
        Batch& b = s.Ring[s.Take];
        const int rc = StoreBatch(cat, s, b);
        s.Take = (s.Take + 1) % kBatches;
        --s.Queued;
        if (rc != SQLITE_OK) return CatalogueFailSql(cat, rc, "storing a member");
    }
    lock.unlock();
    const int rc = StoreBatch(cat, s, filled);
    return rc == SQLITE_OK || CatalogueFailSql(cat, rc, "storing a member");
}

namespace {

// A text too long to store: said in SQLite's words without asking the
// connection, which the storing thread may be using at this moment.
bool TooBig(Catalogue& cat, std::string_view what) {
    return CatalogueFailSqlAs(cat, SQLITE_TOOBIG, what, 0, sqlite3_errstr(SQLITE_TOOBIG));
}

}  // namespace

bool QueueCatalogueMember(Catalogue& cat, const CatalogueMember& m) {
    if (cat.Storer == nullptr && !StartStorer(cat)) return false;
    Batch& b = Filling(cat);
    const std::string_view texts[] = {m.Record, m.Name, m.Path, m.Extra, m.Comment, m.FullName, m.FullComment, m.When};
    std::size_t size = 0;
    for (std::string_view t : texts) size += t.size();
    // A stored text takes up to two bytes for each; the batch's bytes are
    // addressed in 32 bits, and SQLite takes a text of at most INT_MAX.
    if (size > INT_MAX / 4) return TooBig(cat, "storing a member");
    if (b.Bytes.size() > UINT32_MAX / 2 - 3 * size && !HandOver(cat)) return false;
    Batch& into = Filling(cat);
    MemberRow& row = into.MemberRows[into.Members];
    for (int i = 0; i < 8; ++i) row.Texts[i] = AppendText(into.Bytes, texts[i]);
    row.Texts[8] = AppendText(into.Bytes, BaseName(m.FullName.empty() ? m.Name : m.FullName), true);
    const std::int64_t numbers[kMemberNumbers] = {
        cat.Current,  cat.NextSeq,   m.Kind,       static_cast<std::int64_t>(m.OriginalSize),
        static_cast<std::int64_t>(m.PackedSize),   m.DateTime,   m.Crc,        m.Attr,
        m.HeaderPos,  m.RecordLen,   m.InternalAttr, m.Flags,    m.Method,     m.HostOs};
    std::memcpy(row.Numbers, numbers, sizeof numbers);
    row.Host = m.HostOs >= 0;
    return ++into.Members < kBatchMembers || HandOver(cat);
}

bool QueueCatalogueArchive(Catalogue& cat, std::string_view hostPath, std::string_view dir, std::string_view reason,
                           bool hasReason, const std::int64_t (&numbers)[14]) {
    if (hostPath.size() + dir.size() + reason.size() > INT_MAX / 4)
        return TooBig(cat, "storing an archive");
    if (cat.Storer == nullptr && !StartStorer(cat)) return false;
    Batch& b = Filling(cat);
    const std::size_t size = hostPath.size() + dir.size() + reason.size();
    if (b.Bytes.size() > UINT32_MAX / 2 - 3 * size && !HandOver(cat)) return false;
    Batch& into = Filling(cat);
    ArchiveRow& row = into.ArchiveRows[into.Archives];
    row.Texts[0] = AppendText(into.Bytes, hostPath);
    row.Texts[1] = AppendText(into.Bytes, dir);
    row.Texts[2] = AppendText(into.Bytes, reason);
    row.HasReason = hasReason;
    std::memcpy(row.Numbers, numbers, sizeof numbers);
    return ++into.Archives < kBatchArchives || HandOver(cat);
}

bool QueueCatalogueLine(Catalogue& cat, bool offline, std::string_view dir, const std::int64_t (&numbers)[6]) {
    if (dir.size() > INT_MAX / 4) return TooBig(cat, "storing a directory");
    if (cat.Storer == nullptr) {
        // No row waits: stored at once.
        cat.TextBuffer[0].clear();
        LineRow row;
        row.Offline = offline;
        row.Dir = AppendText(cat.TextBuffer[0], dir);
        std::memcpy(row.Numbers, numbers, sizeof numbers);
        const int rc = StoreLineRow(cat, cat.TextBuffer[0], row);
        return rc == SQLITE_OK || CatalogueFailSql(cat, rc, offline ? "marking a line offline" : "storing a directory");
    }
    if (Filling(cat).Bytes.size() > UINT32_MAX / 2 - 3 * dir.size() && !HandOver(cat)) return false;
    Batch& into = Filling(cat);
    LineRow& row = into.LineRows[into.Lines];
    row.Offline = offline;
    row.Dir = AppendText(into.Bytes, dir);
    std::memcpy(row.Numbers, numbers, sizeof numbers);
    return ++into.Lines < kBatchLines || HandOver(cat);
}
