// Time zone and Unix time: DWC archives stamp their entries in seconds since
// 1970-01-01 00:00:00, every other format in DOS date/time.
#pragma once

#include <cstdint>

// Sets the zone offset (seconds west of Greenwich) and the daylight flag
// from the TZ environment variable; a TZ that gives no usable zone leaves
// both as they were.
void ReadTimeZone(std::int32_t& offsetSeconds, bool& daylight);
// Converts a Unix time to a DOS date/time in the zone offsetSeconds west of
// Greenwich, one hour further back while daylight is on.
std::uint32_t UnixToDosDateTime(std::int32_t t, std::int32_t offsetSeconds, bool daylight);
