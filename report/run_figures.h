// The figures the run counts and hands to its outputs: the progress screen,
// the directory summary file and the bulletin report.
#pragma once

#include <cstdint>

#include "archive/bounded_text.h"

// The run's tallies. Sizes are added as the unsigned values that archive
// headers store (the Zip64 ones where there are), into 64 bits, so large
// collections give true totals; a sum that would pass 2^64 - 1 is held
// there (claimed sizes reach it), and said.
struct RunTallies {
    std::int64_t ArchivesOpened = 0;
    std::int64_t EntriesCounted = 0;
    std::uint64_t TotalOriginal = 0;
    std::uint64_t TotalPacked = 0;
    bool SizesHeld = false;
};

// One line of the path list: the upper-cased path, the matches of its
// directory search, and the sums of the entries counted in them.
struct DirectorySummary {
    Text Path;
    std::int64_t Files = 0;
    std::uint64_t Original = 0;
    std::uint64_t Packed = 0;
    bool SizesHeld = false;
};
