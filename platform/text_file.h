// Text files as the run uses them: lines ended by CR LF on output; on input a
// line ends at a CR (a LF right after it goes with it), at most 255
// characters of a line are kept, and a Ctrl-Z ends the file.
//
// Every operation returns 0 or a DOS error number: 2, 3, 4, 5 for opening and
// creating, 101 for a write, flush or close of an output file that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct TextFile {
    int Fd = -1;
    bool Output = false;
    std::string Name;     // as the caller gave it, for messages
    // Input is read a block at a time: Data[Next, Length) is not yet taken.
    // The block is left as allocated: only what a read put there is used.
    std::unique_ptr<char[]> Data;
    std::size_t Next = 0;
    std::size_t Length = 0;
    bool Ended = false;   // the physical end or a Ctrl-Z was met, or the file was cut
    int ReadError = 0;    // a failed read, returned by the next ReadTextLine
    // What the input held up to its end, for a note after the run.
    bool SawLineFeed = false;
    bool SawCarriageReturn = false;
    bool CutAtEndlessLine = false;  // a line ran past kEndlessLine
    std::string Pending;  // output: bytes not yet written
    // An output that replaces its file whole is written to Temporary beside
    // Target and renamed over it when complete; one written in place waits
    // for OpenOutputInPlace. The two names are also kept as entries of the
    // target's directory, held open (DirFd, -1 for the current directory),
    // so that the move and the removal find them wherever the directory has
    // gone since.
    std::string Target;
    std::string Temporary;
    std::string TargetName;
    std::string TemporaryName;
    int DirFd = -1;
    // A replacement closed for writing keeps its descriptor until it is
    // synced, at its move: the syncs of a pair then share the device's time.
    int SyncFd = -1;
    std::uint64_t TemporaryInode = 0;
    bool TargetExisted = false;
    bool InPlacePending = false;
    bool TruncateFirst = false;  // opened in place: emptied by its first write
    int Slot = -1;  // its place in the list of temporary files of the run
};

// A line of directory names that runs for this long without a carriage
// return comes from a source that never ends one (/dev/zero, a device, an
// endless pipe): the file is taken to end there, after that line.
constexpr unsigned long long kEndlessLine = 1ULL << 30;

// Opens an existing text file for reading (read-only).
int OpenTextForReading(TextFile& f, std::string_view name);
// Creates a text file, or truncates an existing one, for writing.
int CreateTextFile(TextFile& f, std::string_view name);

// Begins an output that replaces the named file whole: a temporary file
// beside it (its name begins with "." and holds ".talvorn-" and the process
// id) that takes the old file's permission bits; a symbolic link is followed
// and its target replaced. Where that cannot be done (not a regular file,
// other hard links to it, a file or directory that may not be written, no
// room for the name) the output is written in place, once OpenOutputInPlace
// opens it. Leftovers of killed runs for the same file are removed. Returns
// 0, 3 when the directory is missing, 4 when no descriptor is left, or 101
// when the temporary file cannot be made for another reason (no space, no
// inode, an I/O error): a full disk is no reason to write in place.
int BeginOutput(TextFile& f, std::string_view name);
// A name resolved once to the host paths it stands for: the existing file
// it opens (LookUp 0, at Host; else the look-up's DOS error) and where an
// output of that name is made (OutputRc 0, at OutputHost), as OutputHostPath
// gives them. A run resolves its outputs once and hands the values on.
struct ResolvedName {
    std::string Name;
    int LookUp = 2;
    std::string Host;
    int OutputRc = 3;
    std::string OutputHost;
};
ResolvedName ResolveName(std::string_view name);
// BeginOutput for a name resolved beforehand.
int BeginOutput(TextFile& f, const ResolvedName& name);
// Opens (or creates) an output that is written in place; nothing for one
// that replaces its file. The old contents go only with its first write or
// its close, so an error met before then leaves them whole.
int OpenOutputInPlace(TextFile& f);
// Puts a closed replacement's data on the disk (once; nothing for an
// output written in place); 0 or 101.
int SyncReplacement(TextFile& f);
// Moves a closed replacement over the file it replaces, synced first; 0 or
// 101. A replacement that is not moved is removed.
int InstallOutput(TextFile& f);
// Removes the temporary file of an output that will not be installed.
void DiscardOutput(TextFile& f);
// Lets go of an output's replacement once its temporary file has moved.
void EndReplacement(TextFile& f);
// The name of the temporary file that process pid writes for a target of
// that name, in the target's directory.
std::string TemporaryNameOf(std::string_view targetName, long pid);
// The file an output names on the host: an existing file of another letter
// case is the one meant; a new file keeps its name. 0, or a DOS error.
int OutputHostPath(std::string_view name, std::string& host);
// Removes every temporary file of outputs not installed. Safe in a signal
// handler.
void RemoveTemporaryOutputs();
// Lists a file of the program's own (dirFd, or AT_FDCWD, and its name there)
// among the temporary files that a signal, a refused allocation or a fatal
// error removes; -1 when there is no room. Listed before it is made, and
// taken off the list with UnlistTemporaryName once it is to stay.
int ListTemporaryName(int dirFd, std::string_view name);
void UnlistTemporaryName(int& slot);
// The temporary file that is to replace the host file target whole, beside
// it, named as TemporaryNameOf says for this process. The leftovers of killed
// runs for the same file are removed first, unless RemoveLeftoversBeside
// removed them just before.
std::string TemporaryBeside(const std::string& target);
// Removes the leftovers of killed runs for each of these host files, one
// listing for the files of one directory; the next TemporaryBeside of each
// then lists nothing.
void RemoveLeftoversBeside(std::span<const std::string> targets);

// True when both names open the same existing regular file (device and
// inode), whatever their spelling: links, letter case, "." and "..".
bool IsSameFile(const ResolvedName& a, const ResolvedName& b);
// True when output names no file yet and input would name the file that
// CreateTextFile(output) makes: the same directory, the same name but for
// letter case.
bool CreationWouldName(const ResolvedName& output, const ResolvedName& input);

// Steps past a UTF-8 byte-order mark at the very start of an input, which an
// editor may put there and no DOS text begins with; true when there was one
// in the first block read. Called before the first line is read.
bool SkipByteOrderMark(TextFile& f);
// True at the physical end of the file or at its first Ctrl-Z. May read the
// next block to tell; a read that fails leaves its error for ReadTextLine.
bool TextAtEnd(TextFile& f);
// Reads one line into line: its first 255 characters are kept, the rest is
// read past without being kept.
int ReadTextLine(TextFile& f, std::string& line);

// Appends text to an output file; WriteTextLine adds CR LF and writes the
// line out, so a line that was written is in the file even if a later one
// fails.
int WriteText(TextFile& f, std::string_view text);
int WriteTextLine(TextFile& f, std::string_view text);
// Writes out and closes a file. A replacement's data starts for the disk;
// SyncReplacement (or InstallOutput) waits for it there.
int CloseTextFile(TextFile& f);

// Test seam: when set, called before each write of an output file with the
// file's name; returning a non-zero DOS error makes that write fail with it.
void SetTextWriteFault(int (*fault)(std::string_view name));
