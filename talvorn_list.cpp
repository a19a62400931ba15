// talvorn-list: every directory record that the archive reader yields, for
// each named file, as aligned text or as one JSON object per line.
//
// It uses only the reader's interface and its walker table, so each format
// the reader learns is listed with no change here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "archive/names.h"
#include "archive/walker_table.h"
#include "platform/host_error.h"
#include "platform/host_path.h"
#include "platform/json_text.h"

#ifndef TALVORN_VERSION
#define TALVORN_VERSION "unknown"
#endif

namespace {

// The usage text, its formats as the reader's walker table lists them.
std::string Usage() {
    std::string formats;
    for (const WalkerRow* row : WalkerTable) {
        if (!formats.empty()) formats += ", ";
        formats += row->Formats;
    }
    return "Usage: talvorn-list [--scan] [--central] [--json] ARCHIVE...\n"
           "Lists every directory record of each archive (" +
           formats +
           ").\n"
           "Each ARCHIVE is a path, opened as typed; one that does not exist is looked\n"
           "up the DOS way (upper-cased, then case-insensitively).\n"
           "  --scan     also find archives inside other files (self-extracting programs)\n"
           "  --json     one JSON object per line per entry instead of aligned text\n"
           "  --central  read a ZIP whose end record vouches for it from its end, as\n"
           "             the report run does: its central records and end record only\n"
           "  --version  show the version\n"
           "  --help     show this text\n"
           "Exit status: 0 all files listed, 1 usage error, 2 a file was no archive or could not be opened.\n";
}

const char* TypeName(ArchiveType type) {
    const WalkerRow* row = FindWalker(type);
    return row != nullptr ? row->Name : "none";
}

// The output line being built; one buffer for the whole run.
std::string gLine;

void Add(std::string_view s) { gLine.append(s); }

void AddFormat(const char* format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    if (n > 0) gLine.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

void AddNumber(long long v) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", v);
    if (n > 0) gLine.append(buf, static_cast<std::size_t>(n));
}

// Bytes that are not printable ASCII are shown as \xNN, so no control code
// from an archive reaches the terminal, and a backslash as \\, so that a
// name's own backslashes cannot be taken for an escape.
void AddEscaped(std::string_view s) {
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            gLine.append("\\\\");
        } else if (b >= 0x20 && b < 0x7F) {
            gLine.push_back(ch);
        } else {
            AddFormat("\\x%02X", b);
        }
    }
}

void AddJsonString(std::string_view s) { AppendJsonString(gLine, s); }

// "YYYY-MM-DD HH:MM:SS" from a DOS date (high half) and time (low half),
// decoded as stored, without checks.
void AddWhen(std::uint32_t dateTime) {
    const std::uint32_t date = dateTime >> 16;
    const std::uint32_t time = dateTime & 0xFFFF;
    AddFormat("%04llu-%02llu-%02llu", 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    AddFormat(" %02llu:%02llu:%02llu", time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

void Flush() {
    std::fwrite(gLine.data(), 1, gLine.size(), stdout);
    gLine.clear();
}

void TextHeader(const std::string& name, ArchiveType type) {
    Add("Archive: ");
    AddEscaped(name);
    Add("  type ");
    AddNumber(type);
    Add(" ");
    Add(TypeName(type));
    Add("\n Kind  Date       Time        Original      Packed  CRC       Attr  Name\n");
    Flush();
}

void TextEntry(const ArchiveEntry& e, const ReaderWholeTexts& whole) {
    AddFormat("%5llu  ", e.Kind);
    AddWhen(e.DateTime);
    AddFormat(" %11llu %11llu  %08llX", e.FullOriginalSize, e.FullPackedSize, e.Crc);
    AddFormat("  %02llX    ", e.Attr);
    // The whole name and comment, which the record's fields may have cut.
    AddEscaped(whole.Name);
    if (!whole.Comment.empty()) {
        Add("  \"");
        AddEscaped(whole.Comment);
        Add("\"");
    }
    while (!gLine.empty() && gLine.back() == ' ') gLine.pop_back();
    Add("\n");
    Flush();
}

void JsonStart(const std::string& name, ArchiveType type) {
    Add("{\"archive\":");
    AddJsonString(name);
    Add(",\"type\":");
    AddNumber(type);
}

void JsonEntry(const std::string& name, ArchiveType type, const ArchiveEntry& e, const ReaderWholeTexts& whole) {
    JsonStart(name, type);
    Add(",\"Record\":\"");
    Add(RecordName(e.Record));
    Add("\",\"Kind\":");
    AddNumber(e.Kind);
    Add(",\"Name\":");
    AddJsonString(e.Name);
    Add(",\"Path\":");
    AddJsonString(e.Path);
    Add(",\"Extra\":");
    AddJsonString(e.Extra);
    Add(",\"Comment\":");
    AddJsonString(e.Comment);
    Add(",\"FullName\":");
    AddJsonString(whole.Name);
    Add(",\"FullComment\":");
    AddJsonString(whole.Comment);
    Add(",\"OriginalSize\":");
    AddNumber(static_cast<long long>(e.FullOriginalSize));
    Add(",\"PackedSize\":");
    AddNumber(static_cast<long long>(e.FullPackedSize));
    Add(",\"DateTime\":");
    AddNumber(e.DateTime);
    Add(",\"Crc\":");
    AddNumber(e.Crc);
    Add(",\"Attr\":");
    AddNumber(e.Attr);
    Add(",\"HeaderPos\":");
    AddNumber(e.HeaderPos);
    Add(",\"RecordLen\":");
    AddNumber(e.RecordLen);
    Add(",\"InternalAttr\":");
    AddNumber(e.InternalAttr);
    Add(",\"Flags\":");
    AddNumber(e.Flags);
    // A record that names the host system that made it gives it, and its
    // method, which its kind may hold only in part.
    if (e.HostOs != kNoHostOs) {
        Add(",\"Method\":");
        AddNumber(e.Method);
        Add(",\"HostOs\":");
        AddNumber(e.HostOs);
    }
    Add(",\"When\":\"");
    AddWhen(e.DateTime);
    Add("\"}\n");
    Flush();
}

// Why a failed open or read leaves a file unlisted: a missing file in the
// lister's words, anything else as the run's notes say it.
const char* ErrnoReason(int err) {
    switch (err) {
        case ENOENT: return "no such file";
        case ENOTDIR: return "no such file (a part of its path is not a directory)";
        default: return HostErrorReason(err);
    }
}

// Opens a host path without waiting (a FIFO would hold a plain open until a
// writer came) and checks that it names a regular file that can be read.
// Returns nullptr when it does, else the reason; missing tells a path that
// does not exist.
const char* ProbeHostPath(const std::string& path, bool& missing) {
    missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        return ErrnoReason(errno);
    }
    const char* reason = nullptr;
    struct stat st {};
    unsigned char probe = 0;
    if (fstat(fd, &st) != 0) {
        reason = ErrnoReason(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = "is a directory";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (pread(fd, &probe, 1, 0) < 0) {
        reason = ErrnoReason(errno);
    } else if (st.st_size == 0) {
        reason = "empty file, not an archive";
    }
    close(fd);
    return reason;
}

// The host path of a name from the command line: the name as typed when
// that exists, else the name looked up the DOS way. Returns nullptr, or why
// the file cannot be listed.
const char* FindArchive(const std::string& name, std::string& hostPath) {
    bool missing = false;
    hostPath = name;
    const char* reason = ProbeHostPath(hostPath, missing);
    if (!missing || name.size() > Text::Capacity()) return reason;
    const char* typedReason = reason;
    if (ResolveHostPath(UpperCaseText(Text(name)), hostPath) != 0) return typedReason;
    return ProbeHostPath(hostPath, missing);
}

// The reader takes names of at most 255 characters. A longer host path is
// reached from inside its directory, by its last component, which a host
// file name never makes longer than that; home is where to come back to.
const char* EnterDirectoryOf(std::string& hostPath, int home) {
    if (hostPath.size() <= Text::Capacity()) return nullptr;
    const std::size_t slash = hostPath.rfind('/');
    if (home < 0 || slash == std::string::npos || hostPath.size() - slash - 1 > Text::Capacity())
        return "name longer than 255 characters";
    // A failed change leaves the current directory where it was.
    if (chdir(slash == 0 ? "/" : hostPath.substr(0, slash).c_str()) != 0) return ErrnoReason(errno);
    hostPath.erase(0, slash + 1);
    return nullptr;
}

// Lists one named file; false when it is no archive or cannot be opened.
bool ListArchive(ArchiveWalk& walk, const std::string& name, bool json, ArchiveEntry& entry, int home) {
    static std::string hostPath;
    ArchiveType type = kTypeNone;
    const char* error = FindArchive(name, hostPath);
    const bool moved = error == nullptr && hostPath.size() > Text::Capacity();
    if (error == nullptr) error = EnterDirectoryOf(hostPath, home);
    if (error == nullptr) {
        const Text archiveName(hostPath);
        type = DetectArchiveType(walk, archiveName);
        if (type == kTypeNoMemory) {
            error = "not enough memory";
        } else if (type == kTypeNone) {
            error = "not an archive of a known type";
        } else if (!OpenArchive(walk, archiveName, type)) {
            error = "cannot be opened";
        }
    }
    // The archive stays open by its descriptor; later names are relative to
    // where the lister was started.
    if (moved && fchdir(home) != 0 && error == nullptr) {
        CloseArchive(walk);
        error = "cannot come back to the current directory";
    }
    if (error != nullptr) {
        if (json) {
            JsonStart(name, type);
            Add(",\"error\":");
            AddJsonString(error);
            Add("}\n");
            Flush();
        }
        std::fflush(stdout);
        gLine.clear();
        AddEscaped(name);
        std::fprintf(stderr, "talvorn-list: %s: %s\n", gLine.c_str(), error);
        gLine.clear();
        return false;
    }
    if (!json) TextHeader(name, type);
    const ReaderWholeTexts& whole = WalkWholeTexts(walk);
    while (ReadNextEntry(walk, entry)) {
        if (json) {
            JsonEntry(name, type, entry, whole);
        } else {
            TextEntry(entry, whole);
        }
    }
    CloseArchive(walk);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bool scan = false;
    bool central = false;
    std::vector<std::string> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        } else if (options && arg == "--version") {
            std::fputs("talvorn-list " TALVORN_VERSION "\n", stdout);
            return 0;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--scan") {
            scan = true;
        } else if (options && arg == "--central") {
            central = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "talvorn-list: unknown option %s\n", argv[i]);
            std::fputs(Usage().c_str(), stderr);
            return 1;
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) {
        std::fputs(Usage().c_str(), stderr);
        return 1;
    }

    StartArchiveReader();
    ReaderSettings.ScanExecutables = scan;
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ReadZipFromEnd = central;
    gLine.reserve(2048);
    ArchiveWalk walk;
    ArchiveEntry entry;
    bool allListed = true;
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : names) {
        if (!ListArchive(walk, name, json, entry, home)) allListed = false;
    }
    if (home >= 0) close(home);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "talvorn-list: cannot write the listing\n");
        return 2;
    }
    return allListed ? 0 : 2;
}
