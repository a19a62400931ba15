// talvorn-list: every directory record that the archive reader yields, for
// each named file, as aligned text or as one JSON object per line.
//
// It uses only the reader's interface, so each format the reader learns is
// listed with no change here.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/detect.h"

namespace {

constexpr const char* kUsage =
    "Usage: talvorn-list [--scan] [--json] ARCHIVE...\n"
    "Lists every directory record of each archive (ZIP, ARC/PAK, ZOO, LZH, DWC).\n"
    "  --scan   also find archives inside other files (self-extracting programs)\n"
    "  --json   one JSON object per line per entry instead of aligned text\n"
    "  --central  read a ZIP whose end record vouches for it from its end, as\n"
    "           the report run does: its central records and end record only\n"
    "  --help   show this text\n"
    "Exit status: 0 all files listed, 1 usage error, 2 a file was no archive or could not be opened.\n";

const char* TypeName(ArchiveType type) {
    switch (type) {
        case kTypeArc: return "ARC";
        case kTypeZip: return "ZIP";
        case kTypeZoo: return "ZOO";
        case kTypeLzh: return "LZH";
        case kTypeDwc: return "DWC";
        default: return "none";
    }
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
// from an archive reaches the terminal.
void AddEscaped(std::string_view s) {
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F) {
            gLine.push_back(ch);
        } else {
            AddFormat("\\x%02X", b);
        }
    }
}

// A JSON string in which each byte b stands for the character U+00bb, so the
// exact bytes can be recovered. Control characters, C1 controls included,
// are written as \u escapes.
void AddJsonString(std::string_view s) {
    gLine.push_back('"');
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            gLine.push_back('\\');
            gLine.push_back(ch);
        } else if (b < 0x20 || (b >= 0x7F && b < 0xA0)) {
            AddFormat("\\u%04x", b);
        } else if (b < 0x80) {
            gLine.push_back(ch);
        } else {
            gLine.push_back(static_cast<char>(0xC0 | (b >> 6)));
            gLine.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    gLine.push_back('"');
}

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

void TextEntry(const ArchiveEntry& e) {
    AddFormat("%5llu  ", e.Kind);
    AddWhen(e.DateTime);
    AddFormat(" %11llu %11llu  %08llX", e.FullOriginalSize, e.FullPackedSize, e.Crc);
    AddFormat("  %02llX    ", e.Attr);
    AddEscaped(e.Path);
    AddEscaped(e.Name);
    if (!e.Comment.Empty()) {
        Add("  \"");
        AddEscaped(e.Comment);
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

void JsonEntry(const std::string& name, ArchiveType type, const ArchiveEntry& e) {
    JsonStart(name, type);
    Add(",\"Kind\":");
    AddNumber(e.Kind);
    Add(",\"Name\":");
    AddJsonString(e.Name);
    Add(",\"Path\":");
    AddJsonString(e.Path);
    Add(",\"Extra\":");
    AddJsonString(e.Extra);
    Add(",\"Comment\":");
    AddJsonString(e.Comment);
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
    Add(",\"When\":\"");
    AddWhen(e.DateTime);
    Add("\"}\n");
    Flush();
}

// Lists one named file; false when it is no archive or cannot be opened.
bool ListArchive(const std::string& name, bool json, ArchiveEntry& entry) {
    const char* error = nullptr;
    ArchiveType type = kTypeNone;
    if (name.size() > Text::Capacity()) {
        error = "name too long";
    } else {
        const Text archiveName(name);
        type = DetectArchiveType(archiveName);
        if (type == kTypeNoMemory) {
            error = "not enough memory";
        } else if (type == kTypeNone) {
            // Opening it as no type tells a missing file from one of no format.
            const bool opens = OpenArchive(archiveName, kTypeNone);
            if (opens) CloseArchive();
            error = opens ? "not an archive" : "cannot be opened";
        } else if (!OpenArchive(archiveName, type)) {
            error = "cannot be opened";
        }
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
    while (ReadNextEntry(entry)) {
        if (json) {
            JsonEntry(name, type, entry);
        } else {
            TextEntry(entry);
        }
    }
    CloseArchive();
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
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--scan") {
            scan = true;
        } else if (options && arg == "--central") {
            central = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "talvorn-list: unknown option %s\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 1;
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    StartArchiveReader();
    ReaderSettings.ScanExecutables = scan;
    ReaderSettings.ReadZipFromEnd = central;
    gLine.reserve(2048);
    ArchiveEntry entry;
    bool allListed = true;
    for (const std::string& name : names) {
        if (!ListArchive(name, json, entry)) allListed = false;
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "talvorn-list: cannot write the listing\n");
        return 2;
    }
    return allListed ? 0 : 2;
}
