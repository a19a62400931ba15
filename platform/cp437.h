// Code page 437, the character set of the screen, the report and the names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

char32_t Cp437ToUnicode(unsigned char c);
// Appends the UTF-8 form of one CP437 byte's glyph.
void AppendCp437AsUtf8(std::string& out, unsigned char c);
// Appends the UTF-8 form of n CP437 bytes (a row of screen cells).
void AppendCp437TextAsUtf8(std::string& out, const unsigned char* cells, std::size_t n);
// The CP437 bytes of a UTF-8 text, for texts that the program writes itself
// (box drawing in the source is easier to read as glyphs). A character that
// code page 437 cannot show becomes '?'.
std::string Utf8ToCp437(std::string_view utf8);
