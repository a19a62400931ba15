// The archive directory reader: one uniform entry record for every directory
// record of the formats in its walker table, and the detect / open /
// read-next / close interface.
//
// Each archive is detected, opened and walked in a walk that the caller
// keeps: its byte file, its position and its walker's own state live there
// and nowhere else, so a caller may keep several walks and go from one to
// another, on one thread or on several. The caller owns the ArchiveEntry,
// which every successful ReadNextEntry overwrites. The reader never stops
// the program and never shows a message: failures are results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/archive_entry.h"
#include "archive/bounded_text.h"
#include "archive/reader_options.h"
#include "archive/walker_row.h"
#include "platform/file_identity.h"

// The reader's side of a walk; only the reader looks inside.
struct WalkContext;
struct WalkContextRelease {
    void operator()(WalkContext* context) const;
};

// One walk at a time: a detection, then the opening, the records and the
// closing of the archive it found. Made empty; its first use makes what it
// needs, which the next archives it walks use again.
struct ArchiveWalk {
    std::unique_ptr<WalkContext, WalkContextRelease> Context;
};

// Makes now what the walk's first archives would make (its context, its
// work buffer, the state block of the largest walker): a loop over many
// archives then allocates nothing in its walks. A work buffer refused here
// is asked for again by the first detection, as without this.
void PrepareArchiveWalk(ArchiveWalk& walk);

// Sets the options to their start-up values and reads TZ. Walks keep their
// state and need no start.
void StartArchiveReader();

// Classifies a file; the walk keeps where the archive's first header lies
// for the opening that follows. Must not be called while the walk has an
// archive open. A name is a DOS name of at most 255 characters or, while
// HostPathNames is on, a host path of any length.
ArchiveType DetectArchiveType(ArchiveWalk& walk, std::string_view name);
// The same with the search for embedded archives on or off for this file
// alone, whatever ScanExecutables says: a caller whose other threads detect
// with the reader's options leaves those alone.
ArchiveType DetectArchiveTypeScanning(ArchiveWalk& walk, std::string_view name, bool scanExecutables);
// Opens the named file (upper-cased, unless HostPathNames is on) as the
// walk's archive of the given type, from where the walk's last detection
// found it (the start after a CloseArchive); nothing checks the type
// against the file.
bool OpenArchive(ArchiveWalk& walk, std::string_view name, ArchiveType type);
// The same with the archive's first header at start.
bool OpenArchiveAt(ArchiveWalk& walk, std::string_view name, ArchiveType type, std::int64_t start);
// Where the walk's last detection found the archive's first header in its
// file: 0 at the file's start, more for one found inside another file.
std::int64_t DetectedArchiveStart(const ArchiveWalk& walk);
// Where the walk reads its next record: for DWC, whose entries carry no
// position of their own, the start of its directory once that is found.
std::int64_t WalkNextHeaderPos(const ArchiveWalk& walk);
// Reads the next directory record into entry, every field of which it sets;
// false at the end of the directory or on any error (entry untouched when no
// archive is open).
bool ReadNextEntry(ArchiveWalk& walk, ArchiveEntry& entry);
// What the rule counts in the walk's open archive, from where the walk
// stands to its end: the records it takes (RunCountOf), their sizes,
// the last one's kind and name, and those left out for their method. A ZIP
// whose end record vouches for its directory is counted straight from the
// directory's bytes, with no entry record per member; every other archive
// record by record. Nothing when no archive is open. Close it as usual.
// Where the walk ended on damage is in count too.
void CountArchive(ArchiveWalk& walk, const RunCountRule& rule, ArchiveCount& count);
// Where the walk of the open archive ended on damage before the archive's
// end (a directory record that does not read, a header that no step
// reaches), and whether in its central directory; false when it has not.
bool WalkDamage(const ArchiveWalk& walk, std::int64_t& at, bool& inDirectory);
// Closes the walk's archive; the walk is idle again.
void CloseArchive(ArchiveWalk& walk);

// What the open of the walk's file last saw of it (the open that detection
// made and the opening took over, or the opening's own); false when that
// open failed or none was made.
bool WalkFileIdentity(const ArchiveWalk& walk, FileIdentity& identity);

// Whether the walk's opens keep what they saw of the file for a later check
// (WalkFileIdentity), as they do unless told otherwise. A walk whose result
// its caller takes at once needs none: its files shorter than a page are then
// sized by their first read, with no question to the host about them.
void SetWalkKeepsIdentity(ArchiveWalk& walk, bool keep);

// The whole texts of the last record read, while KeepWholeTexts is on.
const ReaderWholeTexts& WalkWholeTexts(const ArchiveWalk& walk);

