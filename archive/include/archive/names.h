// Text helpers shared by the reader and the run: upper-casing, DOS path
// splitting, the environment lookup and number conversion. DOS paths use "\"
// between directories and ":" after a drive letter.
#pragma once

#include <cstdint>

#include "archive/bounded_text.h"

// Characters after which a path's name part begins: NUL, ":" and "\". NUL is
// a member so that the last-character test of an empty text finds one.
inline bool IsPathSeparator(char c) { return c == '\0' || c == ':' || c == '\\'; }

// a to z become A to Z; every other character is unchanged.
Text UpperCaseText(Text s);
// The text with "\" appended unless it is empty or ends in a separator.
Text AddBackslash(Text s);
// The characters after the last separator, at most 64 of them.
Text NamePart(Text s);
// The directory part, without its trailing "\" except in a root (C:\ or \).
Text DirectoryPart(Text s);
// The value of an environment variable, found by its upper-cased name
// compared exactly; "==" gives the running program's full path.
Text EnvironmentValue(Text name);
// Converts a signed 32-bit decimal, or "$" hexadecimal, number.
bool TextToInteger(Text s, std::int32_t& value);
