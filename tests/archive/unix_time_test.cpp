#include "archive/unix_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/process.h"

namespace {

// The reader's start-up with exactly these environment strings.
void StartWithEnvironment(const std::vector<std::string>& env) {
    SetEnvironmentForTests(&env);
    StartArchiveReader();
    SetEnvironmentForTests(nullptr);
}

struct TzCase {
    const char* env;  // one environment string, or nullptr for none at all
    std::int32_t offset;
    bool daylight;
};

std::ostream& operator<<(std::ostream& os, const TzCase& c) {
    return os << (c.env != nullptr ? c.env : "(no TZ)") << " -> " << c.offset << (c.daylight ? " on" : " off");
}

constexpr TzCase kTzCases[] = {
    {nullptr, 28800, true},
    {"TZ=PST8PDT", 28800, true},
    {"TZ=EST5EDT", 18000, true},
    {"TZ=EST5", 18000, false},
    {"TZ=GMT0", 0, false},
    {"TZ=CET-1CEST", -3600, true},
    {"TZ=JST-9", -32400, false},
    {"TZ=NZST-12NZDT", -43200, true},
    {"TZ=PST+8PDT", 28800, true},
    // Sign and digit characters are gathered wherever they stand.
    {"TZ=EST5EDT4", 194400, true},
    // A lone sign does not convert; names of three or fewer characters carry no offset.
    {"TZ=ABC-", 28800, true},
    {"TZ=PST", 28800, true},
    {"TZ=AB", 28800, true},
    {"TZ=", 28800, true},
    // The name is looked up exactly: tz is another variable.
    {"tz=EST5", 28800, true},
    // Only the first 15 characters count: the trailing 7 is not seen.
    {"TZ=ABC5DEFGHIJKLMN7", 18000, true},
    // At most nine offset characters; their hours do not fit 32-bit seconds.
    {"TZ=XYZ123456789012345", 28800, true},
    {"TZ=ABC596523", 2147482800, false},
    {"TZ=ABC596524", 28800, true},
    {"TZ=ABC-596523", -2147482800, false},
};

class TimeZone : public ::testing::TestWithParam<TzCase> {};

TEST_P(TimeZone, SetsOffsetAndDaylightSaving) {
    const TzCase& c = GetParam();
    std::vector<std::string> env = {"PATH=/bin"};
    if (c.env != nullptr) env.emplace_back(c.env);
    ReaderSettings.TzOffsetSeconds = 1;
    ReaderSettings.DaylightSaving = !c.daylight;
    StartWithEnvironment(env);
    EXPECT_EQ(ReaderSettings.TzOffsetSeconds, c.offset);
    EXPECT_EQ(ReaderSettings.DaylightSaving, c.daylight);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeZone, ::testing::ValuesIn(kTzCases));

struct ConversionCase {
    const char* what;
    std::int32_t offset;
    bool daylight;
    std::int32_t t;
    std::uint16_t date;
    std::uint16_t time;
};

std::ostream& operator<<(std::ostream& os, const ConversionCase& c) {
    return os << c.what << " (t=" << c.t << ", offset " << c.offset << (c.daylight ? " +1h" : "") << ")";
}

// Expected words computed independently (Python's datetime; with daylight
// on, its zoneinfo zones PST8PDT and EST5EDT, which keep the United States'
// rules of each year).
constexpr ConversionCase kConversions[] = {
    {"winter: no daylight hour, 1992-03-07 12:26:40", 28800, true, 700000000, 6247, 25428},
    {"winter 1990-01-01 01:00:00", 28800, true, 631184400, 5153, 2048},
    {"one second earlier 1990-01-01 00:59:58", 28800, true, 631184399, 5153, 1917},
    // The hour is added in summer, never taken away: 12:30 UTC in July is
    // 08:30 in New York, in January 07:30.
    {"EST5EDT July 1994-07-15 08:30:00", 18000, true, 774275400, 7407, 17344},
    {"EST5EDT January 1994-01-15 07:30:00", 18000, true, 758637000, 7215, 15296},
    {"EST5EDT July without daylight 07:30:00", 18000, false, 774275400, 7407, 15296},
    // The season's edges: first Sunday of April to last of October (1987 to
    // 2006), second of March to first of November (2007 on), last of April
    // before 1987; 2:00 standard time to 2:00 daylight time.
    {"1994 spring, a second before", 18000, true, 765356398, 7299, 3965},
    {"1994 spring, 2:00 becomes 3:00", 18000, true, 765356400, 7299, 6144},
    {"1994 autumn, a second before", 18000, true, 783496798, 7518, 3965},
    {"1994 autumn, 2:00 becomes 1:00", 18000, true, 783496800, 7518, 2048},
    {"2010 spring, a second before", 18000, true, 1268549998, 15470, 3965},
    {"2010 spring, 2:00 becomes 3:00", 18000, true, 1268550000, 15470, 6144},
    {"2010 autumn, a second before", 18000, true, 1289109598, 15719, 3965},
    {"2010 autumn, 2:00 becomes 1:00", 18000, true, 1289109600, 15719, 2048},
    {"1980 spring, a second before", 18000, true, 325666798, 155, 3965},
    {"1980 spring, 2:00 becomes 3:00", 18000, true, 325666800, 155, 6144},
    {"leap day 1992-02-29 12:00:00", 0, false, 699364800, 6237, 24576},
    {"leap day 1996-02-29 23:59:58", 0, false, 825638399, 8285, 49021},
    {"leap day 2000-02-29 00:00:00", 0, false, 951782400, 10333, 0},
    {"after 1991-02-28 comes 1991-03-01", 0, false, 667785600, 5729, 0},
    {"last second of 1999", 0, false, 946684799, 10143, 49021},
    {"first second of 2000", 0, false, 946684800, 10273, 0},
    {"1980-12-31 23:59:58", 0, false, 347155198, 415, 49021},
    {"1981-01-01 00:00:00", 0, false, 347155200, 545, 0},
    {"east of Greenwich 1992-03-08 05:26:40", -32400, false, 700000000, 6248, 11092},
    {"EST5EDT4 (54 hours) 1992-03-05 14:26:40", 194400, true, 700000000, 6245, 29524},
    {"1980-01-01 00:00:02", 0, false, 315532802, 33, 1},
    // Before 1980 local: the earliest DOS date/time, 1980-01-01 00:00:00.
    {"1980 begins", 0, false, 315532800, 33, 0},
    {"one second before 1980", 0, false, 315532799, 33, 0},
    {"1970", 0, false, 0, 33, 0},
    {"earliest 32-bit time", 28800, true, INT32_MIN, 33, 0},
    {"earliest time, largest eastern offset", INT32_MIN, false, INT32_MIN, 33, 0},
    {"latest time, largest western offset", INT32_MAX, true, INT32_MAX, 33, 0},
    // No overflow at the other end: 2106-02-06 06:28:14 (2100 counts as leap).
    {"latest time, largest eastern offset", INT32_MIN, false, INT32_MAX, 64582, 13191},
    {"latest 32-bit time 2038-01-18 19:14:06", 28800, true, INT32_MAX, 29746, 39363},
};

class UnixTime : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(UnixTime, ConvertsToDosDateTime) {
    const ConversionCase& c = GetParam();
    const std::uint32_t dos = UnixToDosDateTime(c.t, c.offset, c.daylight);
    EXPECT_EQ(dos >> 16, c.date);
    EXPECT_EQ(dos & 0xFFFF, c.time);
}

INSTANTIATE_TEST_SUITE_P(Table, UnixTime, ::testing::ValuesIn(kConversions));

}  // namespace
