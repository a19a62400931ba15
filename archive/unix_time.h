// Time zone and Unix time: DWC archives stamp their entries in seconds since
// 1970-01-01 00:00:00, every other format in DOS date/time.
#pragma once

#include <cstdint>

// Sets the zone offset (seconds west of Greenwich) and the daylight flag
// from the TZ environment variable; a TZ that gives no usable zone leaves
// both as they were.
void ReadTimeZone(std::int32_t& offsetSeconds, bool& daylight);
// Converts a Unix time to a DOS date/time in the zone offsetSeconds west of
// Greenwich; while daylight is on, one hour ahead of it in the daylight
// season (the United States' rules of the stamp's year, which a TZ of the
// DOS form SSS5DDD stands for).
std::uint32_t UnixToDosDateTime(std::int32_t t, std::int32_t offsetSeconds, bool daylight);
// Whether the local time that UnixToDosDateTime gives has an odd second,
// which the DOS time drops (never for a time it holds at 1980-01-01).
bool UnixTimeHasOddSecond(std::int32_t t, std::int32_t offsetSeconds, bool daylight);
