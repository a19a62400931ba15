#include "archive/dwc_walker.h"

// Not walked yet: an archive of this type opens and yields no entries.
bool ReadDwcEntry(ArchiveEntry& /*entry*/) { return false; }
