#include "archive/lzh_walker.h"

// Not walked yet: an archive of this type opens and yields no entries.
bool ReadLzhEntry(ArchiveEntry& /*entry*/) { return false; }
