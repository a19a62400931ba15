// The archive directory reader: one uniform entry record for every directory
// record of five archive formats, and the open / read-next / close interface.
//
// One archive is open at a time, in module-level state. The caller owns the
// ArchiveEntry, which every successful ReadNextEntry overwrites. The reader
// never stops the program and never shows a message: failures are results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_entry.h"
#include "archive/bounded_text.h"

// Settings a caller may change between calls.
struct ReaderOptions {
    bool ScanExecutables = false;      // detection also searches for embedded archives
    bool BufferProvided = false;       // the caller supplies WorkBuffer
    bool ReadCentralDirectory = true;  // the ZIP walk returns central and end records
    // The ZIP walk starts from the end record when that vouches for the
    // archive, and yields only its central records and end record.
    bool ReadZipFromEnd = false;
    bool DaylightSaving = true;        // Unix time stamps go back one more hour
    std::int32_t TzOffsetSeconds = 28800;
    // Names are host paths, opened exactly as given: no upper-casing and no
    // DOS-style lookup (the lister's command line).
    bool HostPathNames = false;
    // The walkers also keep each record's whole name and comment in
    // WholeTexts; the report run leaves it off and pays nothing for it.
    bool KeepWholeTexts = false;
    // The ZIP walk leaves the texts of a local header or central record
    // empty and gives its stored name as it lies in StoredName: no split, no
    // path, no extra field or comment copied. The report run shows one name
    // of the thousands it counts.
    bool UnsplitNames = false;

    friend bool operator==(const ReaderOptions&, const ReaderOptions&) = default;
};

// The whole texts of the record that the last successful ReadNextEntry
// returned, while KeepWholeTexts is on; ArchiveEntry keeps its cut fields.
// Name is the stored name, directory first in the form Path gives it, with
// nothing cut and no case changed; Comment the whole comment.
struct ReaderWholeTexts {
    std::string Name;
    std::string Comment;
    // Set by a walker that kept the text itself; for the others the reader
    // takes Path + Name and Comment, which are then whole.
    bool NameKept = false;
    bool CommentKept = false;
};

extern ReaderOptions ReaderSettings;
extern ReaderWholeTexts WholeTexts;

// Sets the state and options to their start-up values and reads TZ.
void StartArchiveReader();

// Classifies a file (detect.cpp); sets NextHeaderPos for the opening that
// follows. Must not be called while an archive is open.
// A name is a DOS name of at most 255 characters or, while HostPathNames is
// on, a host path of any length.
ArchiveType DetectArchiveType(std::string_view name);
// Opens the named file (upper-cased) as the current archive of the given
// type; nothing checks the type against the file.
bool OpenArchive(std::string_view name, ArchiveType type);
// Reads the next directory record into entry; false at the end of the
// directory or on any error (entry untouched when no archive is open).
bool ReadNextEntry(ArchiveEntry& entry);
// Closes the current archive and returns the reader to idle.
void CloseArchive();
