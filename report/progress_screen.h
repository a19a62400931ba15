// The progress screen: an 11-line frame with labelled fields that the run
// writes its state into. Fields are only ever overwritten, never cleared, and
// nothing written is cut to fit.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/run_figures.h"

// Clears the screen and draws the frame; the cursor ends at column 1, row 12.
void DrawProgressFrame();
void ShowPathFile(std::string_view name);
void ShowReportFile(std::string_view name);
// The directory being searched: its path.
void ShowDirectory(const DirectorySummary& directory);
void ShowProcessingFile(std::string_view name);
// The last counted entry: its kind, then its name.
void ShowEntryKind(std::uint8_t kind);
void ShowEntryName(std::string_view name);
// The running totals: compressed, then uncompressed.
void ShowTotals(std::int64_t packed, std::int64_t original);
// End of run: the normal attribute back, two line ends at the cursor.
void EndProgressScreen();
