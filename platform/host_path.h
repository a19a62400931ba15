// DOS-style names on a case-sensitive host file system.
//
// "\" and "/" both separate directories. A leading drive letter ("C:") names
// the host directory that TALVORN_DRIVE_C gives, which stands for the
// drive's root: with TALVORN_DRIVE_C=/srv/bbs, "C:\FILES\" names
// /srv/bbs/FILES/. Without it the letter is dropped, so "C:\FILES\" names
// /FILES/ and "C:FILES" names FILES in the current directory. A component is
// tried as written, then upper-cased (ASCII letters only); when neither is
// there it is looked up case-insensitively in its parent: the first match in
// byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Splits a DOS-style name after its last "\" or "/" (or after a drive
// letter when there is none): the directory part keeps its separator.
void SplitDosName(std::string_view name, std::string_view& dirPart, std::string_view& namePart);

// True when a DOS name begins with a drive letter and its colon.
bool HasDriveLetter(std::string_view dos);
// The host directory that stands for a DOS drive, as TALVORN_DRIVE_ and the
// letter (in upper case) give it in the environment; empty when none does.
std::string DriveDirectory(char letter);

// Resolves a DOS-style file name to a host path. Returns 0, or 2 when the
// last component is missing, 3 when a directory component is missing or is
// not a directory. A look-up that failed for another reason (a parent that
// cannot be listed, too many open files, an I/O error) returns the DOS error
// of its errno, which hostError receives when given (else 0).
int ResolveHostPath(std::string_view dosName, std::string& hostPath, int* hostError = nullptr);

// Resolves a DOS-style directory ("" is the current directory) to a host
// directory path ending in "/" (or "" for the current directory).
// Returns 0, 3, or the DOS error of a failed look-up as ResolveHostPath.
int ResolveHostDirectory(std::string_view dosDir, std::string& hostDir, int* hostError = nullptr);

// One read of a host directory: every name but "." and ".." in the order the
// host lists them, each as its type byte (the host's DT_ value), the name and
// a NUL. Shared by the directory search that made it and by name resolution,
// which answers from the directory read last.
struct HostDirectoryRead {
    std::string HostDir;
    std::vector<char> Entries;
    std::size_t Count = 0;
    int HostError = 0;  // errno of a read that failed part way
};

// The name of the entry that begins at in a directory read: each entry is
// its type byte, then its name and a NUL.
inline const char* ReadEntryName(const HostDirectoryRead& read, std::uint32_t at) {
    return read.Entries.data() + at + 1;
}

// Reads hostDir ("" is the current directory) once and makes it the directory
// that name resolution answers from; nullptr when it cannot be opened. When
// hostError is given it receives the errno of an open or a read that failed
// (a read that fails part way keeps the names read before), else 0.
std::shared_ptr<const HostDirectoryRead> ReadHostDirectory(const std::string& hostDir,
                                                           int* hostError = nullptr);

// Forgets the directory read and every cached resolution (a test that
// changes a directory behind the program's back calls it).
void ForgetHostListings();

// Test seam: how many times a host directory has been read.
int HostDirectoryReadsForTests();

// The host path with every symbolic link and "." or ".." resolved; false
// when it names nothing (a dangling link).
bool RealHostPath(const std::string& hostPath, std::string& real);

// True when the host path names a regular file (links followed).
bool IsRegularHostFile(const std::string& hostPath);

// Maps a host errno from opening or creating a file to a DOS error number.
int DosErrorFromErrno(int err);

// True when the two names are equal ignoring ASCII letter case.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
