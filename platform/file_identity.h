// What tells one state of a file from another: where it lives (device and
// inode), its size and its modification and change times. A file rewritten,
// replaced, removed or changed in place shows another identity afterwards,
// as far as the file system's clock tells writes apart: where its times are
// coarser than the writes (a FAT volume's two seconds, a network file
// system's cached attributes), a change in place of the same size within
// one tick of the last one shows the same identity.
#pragma once

#include <cstdint>
#include <string>

struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;
    std::int64_t ChangedSeconds = 0;
    std::int64_t ChangedNanoseconds = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A handle on a host directory ("" is the current directory) for looking
// names up in it, or -1 when it cannot be opened; closed with
// CloseDirectoryHandle.
int OpenDirectoryHandle(const std::string& hostDir);
void CloseDirectoryHandle(int handle);

// The identity of the file a name in the directory names now, symbolic links
// followed (statx from the directory's handle; a handle of -1 takes the name
// from the current directory). False when the name is gone or cannot be
// looked at.
bool IdentityAt(int dirHandle, const std::string& name, FileIdentity& identity);
