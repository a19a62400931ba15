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
// A file this long, to be searched at all.
constexpr std::int64_t kScanMinimum = 200;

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

// Whether a row's header may stand at p: its lead is there, or it has none.
bool LeadHolds(const WalkerRow& row, const unsigned char* p, std::size_t room) {
    return !row.Lead.Known || (row.Lead.At < room && p[row.Lead.At] == row.Lead.Byte);
}

// The row whose header is found at p: of two or more, the one that bids
// surest for the bytes there.
const WalkerRow* FoundAt(const unsigned char* p, std::size_t room, std::int64_t fileSize) {
    const WalkerRow* found = nullptr;
    DetectBid foundBid = DetectBid::None;
    for (const WalkerRow* row : WalkerTable) {
        if (row->FoundInside == nullptr || !LeadHolds(*row, p, room) || !row->FoundInside(p, room, fileSize))
            continue;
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

// The leads of the rows that are found inside another file: the search
// tries a position only where one of them stands, unless a row has none
// (or more leads than are tracked are asked for), which has every position
// tried.
constexpr std::size_t kLeadsTracked = 16;
struct LeadCursor {
    InsideLead Lead;
    std::size_t Next = 0;  // in the window: the next position with the lead, past the last when none
};
struct ScanLeads {
    LeadCursor Cursor[kLeadsTracked];
    std::size_t Count = 0;
    bool EveryPosition = false;
};

ScanLeads LeadsOfTheTable() {
    ScanLeads leads;
    for (const WalkerRow* row : WalkerTable) {
        if (row->FoundInside == nullptr) continue;
        const InsideLead& lead = row->Lead;
        if (!lead.Known || lead.At >= kFoundInsideTail) {
            leads.EveryPosition = true;
            continue;
        }
        bool held = false;
        for (std::size_t i = 0; i < leads.Count; ++i)
            held |= leads.Cursor[i].Lead.At == lead.At && leads.Cursor[i].Lead.Byte == lead.Byte;
        if (held) continue;
        if (leads.Count == kLeadsTracked) {
            leads.EveryPosition = true;
            continue;
        }
        leads.Cursor[leads.Count++].Lead = lead;
    }
    return leads;
}

// The first position from from to last with the lead, or last + 1. Its byte
// lies at most kFoundInsideTail past last, inside what the window holds.
std::size_t NextWithLead(const unsigned char* window, std::size_t from, std::size_t last, const InsideLead& lead) {
    // Where leads stand close together a call costs more than a look.
    if (window[from + lead.At] == lead.Byte) return from;
    const void* hit = std::memchr(window + from + lead.At, lead.Byte, last - from + 1);
    if (hit == nullptr) return last + 1;
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - window) - lead.At;
}

// Searches the whole file for an archive header that does not start it: the
// lowest position at which a row that can be found inside another file
// finds its header, each tried with what the file holds from it (up to
// kFoundInsideRoom), so the reads' sizes never change what is found. The
// window is read kScanRead at a time behind the bytes of the read before
// that positions not yet tried need: each byte of the file is read once,
// the memory is the window's whatever the file's size, and every read
// moves the search kScanRead on.
ArchiveType SearchEmbedded(ByteFile& f, unsigned char* window, std::int64_t fileSize, std::int64_t& start) {
    ScanLeads leads = LeadsOfTheTable();
    const bool sought = SeekByteFile(f, 0);
    if (TakeIoResult() != 0 || !sought) return kTypeNone;
    std::int64_t base = 0;  // the file position of window[0]
    std::size_t have = 0;
    for (;;) {
        const std::size_t n = ReadBytes(f, window + have, kScanWindow - have);
        if (TakeIoResult() != 0) return kTypeNone;
        have += n;
        const bool atEnd = have < kScanWindow || base + static_cast<std::int64_t>(have) >= fileSize;
        const std::size_t need = atEnd ? kFoundInsideTail : kFoundInsideRoom;
        if (have < need) return kTypeNone;
        const std::size_t last = have - need;
        for (std::size_t i = 0; i < leads.Count; ++i)
            leads.Cursor[i].Next = NextWithLead(window, 0, last, leads.Cursor[i].Lead);
        for (std::size_t i = 0; i <= last; ++i) {
            if (!leads.EveryPosition) {
                std::size_t at = last + 1;
                for (std::size_t c = 0; c < leads.Count; ++c) {
                    LeadCursor& cursor = leads.Cursor[c];
                    if (cursor.Next < i) cursor.Next = NextWithLead(window, i, last, cursor.Lead);
                    if (cursor.Next < at) at = cursor.Next;
                }
                if (at > last) break;
                i = at;
            }
            const std::size_t room = have - i < kFoundInsideRoom ? have - i : kFoundInsideRoom;
            if (const WalkerRow* row = FoundAt(window + i, room, fileSize)) {
                start = base + static_cast<std::int64_t>(i);
                return row->Type;
            }
        }
        if (atEnd) return kTypeNone;
        // The positions after last are tried with the next read behind them.
        have -= last + 1;
        std::memmove(window, window + last + 1, have);
        base += static_cast<std::int64_t>(last + 1);
    }
}

// An archive inside another file: first one that a row finds from the
// file's end, wherever the data before it ends, then the first header.
ArchiveType SearchInside(WalkContext& walk, std::int64_t& start) {
    ByteFile& f = walk.File;
    const std::int64_t size = ByteFileSize(f);
    if (size < kScanMinimum) return kTypeNone;
    // From AllocateBlock: a refused window is kTypeNoMemory, not the end of
    // the program that the new handler would make of it.
    if (walk.ScanBuffer == nullptr) {
        if (LargestFreeBlock() < kScanWindow) return kTypeNoMemory;
        walk.ScanBuffer = AllocateBlock(kScanWindow);
        if (walk.ScanBuffer == nullptr) return kTypeNoMemory;
    }
    for (const WalkerRow* row : WalkerTable) {
        bool readFailed = false;
        if (row->FoundFromEnd != nullptr && row->FoundFromEnd(walk, start, readFailed)) return row->Type;
        if (readFailed) return kTypeNone;
    }
    TakeIoResult();
    return SearchEmbedded(f, walk.ScanBuffer, size, start);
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
    const ArchiveType found = SearchInside(walk, start);
    CloseByteFile(f);
    TakeIoResult();
    if (found != kTypeNone && found != kTypeNoMemory) walk.StartPos = start;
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
