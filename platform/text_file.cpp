#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host_path.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kMaxLine = 255;
constexpr int kWriteFault = 101;

int (*gWriteFault)(std::string_view) = nullptr;

int FlushPending(TextFile& f) {
    if (gWriteFault != nullptr && !f.Pending.empty()) {
        const int rc = gWriteFault(f.Name);
        if (rc != 0) return rc;
    }
    std::size_t done = 0;
    while (done < f.Pending.size()) {
        const ssize_t n = write(f.Fd, f.Pending.data() + done, f.Pending.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            f.Pending.erase(0, done);
            return kWriteFault;
        }
        done += static_cast<std::size_t>(n);
    }
    f.Pending.clear();
    return 0;
}

}  // namespace

void SetTextWriteFault(int (*fault)(std::string_view name)) { gWriteFault = fault; }

int OpenTextForReading(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.Name.assign(name);
    std::string host;
    int rc = ResolveHostPath(name, host);
    if (rc != 0) return rc;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return 5;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return 30;  // read fault
        }
        if (n == 0) break;
        f.Data.append(buf, static_cast<std::size_t>(n));
        // Nothing after a Ctrl-Z is part of the file.
        const std::size_t z = f.Data.find(kCtrlZ);
        if (z != std::string::npos) {
            f.Data.resize(z);
            break;
        }
    }
    close(fd);
    return 0;
}

int CreateTextFile(TextFile& f, std::string_view name) {
    f = TextFile{};
    f.Name.assign(name);
    f.Output = true;
    // An output file may be new: resolve its directory, keep its name.
    std::string host;
    std::string_view dirPart, namePart;
    SplitDosName(name, dirPart, namePart);
    if (namePart.empty()) return 3;
    std::string hostDir;
    if (ResolveHostDirectory(dirPart, hostDir) != 0) return 3;
    // An existing file of another letter case is the one that is meant.
    if (ResolveHostPath(name, host) != 0) host = hostDir + std::string(namePart);
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    f.Fd = fd;
    return 0;
}

bool TextAtEnd(const TextFile& f) { return f.Next >= f.Data.size(); }

int ReadTextLine(TextFile& f, std::string& line) {
    line.clear();
    if (f.Fd >= 0 && f.Output) return 104;  // not open for input
    const std::size_t cr = f.Data.find('\r', f.Next);
    const std::size_t end = cr == std::string::npos ? f.Data.size() : cr;
    const std::size_t len = end - f.Next;
    line.assign(f.Data, f.Next, len < kMaxLine ? len : kMaxLine);
    f.Next = end;
    if (cr != std::string::npos) {
        ++f.Next;
        if (f.Next < f.Data.size() && f.Data[f.Next] == '\n') ++f.Next;
    }
    return 0;
}

int WriteText(TextFile& f, std::string_view text) {
    if (f.Fd < 0 || !f.Output) return 105;  // not open for output
    f.Pending.append(text);
    return 0;
}

int WriteTextLine(TextFile& f, std::string_view text) {
    const int rc = WriteText(f, text);
    if (rc != 0) return rc;
    f.Pending.append("\r\n");
    return FlushPending(f);
}

int CloseTextFile(TextFile& f) {
    int rc = 0;
    if (f.Fd >= 0) {
        if (f.Output) {
            rc = FlushPending(f);
            if (close(f.Fd) != 0 && rc == 0) rc = kWriteFault;
        } else {
            close(f.Fd);
        }
    }
    f.Fd = -1;
    f.Data.clear();
    return rc;
}
