#include "archive/unix_time.h"

#include <cstdint>
#include <string_view>

#include "archive/names.h"

namespace {

// TZ is read as "SSS[+|-]h[DDD]": a three-letter standard zone, the offset in
// hours west of Greenwich, and a daylight zone whose presence turns on the
// extra hour.
constexpr std::size_t kTzLookedAt = 15;
constexpr std::size_t kZoneNameLength = 3;
constexpr std::size_t kMaxOffsetChars = 9;
constexpr std::string_view kTzNumberChars = "+-0123456789";

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 1970-01-01 to 1980-01-01: ten years, two of them (1972, 1976) leap years.
constexpr std::int64_t kDosEpochSeconds = (10 * 365 + 2) * kSecondsPerDay;
// 1980-01-01 00:00:00, the earliest DOS date/time: day 1 of month 1.
constexpr std::uint32_t kEarliestDosDateTime = ((1u << 5) | 1u) << 16;

constexpr bool IsLeapYear(int year) { return year % 4 == 0; }

int DaysInMonth(int year, int month) { return month == 2 && IsLeapYear(year) ? 29 : kDaysInMonth[month - 1]; }

// Days from 1970-01-01 to the first of the month.
std::int64_t DayOfMonthStart(int year, int month) {
    std::int64_t days = 0;
    for (int y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    return days;
}

// 1970-01-01 was a Thursday: day 0 of the week is Sunday.
int WeekDay(std::int64_t day) { return static_cast<int>((day + 4) % 7); }

// The nth Sunday of the month (n from 1), or its last one (n 0).
std::int64_t SundayOf(int year, int month, int n) {
    if (n == 0) {
        const std::int64_t last = DayOfMonthStart(year, month) + DaysInMonth(year, month) - 1;
        return last - WeekDay(last);
    }
    const std::int64_t first = DayOfMonthStart(year, month);
    return first + (7 - WeekDay(first)) % 7 + 7 * (n - 1);
}

// Whether a local standard time (seconds from 1970 in the zone, year given)
// lies in the daylight season. A TZ of the form SSS5DDD names no rules:
// those of the DOS C libraries and of the system's own zones of that name,
// the United States' of the stamp's year, apply: the hour is added from
// 2:00 standard time on the season's first Sunday to 2:00 daylight time on
// its last. None before 1976.
bool InDaylightSeason(std::int64_t s, int year) {
    if (year < 1976) return false;
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (year >= 2007) {
        start = SundayOf(year, 3, 2);
        end = SundayOf(year, 11, 1);
    } else if (year >= 1987) {
        start = SundayOf(year, 4, 1);
        end = SundayOf(year, 10, 0);
    } else {
        start = SundayOf(year, 4, 0);
        end = SundayOf(year, 10, 0);
    }
    return s >= start * kSecondsPerDay + 2 * kSecondsPerHour && s < end * kSecondsPerDay + kSecondsPerHour;
}

// The year of a local time at or after 1970, and the seconds into it.
int YearOf(std::int64_t& s) {
    int year = 1970;
    for (;;) {
        const std::int64_t yearLength = (IsLeapYear(year) ? 366 : 365) * kSecondsPerDay;
        if (s < yearLength) return year;
        s -= yearLength;
        ++year;
    }
}

}  // namespace

void ReadTimeZone(std::int32_t& offsetSeconds, bool& daylight) {
    Text tz = EnvironmentValue(Text("TZ"));
    tz.Truncate(kTzLookedAt);
    if (tz.Empty()) return;

    std::string_view rest = tz.View();
    rest.remove_prefix(rest.size() < kZoneNameLength ? rest.size() : kZoneNameLength);

    // Sign and digit characters are gathered wherever they stand.
    BoundedText<kMaxOffsetChars> offset;
    for (char c : rest)
        if (kTzNumberChars.find(c) != std::string_view::npos) offset.Append(c);
    if (offset.Empty()) return;

    // What follows as many characters as the offset has is the daylight zone.
    rest.remove_prefix(offset.Size() < rest.size() ? offset.Size() : rest.size());
    std::int32_t hours = 0;
    if (!TextToInteger(Text(offset.View()), hours)) return;
    // An hour count whose seconds do not fit the 32-bit offset is no usable
    // zone; it is treated like an offset that does not convert.
    const std::int64_t seconds = std::int64_t{hours} * kSecondsPerHour;
    if (seconds < INT32_MIN || seconds > INT32_MAX) return;
    offsetSeconds = static_cast<std::int32_t>(seconds);
    daylight = !rest.empty();
}

bool UnixTimeHasOddSecond(std::int32_t t, std::int32_t offsetSeconds, bool daylight) {
    // Zone offsets and the daylight hour are whole hours: the second is t's.
    return (t & 1) != 0 && UnixToDosDateTime(t, offsetSeconds, daylight) != kEarliestDosDateTime;
}

std::uint32_t UnixToDosDateTime(std::int32_t t, std::int32_t offsetSeconds, bool daylight) {
    // 64-bit, so that no offset pushes the local time out of range; the
    // latest instant reachable (a 32-bit time plus a 32-bit offset) lies in
    // 2106, within the 7-bit year field.
    std::int64_t s = std::int64_t{t} - offsetSeconds;
    // Summer time is one hour ahead of the zone's standard time, in its season.
    if (daylight && s >= 0) {
        std::int64_t intoYear = s;
        if (InDaylightSeason(s, YearOf(intoYear))) s += kSecondsPerHour;
    }

    // A DOS date/time counts its years from 1980: any earlier local instant
    // becomes the first instant it can express.
    if (s < kDosEpochSeconds) return kEarliestDosDateTime;

    const int year = YearOf(s);
    int month = 1;
    for (;;) {
        int days = kDaysInMonth[month - 1];
        if (month == 2 && IsLeapYear(year)) days = 29;
        if (month == 12 || s < days * kSecondsPerDay) break;
        s -= days * kSecondsPerDay;
        ++month;
    }
    const std::int64_t day = s / kSecondsPerDay + 1;
    s %= kSecondsPerDay;
    const std::int64_t hour = s / kSecondsPerHour;
    const std::int64_t minute = (s % kSecondsPerHour) / 60;
    const std::int64_t second = s % 60;

    const auto date = static_cast<std::uint32_t>((year - 1980) * 512 + month * 32 + day);
    const auto time = static_cast<std::uint32_t>(hour * 2048 + minute * 32 + second / 2);
    return (date << 16) | time;
}
