#include "report/bulletin.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Field widths of the figures.
constexpr int kCountWidth = 17;
constexpr int kArchivesWidth = 10;
constexpr int kDaysWidth = 14;

// The page as it reads, box drawing and banner included; the code page 437
// bytes are made from it once. The figure lines are built from their parts.
constexpr std::string_view kTop =
    "┌────────────────────────────────────────────────────────────────────────────┐";
constexpr std::string_view kBanner[] = {
    "│ ╔═════════╗                                                    ╔═╗     ╔═╗ │",
    "│ ╚═══╗ ╔═══╝     Archive collection survey   Talvorn Report     ║ ╚╗    ║ ║ │",
    "│     ║ ║      ╔══════╗  ╔═╗       ╔═╗  ╔═╗  ╔══════╗  ╔══════╗  ║  ╚╗   ║ ║ │",
    "│     ║ ║      ║ ╔══╗ ║  ║ ║       ║ ║  ║ ║  ║ ╔══╗ ║  ║ ╔══╗ ║  ║ ╔╗╚╗  ║ ║ │",
    "│     ║ ║      ║ ╚══╝ ║  ║ ║       ║ ║  ║ ║  ║ ║  ║ ║  ║ ╚══╝╔╝  ║ ║╚╗╚╗ ║ ║ │",
    "│     ║ ║      ║ ╔══╗ ║  ║ ║       ╚╗╚══╝╔╝  ║ ║  ║ ║  ║ ╔╗  ╚╗  ║ ║ ╚╗╚╗║ ║ │",
    "│     ║ ║      ║ ║  ║ ║  ║ ╚════╗   ╚╗  ╔╝   ║ ╚══╝ ║  ║ ║╚╗  ║  ║ ║  ╚╗╚╝ ║ │",
    "│     ╚═╝      ╚═╝  ╚═╝  ╚══════╝    ╚══╝    ╚══════╝  ╚═╝ ╚══╝  ╚═╝   ╚═══╝ │",
};
constexpr std::string_view kHeading =
    "├────────────────────┤TALVORN REPORT SYSTEM ├────────────────────────────────┤";
// The closing "Data" begins the sentence that the next two lines finish.
constexpr std::string_view kPraise[] = {
    "│ Packing saves disk room and telephone time for everyone on the board. Data │",
    "│Compression enables this system to hold more information and transmit it    │",
    "│faster.                                                                     │",
};
constexpr std::string_view kFilesLabel = "│             NUMBER OF FILES:";
constexpr std::string_view kFilesInside = " inside ";
constexpr std::string_view kFilesEnd = " ZipFiles.";
constexpr std::string_view kPackedLabel = "│             COMPRESSED SIZE:";
constexpr std::string_view kOriginalLabel = "│           unCOMPRESSED SIZE:";
constexpr std::string_view kBytesEnd = " bytes";
constexpr std::string_view kSeparator =
    "├────────────────────────────────────────────────────────────────────────────┤";
constexpr std::string_view kTimeHeadings =
    "│           TRANSMIT TIME       UNCOMPRESSED          COMPRESSED             │";
constexpr std::string_view kSlowLabel = "│            at 2400 Baud";
constexpr std::string_view kFastLabel = "│          at 14,400 Baud";
constexpr std::string_view kDaysBetween = " days ";
constexpr std::string_view kDaysEnd = " days";
constexpr std::string_view kBottom =
    "└────────────────────────────────────────────────────────────────────────────┘";

// A figure line is blanks up to this column, then its right border.
constexpr std::size_t kBorderColumn = 78;
constexpr char kBorderCp437 = '\xB3';  // │ in code page 437

// Closes a figure line with its right border in the last column: a field
// wider than its width takes its excess from the blanks before the border,
// and only a line with no blank left to give grows.
void CloseFigureLine(std::string& line) {
    if (line.size() < kBorderColumn - 1) line.append(kBorderColumn - 1 - line.size(), ' ');
    line.push_back(kBorderCp437);
}

std::string DaysLine(std::string_view label, std::int64_t totalOriginal, std::int64_t totalPacked,
                     int bytesPerSecond) {
    std::string line = Utf8ToCp437(label);
    line += FormatReportNumber(TransmitDays(totalOriginal, bytesPerSecond), kDaysWidth);
    line += kDaysBetween;
    line += FormatReportNumber(TransmitDays(totalPacked, bytesPerSecond), kDaysWidth);
    line += kDaysEnd;
    CloseFigureLine(line);
    return line;
}

}  // namespace

std::string GroupThousands(std::string_view digits) {
    if (digits.size() <= 3) return std::string(digits);
    // Built from the right; a comma follows every third character taken.
    std::string reversed;
    reversed.reserve(digits.size() + digits.size() / 3);
    int count = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        reversed.push_back(digits[i]);
        if (++count == 3) {
            reversed.push_back(',');
            count = 0;
        }
    }
    std::string grouped(reversed.rbegin(), reversed.rend());
    if (grouped.front() == ',') grouped.front() = '.';
    return grouped;
}

std::string FormatReportNumber(std::int64_t value, int width) {
    std::string text;
    if (value < 0) {
        // Tallies that only grow never get here; should one, the sign leads
        // the grouped digits rather than counting as one of them.
        const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(value);
        std::string grouped = GroupThousands(std::to_string(magnitude));
        if (grouped.front() == '.') grouped.erase(0, 1);
        text = "-" + grouped;
    } else {
        text = GroupThousands(std::to_string(value));
    }
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '.');
    return text;
}

std::int64_t TransmitDays(std::int64_t total, int bytesPerSecond) {
    // Days first, then the throughput: the order of the divisions is part of
    // the result at its rounding edges.
    const double days = static_cast<double>(total) / kSecondsPerDay / bytesPerSecond;
    return static_cast<std::int64_t>(std::llround(days));
}

int WriteBulletinReport(TextFile& report, std::int64_t entriesCounted, std::int64_t archivesOpened,
                        std::int64_t totalPacked, std::int64_t totalOriginal) {
    std::string lines[21];
    std::size_t n = 0;
    lines[n++] = Utf8ToCp437(kTop);
    for (std::string_view art : kBanner) lines[n++] = Utf8ToCp437(art);
    lines[n++] = Utf8ToCp437(kHeading);
    for (std::string_view text : kPraise) lines[n++] = Utf8ToCp437(text);

    lines[n] = Utf8ToCp437(kFilesLabel);
    lines[n] += FormatReportNumber(entriesCounted, kCountWidth);
    lines[n] += kFilesInside;
    lines[n] += FormatReportNumber(archivesOpened, kArchivesWidth);
    lines[n] += kFilesEnd;
    CloseFigureLine(lines[n++]);
    lines[n] = Utf8ToCp437(kPackedLabel);
    lines[n] += FormatReportNumber(totalPacked, kCountWidth);
    lines[n] += kBytesEnd;
    CloseFigureLine(lines[n++]);
    lines[n] = Utf8ToCp437(kOriginalLabel);
    lines[n] += FormatReportNumber(totalOriginal, kCountWidth);
    lines[n] += kBytesEnd;
    CloseFigureLine(lines[n++]);

    lines[n++] = Utf8ToCp437(kSeparator);
    lines[n++] = Utf8ToCp437(kTimeHeadings);
    lines[n++] = DaysLine(kSlowLabel, totalOriginal, totalPacked, kBytesPerSecond2400);
    lines[n++] = DaysLine(kFastLabel, totalOriginal, totalPacked, kBytesPerSecond14400);
    lines[n++] = Utf8ToCp437(kBottom);

    for (const std::string& line : lines)
        if (const int rc = WriteTextLine(report, line); rc != 0) return rc;
    return 0;
}
