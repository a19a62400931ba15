#include "archive/walker_support.h"

#include "archive/names.h"
#include "archive/unix_time.h"
#include "archive/walker_table.h"

namespace {

// The walker of the open archive: nullptr while none is open, and for a
// type that no walker reads.
const WalkerRow* gWalker = nullptr;

void EndWalk() {
    if (gWalker != nullptr) gWalker->Close();
    gWalker = nullptr;
}

}  // namespace

void StartArchiveReader() {
    // Start-up finds the reader idle: no archive open, and no file kept from
    // a detection for the opening that would have followed it.
    EndWalk();
    CloseByteFile(Reader.ArchiveFile);
    TakeIoResult();
    Reader.CurrentType = kTypeNone;
    Reader.NextHeaderPos = 0;
    ReaderSettings.ReadCentralDirectory = true;
    ReaderSettings.ReadZipFromEnd = false;
    ReaderSettings.DaylightSaving = true;
    ReaderSettings.TzOffsetSeconds = 28800;
    ReaderSettings.ScanExecutables = false;
    ReaderSettings.BufferProvided = false;
    ReaderSettings.HostPathNames = false;
    ReaderSettings.KeepWholeTexts = false;
    ReaderSettings.UnsplitNames = false;
    ReadTimeZone(ReaderSettings.TzOffsetSeconds, ReaderSettings.DaylightSaving);
}

bool OpenArchive(std::string_view name, ArchiveType type) {
    Reader.CurrentType = kTypeNone;
    EndWalk();
    const bool host = ReaderSettings.HostPathNames;
    // Right after detection the file is still at hand.
    const bool opened = host ? ReopenByteFile(Reader.ArchiveFile, name, true)
                             : ReopenByteFile(Reader.ArchiveFile, UpperCaseText(Text(name)), false);
    TakeIoResult();
    if (!opened) return false;
    gWalker = FindWalker(type);
    if (gWalker != nullptr) gWalker->Open();
    Reader.ReaderOriginalSum = 0;
    Reader.ReaderPackedSum = 0;
    Reader.CurrentType = type;
    return true;
}

bool ReadNextEntry(ArchiveEntry& entry) {
    // A type that no walker reads opens, and yields nothing.
    if (gWalker == nullptr) return false;
    // The ARC walker tells its PAK records apart, the ZIP walker its three.
    entry.Record = kRecordMember;
    entry.Method = 0;
    if (!ReaderSettings.KeepWholeTexts) return gWalker->ReadNext(entry);
    WholeTexts.NameKept = false;
    WholeTexts.CommentKept = false;
    if (!gWalker->ReadNext(entry)) return false;
    // A format whose fields hold its texts whole keeps them there.
    if (!WholeTexts.NameKept) {
        WholeTexts.Name.assign(entry.Path.View());
        WholeTexts.Name.append(entry.Name.View());
    }
    if (!WholeTexts.CommentKept) WholeTexts.Comment.assign(entry.Comment.View());
    return true;
}

void CloseArchive() {
    // Every type, DWC included, gives its file back: a run over a large
    // collection must not hold one handle per archive.
    EndWalk();
    CloseByteFile(Reader.ArchiveFile);
    TakeIoResult();
    Reader.NextHeaderPos = 0;
    Reader.CurrentType = kTypeNone;
}
