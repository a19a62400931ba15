#include "archive/detect.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/names.h"
#include "archive/walker_support.h"
#include "archive/walker_table.h"
#include "platform/memory.h"

// Detection asks the rows of the walker table: a name whose extension names
// a format on its own, else each row's signature test over the file's first
// bytes in the rows' order, else (with ScanExecutables on) each row that can
// be found inside another file, at every position of the file's leading
// part. It holds no signature of its own.

namespace {

// Bytes read for the signature tests, unless a row asks for more.
constexpr std::size_t kSignatureRead = 29;
// Bytes searched for an embedded archive.
constexpr std::size_t kScanExecutable = 20000;
constexpr std::size_t kScanOther = 1000;
// The search needs this much after a candidate position, and a file this
// long, to be searched at all.
constexpr std::size_t kScanTail = 100;
constexpr std::size_t kScanMinimum = 200;
constexpr std::size_t kScanReadMinimum = 24;

// The rows in the order their signatures are tried; made once, and only
// read after.
struct OrderedRows {
    std::array<const WalkerRow*, 16> Rows{};
    std::size_t Count = 0;
};

OrderedRows SortRows() {
    OrderedRows o;
    for (const WalkerRow* row : WalkerTable)
        if (o.Count < o.Rows.size()) o.Rows[o.Count++] = row;
    std::stable_sort(o.Rows.begin(), o.Rows.begin() + static_cast<std::ptrdiff_t>(o.Count),
                     [](const WalkerRow* a, const WalkerRow* b) { return a->DetectOrder < b->DetectOrder; });
    return o;
}

const OrderedRows& RowsInDetectOrder() {
    static const OrderedRows rows = SortRows();
    return rows;
}

// The file's head, copied into the work buffer: as many of its first bytes
// as a test has asked for so far (at most the buffer), each read once.
struct Head {
    FileHead Bytes;  // first: the tests see this part
    ByteFile* File;
    unsigned char* Buffer;
    std::size_t Fill;  // the least a read of the file's start takes in
    bool Failed = false;
};

bool ExtendHead(FileHead& bytes, std::size_t want) {
    Head& h = *reinterpret_cast<Head*>(&bytes);
    if (want > kWorkBufferSize) want = kWorkBufferSize;
    const std::int64_t size = ByteFileSize(*h.File);
    const std::size_t all = size < static_cast<std::int64_t>(want) ? static_cast<std::size_t>(size) : want;
    if (h.Failed) return false;
    if (bytes.Size >= all) return true;
    std::size_t got = 0;
    const unsigned char* p = PeekByteFile(*h.File, 0, all, h.Fill > all ? h.Fill : all, got);
    if (TakeIoResult() != 0 || p == nullptr) {
        h.Failed = true;
        return false;
    }
    if (got > all) got = all;
    std::memcpy(h.Buffer, p, got);
    bytes.Size = got;
    return true;
}

// The first row whose signature the head shows.
ArchiveType SignatureType(Head& h, std::int64_t& start) {
    const OrderedRows& rows = RowsInDetectOrder();
    for (std::size_t r = 0; r < rows.Count; ++r) {
        const WalkerRow& row = *rows.Rows[r];
        if (row.Signature != nullptr && row.Signature(h.Bytes, start)) return row.Type;
        if (h.Failed) return kTypeNone;
    }
    return kTypeNone;
}

// Searches n bytes for an archive header that does not start the file: the
// lowest position at which a row that can be found inside another file
// finds its header.
ArchiveType SearchEmbedded(const unsigned char* b, std::size_t n, std::int64_t fileSize, std::int64_t& start) {
    const OrderedRows& rows = RowsInDetectOrder();
    for (std::size_t i = 0; i + kScanTail <= n; ++i) {
        for (std::size_t r = 0; r < rows.Count; ++r) {
            const WalkerRow& row = *rows.Rows[r];
            if (row.FoundInside == nullptr || !row.FoundInside(b + i, n - i, fileSize)) continue;
            start = static_cast<std::int64_t>(i);
            return row.Type;
        }
    }
    return kTypeNone;
}

// The extension of the last name component: from its last "." on, at most
// 4 characters. A DOS name has one dot, so this is its extension there too;
// here setup.exe.zip is a .ZIP and A.DWC.BAK a .BAK. On this host "/" also
// ends a directory.
std::string_view Extension(std::string_view name) {
    // One pass back from the end to the last separator (find_last_of would
    // search the three separators at every character).
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] != '\\' && name[start - 1] != ':' && name[start - 1] != '/') --start;
    name.remove_prefix(start);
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
    for (const WalkerRow* row : WalkerTable)
        if (row->NameExtension != nullptr && ext == row->NameExtension) return row->Type;
    std::size_t scanLength = kScanExecutable;
    if (ext == ".EXE" || ext == ".COM") {
        if (!ReaderSettings.ScanExecutables) return kTypeNone;
    } else {
        ByteFile& f = walk.File;
        const bool opened = OpenByteFile(f, openName, host);
        if (TakeIoResult() != 0 || !opened) return kTypeNone;
        // One small read: the head, or the whole of a small file, which the
        // opening that follows then finds at hand. A row that looks further
        // reads on only when the rows before it found nothing.
        const std::int64_t fileSize = ByteFileSize(f);
        const std::size_t fill = fileSize <= static_cast<std::int64_t>(kWholeFileRead)
                                     ? static_cast<std::size_t>(fileSize)
                                     : kDetectHeadRead;
        Head head{{buffer, 0, ExtendHead}, &f, buffer, fill};
        ExtendHead(head.Bytes, kSignatureRead);
        const bool readOk = !head.Failed;
        const std::size_t n = head.Bytes.Size;
        const ArchiveType t = readOk && n > 0 ? SignatureType(head, walk.StartPos) : kTypeNone;
        // An archive found is opened next: its file and first block wait for that.
        if (t != kTypeNone)
            SetAsideByteFile(f);
        else
            CloseByteFile(f);
        TakeIoResult();
        if (head.Failed || n == 0) return kTypeNone;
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
    // What an earlier file's open saw is not this one's.
    walk.File.Identified = false;
    unsigned char* buffer = walk.WorkBuffer;
    if (!ReaderSettings.BufferProvided || buffer == nullptr) {
        if (LargestFreeBlock() < kWorkBufferSize) return kTypeNoMemory;
        // The walk's own, made at its first detection and kept for the next
        // files: a run over thousands of archives allocates it once.
        if (walk.OwnWorkBuffer == nullptr) {
            walk.OwnWorkBuffer = AllocateBlock(kWorkBufferSize);
            if (walk.OwnWorkBuffer == nullptr) return kTypeNoMemory;
        }
        buffer = walk.OwnWorkBuffer;
    }
    // A host path is opened whole, whatever its length; a DOS name is a text.
    return ReaderSettings.HostPathNames ? Classify(walk, name, buffer)
                                        : Classify(walk, UpperCaseText(Text(name)), buffer);
}
