// Two outputs that are replaced as a pair: afterwards both are the old files
// or both the new ones, whatever fails or stops the program.
//
// The first output's old file is kept as a second link beside it
// (".NAME.talvorn-old-PID") while the two move, and a note beside it
// (".NAME.talvorn-pair", a symbolic link whose text names the process, the
// two new files and where the second goes) says that a move is under way.
// When the second move fails, the first is put back. A program killed
// between the two moves leaves the note: the next one that replaces the
// first output puts the old file back first, from the note.
#pragma once

#include <string_view>

#include "platform/text_file.h"

// Moves two closed replacements into place, first then second, as a pair.
// An output written in place is in place already: the other one then moves
// alone. Returns 0, or 101 with failed naming the output that would not
// move; both old files are then as they were.
int InstallOutputPair(TextFile& first, TextFile& second, std::string_view& failed);

// Finishes what a program killed while it moved a pair whose first output
// is the named file left behind: when only the first had moved, its old
// file is put back; the note, the kept link and the new files that did not
// move are removed. True when an old file was put back.
bool RecoverOutputPair(std::string_view firstName);
