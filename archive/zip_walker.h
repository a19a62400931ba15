// The ZIP directory walker: its row of the walker table.
#pragma once

#include <string_view>

#include "archive/walker_table.h"

extern const WalkerRow kZipWalker;

// The Name the walk gives a stored name: what follows the last '/' or
// separator of its first 80 bytes, at most 12 characters of it.
std::string_view ZipEntryName(std::string_view stored);
