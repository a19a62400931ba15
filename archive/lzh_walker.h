// The LZH directory walker: ReadNextEntry for an open archive of this type.
#pragma once

#include "archive/walker_support.h"

// Reads the next directory record into entry; false ends the walk.
bool ReadLzhEntry(ArchiveEntry& entry);
