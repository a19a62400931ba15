// The directory summary file: one line per path list line, with the
// directory's matches, its path and the sums of its counted entries.
#pragma once

#include <string_view>

#include "platform/text_file.h"
#include "report/run_figures.h"

// The fixed name of the directory summary file, in the current directory.
constexpr std::string_view kSummaryFileName = "Talvorn.dat";

// Writes the directory's line; returns 0 or the DOS error of a failed write.
int WriteSummaryLine(TextFile& summary, const DirectorySummary& directory);
