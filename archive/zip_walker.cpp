#include "archive/zip_walker.h"

// Not walked yet: an archive of this type opens and yields no entries.
bool ReadZipEntry(ArchiveEntry& /*entry*/) { return false; }
