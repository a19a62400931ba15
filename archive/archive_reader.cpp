#include "archive/archive_reader.h"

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
    ReaderSettings.DaylightSaving = true;
    ReaderSettings.TzOffsetSeconds = 28800;
    ReaderSettings.ScanExecutables = false;
    ReaderSettings.BufferProvided = false;
    ReaderSettings.HostPathNames = false;
    ReaderSettings.KeepWholeTexts = false;
    ReadTimeZone();
}

bool OpenArchive(Text name, ArchiveType type) {
    Reader.CurrentType = kTypeNone;
    const bool host = ReaderSettings.HostPathNames;
    const Text openName = host ? name : UpperCaseText(name);
    // Right after detection the file is still at hand.
    const bool opened = ReopenByteFile(Reader.ArchiveFile, openName, host);
    TakeIoResult();
    if (!opened) return false;
    Reader.DwcEntryIndex = 0;
    Reader.DwcEntryCount = 0;
    Reader.DwcDirectoryLocated = false;
    Reader.ZooChainLeft = -1;
    Reader.ReaderOriginalSum = 0;
    Reader.ReaderPackedSum = 0;
    Reader.ZipAfterLocal = false;
    Reader.ZipSeekDirectory = false;
    Reader.ZipDirectorySought = false;
    Reader.CurrentType = type;
    return true;
}

namespace {

bool ReadWithWalker(ArchiveEntry& entry) {
    switch (Reader.CurrentType) {
        case kTypeArc: return ReadArcEntry(entry);
        case kTypeZip: return ReadZipEntry(entry);
        case kTypeZoo: return ReadZooEntry(entry);
        case kTypeLzh: return ReadLzhEntry(entry);
        case kTypeDwc: return ReadDwcEntry(entry);
        default: return false;
    }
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

bool SeekArchive(std::int32_t pos) {
    const bool ok = SeekByteFile(Reader.ArchiveFile, static_cast<std::uint32_t>(pos));
    return TakeIoResult() == 0 && ok;
}
