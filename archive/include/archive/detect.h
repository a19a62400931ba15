// Archive type detection: by the name's extension for DWC, by the first bytes
// for ARC, ZIP, ZOO and LZH, and, while ScanExecutables is on, by a search of
// the file's leading part for an archive that does not start the file.
#pragma once

#include "archive/archive_reader.h"

// Classifies a file; the walk keeps the position of the archive's first
// header inside the file (0 when the archive starts the file) for the
// opening that follows. Must not be called while the walk has an archive
// open.
ArchiveType DetectArchiveType(ArchiveWalk& walk, std::string_view name);
ArchiveType DetectArchiveTypeScanning(ArchiveWalk& walk, std::string_view name, bool scanExecutables);
