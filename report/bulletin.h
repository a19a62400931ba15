// The bulletin report: the framed page of totals and transmit times that
// bulletin-board software shows its callers, in code page 437 with CR LF
// line ends, and the number formatting that it uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_file.h"

// Throughputs of the two transmit-time rows, in bytes per second.
constexpr int kBytesPerSecond2400 = 230;
constexpr int kBytesPerSecond14400 = 1640;

// Writes the report's 21 lines; returns 0 or the DOS error of a failed write.
int WriteBulletinReport(TextFile& report, std::uint64_t entriesCounted, std::uint64_t archivesOpened,
                        std::uint64_t totalPacked, std::uint64_t totalOriginal);

// A comma before every third character from the right; a text whose length
// is a multiple of three begins with a full stop instead.
std::string GroupThousands(std::string_view digits);
// The value grouped by thousands and filled on the left with full stops to
// the width; a longer text is kept whole (the page clips it to its line).
std::string FormatReportNumber(std::uint64_t value, int width);
// Whole days to send the bytes at the throughput, halves up.
std::uint64_t TransmitDays(std::uint64_t total, int bytesPerSecond);
