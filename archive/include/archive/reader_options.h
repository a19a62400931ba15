// The reader's options: settings that a caller chooses before its walks and
// leaves alone while any walk is under way, on any thread.
#pragma once

#include <cstdint>

struct ReaderOptions {
    bool ScanExecutables = false;      // detection also searches for embedded archives
    bool BufferProvided = false;       // the caller supplies each walk's WorkBuffer
    bool ReadCentralDirectory = true;  // the ZIP walk returns central and end records
    // The ZIP walk starts from the end record when that vouches for the
    // archive, and yields only its central records and end record.
    bool ReadZipFromEnd = false;
    bool DaylightSaving = true;        // Unix time stamps go one hour ahead in summer
    std::int32_t TzOffsetSeconds = 28800;
    // Names are host paths, opened exactly as given: no upper-casing and no
    // DOS-style lookup (the lister's command line, the run's search results).
    bool HostPathNames = false;
    // The walkers also keep each record's whole name and comment in the
    // walk's whole texts; the report run leaves it off and pays nothing for it.
    bool KeepWholeTexts = false;
    // The ZIP walk leaves the texts of a local header or central record
    // empty and gives its stored name as it lies in StoredName: no split, no
    // path, no extra field or comment copied. The report run shows one name
    // of the thousands it counts.
    bool UnsplitNames = false;

    friend bool operator==(const ReaderOptions&, const ReaderOptions&) = default;
};

extern ReaderOptions ReaderSettings;
