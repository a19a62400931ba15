// The ZIP directory walker: its row of the walker table.
#pragma once

#include "archive/walker_row.h"

extern const WalkerRow kZipWalker;
