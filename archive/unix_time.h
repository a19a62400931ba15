// Time zone and Unix time: DWC archives stamp their entries in seconds since
// 1970-01-01 00:00:00, every other format in DOS date/time.
#pragma once

#include <cstdint>

// Sets TzOffsetSeconds and DaylightSaving from the TZ environment variable.
void ReadTimeZone();
// Converts a Unix time to a DOS date/time in the reader's time zone.
std::uint32_t UnixToDosDateTime(std::int32_t t);
