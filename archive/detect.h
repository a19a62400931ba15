// Archive type detection: by the name's extension for DWC, by the first bytes
// for ARC, ZIP, ZOO and LZH, and, while ScanExecutables is on, by a search of
// the file's leading part for an archive that does not start the file.
#pragma once

#include "archive/archive_reader.h"

// Classifies a file; sets NextHeaderPos to the position of the archive's
// first header inside the file (0 when the archive starts the file). Must not
// be called while an archive is open.
ArchiveType DetectArchiveType(std::string_view name);
