#include "archive/archive_reader.h"

#include "archive/names.h"
#include "archive/unix_time.h"
#include "archive/walk_context.h"
#include "archive/walker_support.h"
#include "archive/walker_table.h"
#include "platform/memory.h"

namespace {

// The walk's archive is given back and its walker forgotten.
void EndWalk(WalkContext& c) {
    CloseByteFile(c.File);
    TakeIoResult();
    c.Row = nullptr;
    c.CurrentType = kTypeNone;
}

// Every field of the record, before each call of a walker: nothing of the
// record before, nor of another format's, is left for the walker to forget.
void ClearEntry(ArchiveEntry& e) {
    e.Name.Clear();
    e.Path.Clear();
    e.Extra.Clear();
    e.Comment.Clear();
    e.Kind = 0;
    e.OriginalSize = 0;
    e.PackedSize = 0;
    e.DateTime = 0;
    e.Crc = 0;
    e.Attr = 0;
    e.HeaderPos = 0;
    e.RecordLen = 0;
    e.InternalAttr = 0;
    e.Flags = 0;
    e.OddSecond = false;
    e.FullOriginalSize = 0;
    e.FullPackedSize = 0;
    e.Record = kRecordMember;
    e.Method = 0;
    e.HostOs = kNoHostOs;
    e.StoredName = {};
}

const ReaderWholeTexts kNoWholeTexts;

// The lister's road: the record and its whole texts. Out of the way of the
// report run's, which reads thousands of records a second.
[[gnu::noinline]] bool ReadKeepingWholeTexts(WalkContext& c, ArchiveEntry& entry) {
    ReaderWholeTexts& whole = c.WholeTexts;
    whole.NameKept = false;
    whole.CommentKept = false;
    if (!c.Row->ReadNext(c, entry)) return false;
    // A format whose fields hold its texts whole keeps them there.
    if (!whole.NameKept) {
        whole.Name.assign(entry.Path.View());
        whole.Name.append(entry.Name.View());
    }
    if (!whole.CommentKept) whole.Comment.assign(entry.Comment.View());
    return true;
}

}  // namespace

void WalkContextRelease::operator()(WalkContext* context) const {
    if (context == nullptr) return;
    EndWalk(*context);
    ReleaseBlock(context->OwnWorkBuffer);
    ReleaseBlock(context->ScanBuffer);
    delete context;
}

WalkContext& ContextOf(ArchiveWalk& walk) {
    // Made once per walk; its byte file's block is filled before it is read.
    if (!walk.Context) walk.Context.reset(new WalkContext);
    return *walk.Context;
}

namespace {

// The state block grows to the largest walker's asked for and stays: a run
// over thousands of archives allocates it once.
void GrowWalkState(WalkContext& c, std::size_t size) {
    if (c.StateCapacity >= size) return;
    c.State.reset(new unsigned char[size]);
    c.StateCapacity = size;
}

}  // namespace

void PrepareArchiveWalk(ArchiveWalk& walk) {
    WalkContext& c = ContextOf(walk);
    if (c.OwnWorkBuffer == nullptr) c.OwnWorkBuffer = AllocateBlock(kWorkBufferSize);
    std::size_t largest = 0;
    for (const WalkerRow* row : WalkerTable)
        if (row->StateSize > largest) largest = row->StateSize;
    GrowWalkState(c, largest);
}

void StartArchiveReader() {
    ReaderSettings = ReaderOptions{};
    ReadTimeZone(ReaderSettings.TzOffsetSeconds, ReaderSettings.DaylightSaving);
}

bool OpenArchive(ArchiveWalk& walk, std::string_view name, ArchiveType type) {
    return OpenArchiveAt(walk, name, type, walk.Context ? walk.Context->StartPos : 0);
}

std::int64_t DetectedArchiveStart(const ArchiveWalk& walk) {
    return walk.Context ? walk.Context->StartPos : 0;
}

std::int64_t WalkNextHeaderPos(const ArchiveWalk& walk) { return walk.Context ? walk.Context->NextHeaderPos : 0; }

bool OpenArchiveAt(ArchiveWalk& walk, std::string_view name, ArchiveType type, std::int64_t start) {
    WalkContext& c = ContextOf(walk);
    c.Row = nullptr;
    c.CurrentType = kTypeNone;
    const bool host = ReaderSettings.HostPathNames;
    // Right after detection the file is still at hand.
    const bool opened = host ? ReopenByteFile(c.File, name, true)
                             : ReopenByteFile(c.File, UpperCaseText(Text(name)), false);
    TakeIoResult();
    if (!opened) return false;
    const WalkerRow* row = FindWalker(type);
    if (row != nullptr && row->StateSize > 0) {
        GrowWalkState(c, row->StateSize);
        row->Start(c.State.get());
    }
    c.Row = row;
    c.NextHeaderPos = start;
    c.ReaderOriginalSum = 0;
    c.ReaderPackedSum = 0;
    c.DamagedAt = -1;
    c.DamageInDirectory = false;
    c.CurrentType = type;
    return true;
}

bool ReadNextEntry(ArchiveWalk& walk, ArchiveEntry& entry) {
    WalkContext* c = walk.Context.get();
    // No archive open, or a type that no walker reads: nothing.
    if (c == nullptr || c->Row == nullptr) return false;
    ClearEntry(entry);
    if (ReaderSettings.KeepWholeTexts) return ReadKeepingWholeTexts(*c, entry);
    return c->Row->ReadNext(*c, entry);
}

void AddUncounted(UncountedMethods& members, std::uint16_t method) {
    ++members.Total;
    for (int i = 0; i < members.Methods; ++i)
        if (members.Method[i] == method) {
            ++members.Count[i];
            return;
        }
    if (members.Methods == kMethodsNamed) {
        ++members.Other;
        return;
    }
    members.Method[members.Methods] = method;
    members.Count[members.Methods++] = 1;
}

void CountArchive(ArchiveWalk& walk, const RunCountRule& rule, ArchiveCount& count) {
    count = ArchiveCount{};
    WalkContext* c = walk.Context.get();
    if (c == nullptr || c->Row == nullptr) return;
    const WalkerRow& row = *c->Row;
    if (row.CountRecords == nullptr || !row.CountRecords(*c, rule, count)) {
        ArchiveEntry entry;
        while (ReadNextEntry(walk, entry)) CountRecord(row, rule, entry, count);
    }
    count.DamagedAt = c->DamagedAt;
    count.DamageInDirectory = c->DamageInDirectory;
}

bool WalkDamage(const ArchiveWalk& walk, std::int64_t& at, bool& inDirectory) {
    if (!walk.Context || walk.Context->DamagedAt < 0) return false;
    at = walk.Context->DamagedAt;
    inDirectory = walk.Context->DamageInDirectory;
    return true;
}

bool WalkFileIdentity(const ArchiveWalk& walk, FileIdentity& identity) {
    if (!walk.Context || !walk.Context->File.Identified) return false;
    identity = walk.Context->File.Identity;
    return true;
}

void SetWalkKeepsIdentity(ArchiveWalk& walk, bool keep) { ContextOf(walk).File.SizeByFirstRead = !keep; }

void CloseArchive(ArchiveWalk& walk) {
    // Every type gives its file back: a run over a large collection must
    // not hold one handle per archive.
    if (!walk.Context) return;
    WalkContext& c = *walk.Context;
    EndWalk(c);
    c.StartPos = 0;
    c.NextHeaderPos = 0;
}

const ReaderWholeTexts& WalkWholeTexts(const ArchiveWalk& walk) {
    return walk.Context ? walk.Context->WholeTexts : kNoWholeTexts;
}

