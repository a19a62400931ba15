#include "archive/arc_walker.h"

// Not walked yet: an archive of this type opens and yields no entries.
bool ReadArcEntry(ArchiveEntry& /*entry*/) { return false; }
