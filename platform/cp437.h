// Code page 437, the character set of the screen, the report and the names.
#pragma once

#include <string>

char32_t Cp437ToUnicode(unsigned char c);
// Appends the UTF-8 form of one CP437 byte's glyph.
void AppendCp437AsUtf8(std::string& out, unsigned char c);
