#include "platform/host_error.h"

#include <cerrno>
#include <cstring>

const char* HostErrorReason(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "permission denied";
        case EIO: return "I/O error";
        case EMFILE:
        case ENFILE: return "too many open files";
        case ENOENT: return "not found";
        case ENOTDIR: return "a directory of the name is not a directory";
        case EISDIR: return "is a directory";
        case ELOOP: return "too many symbolic links";
        case ENAMETOOLONG: return "name too long";
        case ENOMEM: return "out of memory";
        default: return std::strerror(err);
    }
}
