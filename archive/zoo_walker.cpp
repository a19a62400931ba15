#include "archive/zoo_walker.h"

// Not walked yet: an archive of this type opens and yields no entries.
bool ReadZooEntry(ArchiveEntry& /*entry*/) { return false; }
