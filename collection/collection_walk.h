// The walk over a collection that the report run and the lister share: the
// path list read by the run's rules (a line ends at a carriage return, 255
// characters are kept, Ctrl-Z ends the file, a byte-order mark before the
// first line is skipped), each line's directory searched for *.zip in the
// order the host lists it (or for every regular file, each marked with
// whether the *.zip search finds it), and the notes on what could not be
// read: a line that found nothing, a directory that could not be searched, a
// file that could not be opened or read. What is done with each file found
// is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/bounded_text.h"
#include "platform/byte_file.h"
#include "platform/dir_search.h"
#include "platform/text_file.h"

// At most this many notes of one kind are named; the rest are counted, so a
// path list of any length costs the same memory.
constexpr std::size_t kNotesKept = 20;

struct NoteList {
    std::vector<std::string> First;  // at most kNotesKept notes
    std::int64_t More = 0;           // noted past those
};

void AddNote(NoteList& list, std::string text);
// The list's notes, then a line "and N more <what>" for the rest.
void AddNoteLines(std::vector<std::string>& lines, const NoteList& list, std::string_view what);

// What the walk could not read, for the notes after the run.
struct CollectionNotes {
    std::string PathListName;  // as a note shows it
    bool ByteOrderMark = false;
    bool LineFeedsOnly = false;
    bool EndlessLine = false;
    NoteList LinesThatFoundNothing;
    NoteList Directories;
    NoteList Files;
};

// The path-list line being searched.
struct CollectionLine {
    std::string Typed;  // as the path list holds it, which the look-up tries first
    Text Path;          // upper-cased: as Talvorn.dat shows it
    std::int64_t Number = 0;
};

struct CollectionWalk {
    // Set before the walk: each line's search finds every regular file of
    // its directory, not only the *.zip files that the run reads.
    bool EveryFile = false;
    TextFile PathList;
    CollectionLine Line;
    // The current line's search; Search.Name and Search.HostPath name the
    // file found last.
    SearchRec Search;
    // The file found last is one that the line's *.zip search finds: always,
    // unless EveryFile is set.
    bool RunReads = true;
    // A second cursor over the same search, a window ahead: the files it
    // passes are read ahead while the caller works on the ones before them.
    SearchRec Ahead;
    bool AheadLeft = false;
    bool LineBegun = false;  // the line's search has begun
    bool LineOpen = false;   // and has not ended
    bool Missing = false;   // its directory does not exist
    std::int64_t Found = 0;  // files found for the line so far
    CollectionNotes Notes;
};

// Opens the path list for the walk; 0 or the DOS error number of the open.
int OpenCollection(CollectionWalk& walk, std::string_view pathListName);
// Reads the next line into walk.Line; false at the end of the path list, or
// with readError set to the DOS error of a read that failed.
bool NextCollectionLine(CollectionWalk& walk, int& readError);
// The next file of the line's search, in search order, in walk.Search; false
// when the line has no more, and then the line's notes are taken: a line that
// found nothing (with what may be the cause), a directory there but not
// searched. A byte-file failure left from before is taken and dropped.
bool NextCollectionFile(CollectionWalk& walk);
// Notes a file that could not be opened or read, by its host path.
void NoteFileFailure(CollectionWalk& walk, std::string_view hostPath, const ByteFileFailure& failure);
// Closes the path list; the notes on its line ends are taken.
void CloseCollection(CollectionWalk& walk);

// The walk's notes as standard error shows them, without the program's name:
// those on what it found (a byte-order mark skipped, lines that found
// nothing, directories not searched, files not opened or read), and those on
// the path list's line ends, which come last.
void AddCollectionNoteLines(std::vector<std::string>& lines, const CollectionNotes& notes);
void AddPathListNoteLines(std::vector<std::string>& lines, const CollectionNotes& notes);

// A host name as a note shows it, so that no name sends a terminal sequence
// to standard error.
std::string NoteName(std::string_view hostPath);
