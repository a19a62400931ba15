#include "archive/detect.h"

#include <cstring>

#include "archive/names.h"
#include "archive/walker_support.h"
#include "archive/walker_table.h"
#include "platform/memory.h"

// Detection asks the rows of the walker table: a name whose extension names
// a format on its own, else every row's bid for the file's first bytes, the
// surest winning, else (with ScanExecutables on) each row that is
// found from a file's end (a ZIP's end record), then each row that can be
// found inside another file, at every position of the whole file. It holds
// no signature of its own.

namespace {

// Bytes read for the signature tests, unless a row asks for more.
constexpr std::size_t kSignatureRead = 29;
// The search needs this much after a candidate position near the file's
// end, and a file this long, to be searched at all.
constexpr std::size_t kScanTail = 100;
constexpr std::int64_t kScanMinimum = 200;
// Elsewhere a header is tested with this much of what follows it at hand
// (an ARJ basic header and its CRC fit): the file is searched a work buffer
// at a time, each read overlapping the one before by this much.
constexpr std::size_t kScanRoom = 4096;
static_assert(kScanRoom < kWorkBufferSize, "each read of the search moves it on");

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

// The row that bids surest for the head, the first of the table among
// equal bids; every row is asked, however many the table holds.
ArchiveType SignatureType(Head& h, std::int64_t& start) {
    const WalkerRow* best = nullptr;
    DetectBid bestBid = DetectBid::None;
    for (const WalkerRow* row : WalkerTable) {
        if (row->Bid == nullptr) continue;
        std::int64_t at = 0;
        const DetectBid bid = row->Bid(h.Bytes, at);
        if (h.Failed) return kTypeNone;
        if (bid > bestBid) {
            best = row;
            bestBid = bid;
            start = at;
        }
    }
    return best != nullptr ? best->Type : kTypeNone;
}

// A head over bytes already read, which reads no further.
bool HeadInBuffer(FileHead& head, std::size_t n) { return head.Size >= n; }

// The row whose header is found at p: of two or more, the one that bids
// surest for the bytes there.
const WalkerRow* FoundAt(const unsigned char* p, std::size_t room, std::int64_t fileSize) {
    const WalkerRow* found = nullptr;
    DetectBid foundBid = DetectBid::None;
    for (const WalkerRow* row : WalkerTable) {
        if (row->FoundInside == nullptr || !row->FoundInside(p, room, fileSize)) continue;
        if (found == nullptr) {
            found = row;
            continue;
        }
        FileHead head{p, room, HeadInBuffer};
        std::int64_t at = 0;
        if (foundBid == DetectBid::None && found->Bid != nullptr) foundBid = found->Bid(head, at);
        const DetectBid bid = row->Bid != nullptr ? row->Bid(head, at) : DetectBid::None;
        if (bid > foundBid) {
            found = row;
            foundBid = bid;
        }
    }
    return found;
}

// Searches the whole file for an archive header that does not start it: the
// lowest position at which a row that can be found inside another file
// finds its header. Read into the buffer a part at a time: the search ends
// on any file, each read moving it at least a buffer less kScanRoom on.
ArchiveType SearchEmbedded(ByteFile& f, unsigned char* buffer, std::int64_t fileSize, std::int64_t& start) {
    for (std::int64_t pos = 0;;) {
        const bool sought = SeekByteFile(f, pos);
        if (TakeIoResult() != 0 || !sought) return kTypeNone;
        const std::size_t n = ReadBytes(f, buffer, kWorkBufferSize);
        if (TakeIoResult() != 0) return kTypeNone;
        const bool atEnd = n < kWorkBufferSize || pos + static_cast<std::int64_t>(n) >= fileSize;
        const std::size_t room = atEnd ? kScanTail : kScanRoom;
        if (n < room) return kTypeNone;
        const std::size_t last = n - room;
        for (std::size_t i = 0; i <= last; ++i) {
            if (const WalkerRow* row = FoundAt(buffer + i, n - i, fileSize)) {
                start = pos + static_cast<std::int64_t>(i);
                return row->Type;
            }
        }
        if (atEnd) return kTypeNone;
        pos += static_cast<std::int64_t>(last + 1);
    }
}

// An archive inside another file: first one that a row finds from the
// file's end, wherever the data before it ends, then the first header.
ArchiveType SearchInside(WalkContext& walk, unsigned char* buffer, std::int64_t& start) {
    ByteFile& f = walk.File;
    const std::int64_t size = ByteFileSize(f);
    if (size < kScanMinimum) return kTypeNone;
    for (const WalkerRow* row : WalkerTable) {
        bool readFailed = false;
        if (row->FoundFromEnd != nullptr && row->FoundFromEnd(walk, start, readFailed)) return row->Type;
        if (readFailed) return kTypeNone;
    }
    TakeIoResult();
    return SearchEmbedded(f, buffer, size, start);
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
ArchiveType Classify(WalkContext& walk, std::string_view openName, unsigned char* buffer, bool scan) {
    const bool host = ReaderSettings.HostPathNames;
    const Text upperExt = UpperCaseText(Text(Extension(openName)));
    const std::string_view ext = upperExt.View();
    for (const WalkerRow* row : WalkerTable)
        if (row->NameExtension != nullptr && ext == row->NameExtension) return row->Type;
    if (ext == ".EXE" || ext == ".COM") {
        if (!scan) return kTypeNone;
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
        if (!scan) return kTypeNone;
    }
    ByteFile& f = walk.File;
    const bool opened = OpenByteFile(f, openName, host);
    if (TakeIoResult() != 0 || !opened) return kTypeNone;
    std::int64_t start = 0;
    const ArchiveType found = SearchInside(walk, buffer, start);
    CloseByteFile(f);
    TakeIoResult();
    if (found != kTypeNone) walk.StartPos = start;
    return found;
}

}  // namespace

ArchiveType DetectArchiveType(ArchiveWalk& walk, std::string_view name) {
    return DetectArchiveTypeScanning(walk, name, ReaderSettings.ScanExecutables);
}

ArchiveType DetectArchiveTypeScanning(ArchiveWalk& archiveWalk, std::string_view name, bool scanExecutables) {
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
    return ReaderSettings.HostPathNames ? Classify(walk, name, buffer, scanExecutables)
                                        : Classify(walk, UpperCaseText(Text(name)), buffer, scanExecutables);
}
