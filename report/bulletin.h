// The bulletin report: the framed page of totals and transmit times.
#pragma once

#include <cstdint>

#include "platform/text_file.h"

// Writes the report's lines; returns 0 or the DOS error of a failed write.
int WriteBulletinReport(TextFile& report, std::int64_t entriesCounted, std::int64_t archivesOpened,
                        std::int64_t totalPacked, std::int64_t totalOriginal);
