#include "archive/walker_support.h"

#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/names.h"
#include "archive/unix_time.h"
#include "archive/zip_walker.h"
#include "archive/zoo_walker.h"

ReaderState Reader;
ReaderOptions ReaderSettings;
ReaderWholeTexts WholeTexts;

void StartArchiveReader() {
    // Start-up finds the reader idle: no archive open, and no file kept from
    // a detection for the opening that would have followed it.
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
    ReadTimeZone();
}

bool OpenArchive(std::string_view name, ArchiveType type) {
    Reader.CurrentType = kTypeNone;
    const bool host = ReaderSettings.HostPathNames;
    // Right after detection the file is still at hand.
    const bool opened = host ? ReopenByteFile(Reader.ArchiveFile, name, true)
                             : ReopenByteFile(Reader.ArchiveFile, UpperCaseText(Text(name)), false);
    TakeIoResult();
    if (!opened) return false;
    Reader.Dwc = DwcWalkState{};
    Reader.Zoo = ZooWalkState{};
    ResetZipWalk();
    Reader.ReaderOriginalSum = 0;
    Reader.ReaderPackedSum = 0;
    Reader.CurrentType = type;
    return true;
}

namespace {

bool ReadWithWalker(ArchiveEntry& entry) {
    bool read = false;
    entry.Record = kRecordMember;  // the ARC walker tells its PAK records apart
    entry.Method = 0;
    switch (Reader.CurrentType) {
        case kTypeZip: return ReadZipEntry(entry);  // fills the true sizes itself
        case kTypeLzh: return ReadLzhEntry(entry);  // likewise
        case kTypeArc: read = ReadArcEntry(entry); break;
        case kTypeZoo: read = ReadZooEntry(entry); break;
        case kTypeDwc: read = ReadDwcEntry(entry); break;
        default: return false;
    }
    // The other formats store only 32-bit sizes.
    entry.FullOriginalSize = static_cast<std::uint32_t>(entry.OriginalSize);
    entry.FullPackedSize = static_cast<std::uint32_t>(entry.PackedSize);
    return read;
}

}  // namespace

bool ReadNextEntry(ArchiveEntry& entry) {
    if (!ReaderSettings.KeepWholeTexts) return ReadWithWalker(entry);
    WholeTexts.NameKept = false;
    WholeTexts.CommentKept = false;
    if (!ReadWithWalker(entry)) return false;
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
    CloseByteFile(Reader.ArchiveFile);
    TakeIoResult();
    Reader.NextHeaderPos = 0;
    Reader.CurrentType = kTypeNone;
}

bool SeekArchive(std::int64_t pos) {
    const bool ok = SeekByteFile(Reader.ArchiveFile, pos);
    return TakeIoResult() == 0 && ok;
}
