#include "archive/detect.h"
#include "archive/walker_support.h"

#include <cstring>

#include "archive/names.h"
#include "platform/memory.h"

namespace {

// Bytes read for the signature tests.
constexpr std::size_t kSignatureRead = 29;
// Bytes searched for an embedded archive.
constexpr std::size_t kScanExecutable = 20000;
constexpr std::size_t kScanOther = 1000;
// The search needs this much after a candidate position, and a file this
// long, to be searched at all.
constexpr std::size_t kScanTail = 100;
constexpr std::size_t kScanMinimum = 200;
constexpr std::size_t kScanReadMinimum = 24;

// Characters an embedded ARC or LZH header's name may hold: no lower case,
// no blank, none of + , ; = ~ : \ and nothing from 127 up.
bool IsValidNameChar(unsigned char c) {
    return c == 33 || (c >= 35 && c <= 41) || c == 45 || c == 46 || (c >= 48 && c <= 57) ||
           (c >= 64 && c <= 91) || (c >= 93 && c <= 96) || c == 123 || c == 125;
}

bool NameCheck(std::string_view stored) {
    const Text name = NamePart(Text(stored));
    if (name.Empty()) return false;
    for (char c : name.View())
        if (!IsValidNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SizeCheck(std::int32_t packed, std::int32_t original, std::int64_t fileSize) {
    return packed >= 0 && packed < fileSize && original >= packed;
}

std::int32_t Signed32(const unsigned char* p, std::size_t at) {
    return static_cast<std::int32_t>(Le32(p, at));
}

bool IsLzhMethod(const unsigned char* p) {
    return p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-';
}

bool IsZipLocal(const unsigned char* p) { return p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x03 && p[3] == 0x04; }

// The signatures at the start of a file, tested in the order ARC, ZIP, ZOO,
// LZH; bytes beyond the n that arrived never match. A level-0 LZH header of
// 26 bytes (a 4-character name) begins with 0x1A too, and no ARC member name
// begins "-lh?-", so such a file is LZH. A ZIP may begin with the
// spanning marker (PK 7 8) that zip -s writes even when the set fits one
// part: the archive then starts at its first local header, at 4.
ArchiveType SignatureType(const unsigned char* b, std::size_t n, std::int64_t& start) {
    if (n >= 7 && b[0] == 0x1A && IsLzhMethod(b)) return kTypeLzh;
    if (n >= kSignatureRead && b[0] == 0x1A && b[1] != 0) return kTypeArc;
    if (n >= 4 && IsZipLocal(b)) return kTypeZip;
    if (n >= 8 && b[0] == 0x50 && b[1] == 0x4B && b[2] == 0x07 && b[3] == 0x08 && IsZipLocal(b + 4)) {
        start = 4;
        return kTypeZip;
    }
    if (n >= 24 && b[20] == 0xDC && b[21] == 0xA7 && b[22] == 0xC4 && b[23] == 0xFD) return kTypeZoo;
    if (n >= 7 && IsLzhMethod(b)) return kTypeLzh;
    return kTypeNone;
}

// Searches n bytes for an archive header that does not start the file.
ArchiveType SearchEmbedded(const unsigned char* b, std::size_t n, std::int64_t fileSize, std::int64_t& start) {
    for (std::size_t i = 0; i + kScanTail <= n; ++i) {
        const unsigned char* p = b + i;
        if (p[0] == 0x1A && p[1] != 0) {
            const void* nul = std::memchr(p + 2, 0, 13);
            const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (p + 2)) : 0;
            if (NameCheck(std::string_view(reinterpret_cast<const char*>(p + 2), len)) &&
                SizeCheck(Signed32(p, 15), Signed32(p, 25), fileSize)) {
                start = static_cast<std::int64_t>(i);
                return kTypeArc;
            }
        }
        if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x03 && p[3] == 0x04) {
            start = static_cast<std::int64_t>(i);
            return kTypeZip;
        }
        if (IsLzhMethod(p) && p[21] <= 13 &&
            NameCheck(std::string_view(reinterpret_cast<const char*>(p + 22), p[21])) &&
            SizeCheck(Signed32(p, 7), Signed32(p, 11), fileSize)) {
            start = static_cast<std::int64_t>(i);
            return kTypeLzh;
        }
    }
    return kTypeNone;
}

// The extension of the last name component: from its last "." on, at most
// 4 characters. A DOS name has one dot, so this is its extension there too;
// here setup.exe.zip is a .ZIP and A.DWC.BAK a .BAK. On this host "/" also
// ends a directory.
std::string_view Extension(std::string_view name) {
    const std::size_t cut = name.find_last_of("\\:/");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot, 4);
}

// The extension is judged upper-cased; the file is opened by the name that
// the reader's naming option asks for.
ArchiveType Classify(WalkContext& walk, std::string_view openName, unsigned char* buffer) {
    const bool host = ReaderSettings.HostPathNames;
    const Text upperExt = UpperCaseText(Text(Extension(openName)));
    const std::string_view ext = upperExt.View();
    if (ext == ".DWC") return kTypeDwc;
    std::size_t scanLength = kScanExecutable;
    if (ext == ".EXE" || ext == ".COM") {
        if (!ReaderSettings.ScanExecutables) return kTypeNone;
    } else {
        ByteFile& f = walk.File;
        const bool opened = OpenByteFile(f, openName, host);
        if (TakeIoResult() != 0 || !opened) return kTypeNone;
        // One small read: the head, or the whole of a small file, which the
        // opening that follows then finds at hand.
        const std::int64_t fileSize = ByteFileSize(f);
        const std::size_t fill = fileSize <= static_cast<std::int64_t>(kZipTailRead)
                                     ? static_cast<std::size_t>(fileSize)
                                     : kDetectHeadRead;
        std::size_t n = 0;
        const unsigned char* head = PeekByteFile(f, 0, kSignatureRead, fill, n);
        const bool readOk = TakeIoResult() == 0 && head != nullptr;
        if (n > kSignatureRead) n = kSignatureRead;
        if (readOk) std::memcpy(buffer, head, n);
        const ArchiveType t = readOk && n > 0 ? SignatureType(buffer, n, walk.StartPos) : kTypeNone;
        // An archive found is opened next: its file and first block wait for that.
        if (t != kTypeNone)
            SetAsideByteFile(f);
        else
            CloseByteFile(f);
        TakeIoResult();
        if (!readOk || n == 0) return kTypeNone;
        if (t != kTypeNone) return t;
        scanLength = kScanOther;
        if (!ReaderSettings.ScanExecutables) return kTypeNone;
    }
    ByteFile& f = walk.File;
    const bool opened = OpenByteFile(f, openName, host);
    if (TakeIoResult() != 0 || !opened) return kTypeNone;
    const std::int64_t size = ByteFileSize(f);
    const std::size_t n = ReadBytes(f, buffer, scanLength);
    const bool readOk = TakeIoResult() == 0;
    CloseByteFile(f);
    TakeIoResult();
    if (!readOk || n < kScanReadMinimum || n < kScanMinimum) return kTypeNone;
    return SearchEmbedded(buffer, n, size, walk.StartPos);
}

}  // namespace

ArchiveType DetectArchiveType(ArchiveWalk& archiveWalk, std::string_view name) {
    WalkContext& walk = ContextOf(archiveWalk);
    walk.StartPos = 0;
    unsigned char* buffer = walk.WorkBuffer;
    const bool ownBuffer = !ReaderSettings.BufferProvided || buffer == nullptr;
    if (ownBuffer) {
        if (LargestFreeBlock() < kWorkBufferSize) return kTypeNoMemory;
        buffer = AllocateBlock(kWorkBufferSize);
        if (buffer == nullptr) return kTypeNoMemory;
    }
    // A host path is opened whole, whatever its length; a DOS name is a text.
    const ArchiveType result =
        ReaderSettings.HostPathNames ? Classify(walk, name, buffer) : Classify(walk, UpperCaseText(Text(name)), buffer);
    if (ownBuffer) ReleaseBlock(buffer);
    return result;
}
