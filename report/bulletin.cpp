#include "report/bulletin.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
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

// A figure of a line: its value and its field's width.
struct Figure {
    std::uint64_t Value;
    int Width;
};

// A figure line: the label, each figure followed by its text, blanks, and
// the right border in the last column. A figure wider than its field takes
// its excess from the blanks before the border, the first figure first;
// past them it is clipped as the screen's fields are, its end kept behind
// the clip mark, so the border stays where it is.
std::string FigureLine(std::string_view label, const Figure (&figures)[2], const std::string_view (&after)[2],
                       int count) {
    std::string line = Utf8ToCp437(label);
    std::size_t fixed = line.size();
    for (int i = 0; i < count; ++i) fixed += static_cast<std::size_t>(figures[i].Width) + after[i].size();
    std::size_t spare = fixed < kBorderColumn - 1 ? kBorderColumn - 1 - fixed : 0;
    for (int i = 0; i < count; ++i) {
        std::string text = FormatReportNumber(figures[i].Value, figures[i].Width);
        const std::size_t width = static_cast<std::size_t>(figures[i].Width);
        if (text.size() > width) {
            const std::size_t excess = text.size() - width;
            const std::size_t taken = excess < spare ? excess : spare;
            spare -= taken;
            if (taken < excess) {
                text.erase(0, excess - taken + 1);
                text.insert(text.begin(), kScreenClipMark);
            }
        }
        line += text;
        line += after[i];
    }
    line.append(kBorderColumn - 1 - (line.size() < kBorderColumn - 1 ? line.size() : kBorderColumn - 1), ' ');
    line.push_back(kBorderCp437);
    return line;
}

std::string DaysLine(std::string_view label, std::uint64_t totalOriginal, std::uint64_t totalPacked,
                     int bytesPerSecond) {
    return FigureLine(label,
                      {{TransmitDays(totalOriginal, bytesPerSecond), kDaysWidth},
                       {TransmitDays(totalPacked, bytesPerSecond), kDaysWidth}},
                      {kDaysBetween, kDaysEnd}, 2);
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

std::string FormatReportNumber(std::uint64_t value, int width) {
    std::string text = GroupThousands(std::to_string(value));
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '.');
    return text;
}

std::uint64_t TransmitDays(std::uint64_t total, int bytesPerSecond) {
    // Days first, then the throughput: the order of the divisions is part of
    // the result at its rounding edges. 2^64 bytes are under 10^12 days.
    const double days = static_cast<double>(total) / kSecondsPerDay / bytesPerSecond;
    return static_cast<std::uint64_t>(std::llround(days));
}

int WriteBulletinReport(TextFile& report, std::uint64_t entriesCounted, std::uint64_t archivesOpened,
                        std::uint64_t totalPacked, std::uint64_t totalOriginal) {
    std::string lines[21];
    std::size_t n = 0;
    lines[n++] = Utf8ToCp437(kTop);
    for (std::string_view art : kBanner) lines[n++] = Utf8ToCp437(art);
    lines[n++] = Utf8ToCp437(kHeading);
    for (std::string_view text : kPraise) lines[n++] = Utf8ToCp437(text);

    lines[n++] = FigureLine(kFilesLabel, {{entriesCounted, kCountWidth}, {archivesOpened, kArchivesWidth}},
                            {kFilesInside, kFilesEnd}, 2);
    lines[n++] = FigureLine(kPackedLabel, {{totalPacked, kCountWidth}, {}}, {kBytesEnd, {}}, 1);
    lines[n++] = FigureLine(kOriginalLabel, {{totalOriginal, kCountWidth}, {}}, {kBytesEnd, {}}, 1);

    lines[n++] = Utf8ToCp437(kSeparator);
    lines[n++] = Utf8ToCp437(kTimeHeadings);
    lines[n++] = DaysLine(kSlowLabel, totalOriginal, totalPacked, kBytesPerSecond2400);
    lines[n++] = DaysLine(kFastLabel, totalOriginal, totalPacked, kBytesPerSecond14400);
    lines[n++] = Utf8ToCp437(kBottom);

    // One write for the whole report: the lines end in CR LF between them,
    // the last one's is WriteTextLine's.
    std::string text;
    text.reserve(21 * 82);
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return WriteTextLine(report, text);
}
