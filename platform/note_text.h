// Host names as the notes on standard error show them.
#pragma once

#include <string>
#include <string_view>

// The name with every byte that could move or recolour a terminal shown as
// \xNN: control bytes (C0, DEL, and the C1 controls, whether raw or written
// as UTF-8) and every byte that is not part of a valid UTF-8 sequence. Valid
// UTF-8 text passes unchanged.
std::string PrintableName(std::string_view name);
