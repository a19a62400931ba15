#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int OpenDirectoryHandle(const std::string& hostDir) {
    return open(hostDir.empty() ? "." : hostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void CloseDirectoryHandle(int handle) {
    if (handle >= 0) close(handle);
}

bool IdentityAt(int dirHandle, const std::string& name, FileIdentity& identity) {
    struct statx sx {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (statx(dirHandle >= 0 ? dirHandle : AT_FDCWD, name.c_str(), AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0)
        return false;
    // A file system that cannot say one of them gives nothing to compare.
    if ((sx.stx_mask & kWanted) != kWanted) return false;
    identity.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.Inode = sx.stx_ino;
    identity.Size = static_cast<std::int64_t>(sx.stx_size);
    identity.ModifiedSeconds = sx.stx_mtime.tv_sec;
    identity.ModifiedNanoseconds = sx.stx_mtime.tv_nsec;
    identity.ChangedSeconds = sx.stx_ctime.tv_sec;
    identity.ChangedNanoseconds = sx.stx_ctime.tv_nsec;
    return true;
}
