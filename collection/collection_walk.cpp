#include "collection/collection_walk.h"

#include "archive/names.h"
#include "platform/host_error.h"
#include "platform/host_path.h"
#include "platform/note_text.h"
#include "platform/read_ahead.h"

namespace {

// The UTF-8 byte-order mark, which an editor may put before a line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A path-list line as a note shows it: quoted, so that blanks at its end
// show, and a byte-order mark spelled out, since a terminal shows none.
std::string ShownLine(std::string_view line) {
    std::string shown = "\"";
    if (line.starts_with(kByteOrderMark)) {
        shown += "\\xEF\\xBB\\xBF";
        line.remove_prefix(kByteOrderMark.size());
    }
    return shown + PrintableName(line) + "\"";
}

// A line that found no file because its directory does not exist, or
// because of what it holds besides its directory (a byte-order mark, blanks
// at its end, which the search takes as part of a name): its summary line
// shows 0 files, and the note says why that may be so. Nothing for a line
// whose directory simply holds no *.zip.
void NoteLineThatFoundNothing(CollectionNotes& notes, const CollectionLine& line, bool directoryMissing) {
    const std::string_view typed = line.Typed;
    std::vector<std::string> hints;
    if (typed.starts_with(kByteOrderMark)) hints.emplace_back("the line begins with a UTF-8 byte-order mark");
    const std::size_t end = typed.find_last_not_of(" \t");
    const std::size_t blanks = typed.size() - (end == std::string_view::npos ? 0 : end + 1);
    if (blanks > 0)
        hints.push_back("the line ends in " + std::to_string(blanks) + (blanks == 1 ? " blank" : " blanks"));
    if (!directoryMissing && hints.empty()) return;
    if (directoryMissing && HasDriveLetter(typed)) {
        const char letter = static_cast<char>(typed[0] & ~0x20);
        const std::string setting = std::string("TALVORN_DRIVE_") + letter;
        const std::string drive = DriveDirectory(letter);
        hints.push_back(drive.empty()
                            ? "a drive letter is dropped unless " + setting + " names the drive's directory"
                            : std::string("drive ") + letter + ": is " + PrintableName(drive) + ", from " + setting);
    }
    std::string note = std::string(directoryMissing ? "no such directory" : "no file found") + ": line " +
                       std::to_string(line.Number) + " of " + notes.PathListName + ", " + ShownLine(typed);
    for (std::size_t i = 0; i < hints.size(); ++i) note += (i == 0 ? " (" : "; ") + hints[i];
    if (!hints.empty()) note += ")";
    AddNote(notes.LinesThatFoundNothing, std::move(note));
}

// The end of a line's search: what it found nothing for, or could not
// search, is noted.
void EndLine(CollectionWalk& walk) {
    walk.LineOpen = false;
    ReadAheadDropQueued();
    if (walk.Found == 0) NoteLineThatFoundNothing(walk.Notes, walk.Line, walk.Missing);
    // A directory that is there but would not be read, or whose path could
    // not be looked up, is news too: named by its line, as the path list
    // spells it, so two lines of one directory give two notes.
    const SearchRec& search = walk.Search;
    if (search.HostError != 0)
        AddNote(walk.Notes.Directories, "cannot search line " + std::to_string(walk.Line.Number) + " of " +
                                            walk.Notes.PathListName + ", " + ShownLine(walk.Line.Typed) + " (" +
                                            HostErrorReason(search.HostError) + ")");
}

}  // namespace

void AddNote(NoteList& list, std::string text) {
    if (list.First.size() < kNotesKept)
        list.First.push_back(std::move(text));
    else
        ++list.More;
}

void AddNoteLines(std::vector<std::string>& lines, const NoteList& list, std::string_view what) {
    lines.insert(lines.end(), list.First.begin(), list.First.end());
    if (list.More > 0) lines.push_back("and " + std::to_string(list.More) + " more " + std::string(what));
}

std::string NoteName(std::string_view hostPath) { return hostPath.empty() ? "." : PrintableName(hostPath); }

int OpenCollection(CollectionWalk& walk, std::string_view pathListName) {
    walk.Notes = CollectionNotes{};
    walk.Notes.PathListName = PrintableName(pathListName);
    walk.Line = CollectionLine{};
    walk.LineBegun = false;
    walk.LineOpen = false;
    const int code = OpenTextForReading(walk.PathList, pathListName);
    if (code == 0) walk.Notes.ByteOrderMark = SkipByteOrderMark(walk.PathList);
    return code;
}

bool NextCollectionLine(CollectionWalk& walk, int& readError) {
    readError = 0;
    if (walk.LineOpen) EndLine(walk);
    if (TextAtEnd(walk.PathList)) return false;
    readError = ReadTextLine(walk.PathList, walk.Line.Typed);
    if (readError != 0) return false;
    walk.Line.Path = UpperCaseText(Text(walk.Line.Typed));
    ++walk.Line.Number;
    walk.Found = 0;
    walk.LineBegun = false;
    walk.Missing = false;
    walk.AheadLeft = false;
    walk.Search = SearchRec{};
    return true;
}

bool NextCollectionFile(CollectionWalk& walk) {
    int rc = 0;
    if (!walk.LineBegun) {
        // The line is looked up as it is spelled before it is upper-cased,
        // so that a line in the directory's own case is found under a parent
        // that may be entered but not listed.
        walk.LineBegun = true;
        walk.LineOpen = true;
        rc = FindFirst(walk.Line.Typed + (walk.EveryFile ? "*" : "*.zip"), kAttrArchive, walk.Search);
        // Not there at all, rather than there and not read.
        walk.Missing = rc == 3 && walk.Search.HostError == 0;
        if (rc == 0) {
            walk.Ahead = walk.Search;
            walk.AheadLeft = ReadAheadRunning();
        }
    } else if (walk.LineOpen) {
        rc = FindNext(walk.Search);
        if (rc == 0) ReadAheadReached();
    } else {
        return false;
    }
    if (rc != 0) {
        EndLine(walk);
        return false;
    }
    while (walk.AheadLeft && ReadAheadRoom() > 0) {
        walk.AheadLeft = FindNext(walk.Ahead) == 0;
        if (walk.AheadLeft) ReadAheadFile(walk.Ahead.HostPath);
    }
    ++walk.Found;
    // The name part of a search for every file is the *.zip one's but for
    // its ".zip": the same prefix, the same wildcards.
    walk.RunReads = !walk.EveryFile || WildcardMatch(walk.Search.Pattern + ".zip", walk.Search.Name);
    TakeByteFileFailure();  // news of an earlier file, not of this one
    return true;
}

void NoteFileFailure(CollectionWalk& walk, std::string_view hostPath, const ByteFileFailure& failure) {
    if (failure.HostError == 0) return;
    AddNote(walk.Notes.Files, std::string(failure.AtOpen ? "cannot open " : "cannot read ") + NoteName(hostPath) +
                                  " (" + HostErrorReason(failure.HostError) + ")");
}

void AddCollectionNoteLines(std::vector<std::string>& lines, const CollectionNotes& notes) {
    if (notes.ByteOrderMark)
        lines.push_back("the path list " + notes.PathListName + " begins with a UTF-8 byte-order mark: skipped");
    AddNoteLines(lines, notes.LinesThatFoundNothing, "lines of the path list that found nothing");
    AddNoteLines(lines, notes.Directories, "directories that could not be searched");
    AddNoteLines(lines, notes.Files, "archives that could not be opened or read");
}

void AddPathListNoteLines(std::vector<std::string>& lines, const CollectionNotes& notes) {
    if (notes.LineFeedsOnly)
        lines.push_back("the path list " + notes.PathListName +
                        " holds line feeds but no carriage return: read as a single line; path lists "
                        "end their lines with CR LF");
    if (notes.EndlessLine)
        lines.push_back("the path list " + notes.PathListName +
                        " has a line of more than 1 GiB without a carriage return: read no further");
}

void CloseCollection(CollectionWalk& walk) {
    if (walk.LineOpen) EndLine(walk);
    walk.Notes.LineFeedsOnly = walk.PathList.SawLineFeed && !walk.PathList.SawCarriageReturn;
    walk.Notes.EndlessLine = walk.PathList.CutAtEndlessLine;
    CloseTextFile(walk.PathList);
}
