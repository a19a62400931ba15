// The progress screen: an 11-line frame with labelled fields that the run
// writes its state into. Each field keeps to its cells between the borders
// and the labels: a shorter value clears what a longer one left, and a value
// too long for its field keeps its end after a clip mark.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive_entry.h"
#include "archive/walker_row.h"
#include "report/run_figures.h"

// Clears the screen and draws the frame; the cursor ends at column 1, row 12.
void DrawProgressFrame();
void ShowPathFile(std::string_view name);
void ShowReportFile(std::string_view name);
// The directory being searched: its path; the file and entry fields of the
// directory before are cleared.
void ShowDirectory(const DirectorySummary& directory);
void ShowProcessingFile(std::string_view name);
// The last counted entry: its kind, then its name.
void ShowEntryKind(std::uint8_t kind);
void ShowEntryName(std::string_view name);
// The running totals: compressed, then uncompressed.
void ShowTotals(std::uint64_t packed, std::uint64_t original);
// The totals the screen shows with a counted entry, read when it shows them.
void WatchTotals(const std::uint64_t* packed, const std::uint64_t* original);
// A counted entry: its kind and name part, with the totals, as the three
// calls above would show them. It waits to be shown until the terminal is
// due a repaint, another field is written or ShowCountedEntry is called; a
// stored name is cut to its name part, by its row's rule, only then. What the
// screen ends with is what it would be had each been shown at once.
void NoteCountedEntry(EntryKind kind, const EntryName& name);
// Shows the counted entry that waits, if one does, with the totals as they
// are now.
void ShowCountedEntry();
// End of run: the normal attribute back, two line ends at the cursor.
void EndProgressScreen();
