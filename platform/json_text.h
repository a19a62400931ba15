// JSON texts of byte strings, for the listings that programs print.
#pragma once

#include <string>
#include <string_view>

// Appends a JSON string in which each byte b stands for the character
// U+00bb, so the exact bytes can be recovered. Quotes and backslashes are
// escaped; control characters, C1 controls included, are written as \u
// escapes so that no byte reaches a terminal raw.
void AppendJsonString(std::string& out, std::string_view bytes);
