// The ZIP directory walker: ReadNextEntry for an open archive of this type.
#pragma once

#include "archive/walker_support.h"

// Sets the walk's state for an archive just opened.
void ResetZipWalk();
// Reads the next directory record into entry; false ends the walk.
bool ReadZipEntry(ArchiveEntry& entry);
