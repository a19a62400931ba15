// A ZIP record's stored name as the entry gives it: '/' and '\' both
// separate directories, the name is what follows the last separator of the
// whole stored name and the path what comes before it, each then cut to its
// field.
#pragma once

#include <cstddef>
#include <string_view>

#include "archive/archive_entry.h"

// Path and Name from the n bytes of a stored name.
void TakeZipStoredName(ArchiveEntry& entry, const unsigned char* name, std::size_t n);

// The Name the walk gives a stored name: what follows its last '/' or
// separator, at most 12 characters of it.
std::string_view ZipEntryName(std::string_view stored);
