// Text files as the run uses them: lines ended by CR LF on output; on input a
// line ends at a CR (a LF right after it goes with it), at most 255
// characters of a line are kept, and a Ctrl-Z ends the file.
//
// Every operation returns 0 or a DOS error number: 2, 3, 4, 5 for opening and
// creating, 101 for a write, flush or close of an output file that failed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TextFile {
    int Fd = -1;
    bool Output = false;
    std::string Name;     // as the caller gave it, for messages
    std::string Data;     // input: the file's bytes up to the first Ctrl-Z
    std::size_t Next = 0;  // input: position of the next line
    std::string Pending;  // output: bytes not yet written
};

// Opens an existing text file for reading (read-only).
int OpenTextForReading(TextFile& f, std::string_view name);
// Creates a text file, or truncates an existing one, for writing.
int CreateTextFile(TextFile& f, std::string_view name);

// True at the physical end of the file or at its first Ctrl-Z.
bool TextAtEnd(const TextFile& f);
// Reads one line (its first 255 characters) into line.
int ReadTextLine(TextFile& f, std::string& line);

// Appends text to an output file; WriteTextLine adds CR LF and writes the
// line out, so a line that was written is in the file even if a later one
// fails.
int WriteText(TextFile& f, std::string_view text);
int WriteTextLine(TextFile& f, std::string_view text);
int CloseTextFile(TextFile& f);

// Test seam: when set, called before each write of an output file with the
// file's name; returning a non-zero DOS error makes that write fail with it.
void SetTextWriteFault(int (*fault)(std::string_view name));
