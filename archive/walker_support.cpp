#include "archive/walker_support.h"

ReaderState Reader;
ReaderOptions ReaderSettings;
ReaderWholeTexts WholeTexts;

bool SeekArchive(std::int64_t pos) {
    const bool ok = SeekByteFile(Reader.ArchiveFile, pos);
    return TakeIoResult() == 0 && ok;
}
