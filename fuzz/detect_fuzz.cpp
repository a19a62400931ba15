// Detects any input under the names the run meets (an archive, a
// self-extracting program, a DWC name), with the search for embedded archives
// off and on, with and without a caller's work buffer; then walks what was
// found from where detection says it starts, as the run does.
#include <cstring>

#include "archive/detect.h"
#include "archive/walk_context.h"
#include "archive/walker_support.h"
#include "archive/walker_table.h"
#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/zip_walker.h"
#include "fuzz/fuzz_support.h"
#include "platform/memory.h"

namespace {

using fuzz::Check;

struct Detected {
    ArchiveType Type;
    std::int64_t Pos;
};

Detected Detect(const std::string& name) {
    fuzz::CheckIdle("the reader is not idle before detection");
    ArchiveWalk& walk = fuzz::TheWalk();
    const ArchiveType type = DetectArchiveType(walk, Text(name));
    // The file kept for an opening that does not come.
    const std::int64_t start = ContextOf(walk).StartPos;
    CloseArchive(walk);
    fuzz::CheckIdle("detection leaves the reader busy");
    return {type, start};
}

bool IsLzhMethodAt(const std::uint8_t* p) {
    return p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-';
}

// A ZIP behind the spanning marker of zip -s, or PKZIP's PK00, starts at 4,
// search or none.
bool IsSpannedZip(const Detected& r, const std::uint8_t* d, std::size_t size) {
    return r.Type == kTypeZip && r.Pos == 4 && size >= 8 &&
           (std::memcmp(d, "PK\7\10PK\3\4", 8) == 0 || std::memcmp(d, "PK00PK\3\4", 8) == 0);
}

// A hit of the search is a header of its kind at its position, with room
// for the tests behind it inside what was searched (the whole file; a ZIP
// found from its end record needs only its local header there).
void CheckFound(const Detected& r, const std::uint8_t* d, std::size_t size, std::size_t scanLength) {
    Check(r.Type == kTypeNone || FindWalker(r.Type) != nullptr, "detection gives an unknown code", r.Type);
    if (r.Pos == 0 || IsSpannedZip(r, d, size)) return;
    Check(r.Pos > 0, "negative NextHeaderPos", r.Pos);
    const auto i = static_cast<std::size_t>(r.Pos);
    const std::size_t searched = size < scanLength ? size : scanLength;
    if (r.Type != kTypeZip)
        Check(i + 100 <= searched, "a hit past the searched bytes", r.Pos, static_cast<long long>(searched));
    Check(i + 4 <= searched, "a hit past the file's end", r.Pos, static_cast<long long>(searched));
    const std::uint8_t* p = d + i;
    // Only a row that can be found inside another file gives a position, and
    // its own test accepts the bytes there; the formats known here are held
    // against their marks as well.
    const WalkerRow* row = FindWalker(r.Type);
    Check(row != nullptr && row->FoundInside != nullptr, "a position for a type the search does not give", r.Type,
          r.Pos);
    Check(row->FoundInside(p, searched - i, static_cast<std::int64_t>(size)), "a hit its row does not accept", r.Pos);
    switch (r.Type) {
        case kTypeArc: Check(p[0] == 0x1A && p[1] != 0, "embedded ARC without its marker", r.Pos); break;
        case kTypeZip: Check(std::memcmp(p, "PK\3\4", 4) == 0, "embedded ZIP without its signature", r.Pos); break;
        case kTypeLzh: Check(IsLzhMethodAt(p), "embedded LZH without its method", r.Pos); break;
        default: break;
    }
}

// The search tries every position up to kFoundInsideTail before the file's
// end with all the file holds from it (up to kFoundInsideRoom), whatever its
// reads: no row accepts a position before the hit (a ZIP found from its end
// record may start past others), and every position a row accepts holds the
// row's lead, by which the search passes the others over.
void CheckFirstHit(const Detected& r, const std::uint8_t* d, std::size_t size) {
    if (size < 200) return;
    const std::size_t lastTried = size - kFoundInsideTail;
    const bool fromEnd = r.Type == kTypeZip;
    const std::size_t before = r.Type == kTypeNone || fromEnd ? lastTried + 1 : static_cast<std::size_t>(r.Pos);
    for (const WalkerRow* row : WalkerTable) {
        if (row->FoundInside == nullptr) continue;
        for (std::size_t i = 0; i <= lastTried; ++i) {
            const std::size_t room = size - i < kFoundInsideRoom ? size - i : kFoundInsideRoom;
            if (!row->FoundInside(d + i, room, static_cast<std::int64_t>(size))) continue;
            Check(fromEnd || i >= before, "a header before the search's hit", static_cast<long long>(i), r.Pos);
            Check(!row->Lead.Known || d[i + row->Lead.At] == row->Lead.Byte, "a header without its row's lead",
                  static_cast<long long>(i), row->Type);
        }
    }
}

unsigned char gBuffer[kWorkBufferSize];

// Detection with a caller's buffer that holds what an earlier call could have
// left there: the result may depend only on the file.
Detected DetectProvided(const std::string& name, unsigned char stale) {
    std::memset(gBuffer, stale, sizeof gBuffer);
    if (stale == 'P') {
        for (std::size_t i = 0; i + 4 <= 32; i += 4) std::memcpy(gBuffer + i, "PK\3\4", 4);
        std::memcpy(gBuffer + 20, "\xDC\xA7\xC4\xFD", 4);
    }
    ReaderSettings.BufferProvided = true;
    ContextOf(fuzz::TheWalk()).WorkBuffer = gBuffer;
    const Detected r = Detect(name);
    ReaderSettings.BufferProvided = false;
    ContextOf(fuzz::TheWalk()).WorkBuffer = nullptr;
    return r;
}

void Same(const Detected& a, const Detected& b, const char* what) {
    Check(a.Type == b.Type && a.Pos == b.Pos, what, a.Type * 1000000LL + a.Pos, b.Type * 1000000LL + b.Pos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string zipName = fuzz::WriteScratch("ARCHIVE.ZIP", data, size);

    ReaderSettings.ScanExecutables = false;
    const Detected plain = Detect(zipName);
    CheckFound(plain, data, size, 0);
    Check(plain.Pos == 0 || IsSpannedZip(plain, data, size), "NextHeaderPos set with the search off", plain.Pos);
    Same(plain, DetectProvided(zipName, 0), "a provided buffer changes the result");
    Same(plain, DetectProvided(zipName, 'P'), "stale bytes in the buffer change the result");

    ReaderSettings.ScanExecutables = true;
    const Detected searched = Detect(zipName);
    CheckFound(searched, data, size, size);
    if (plain.Type == kTypeNone) CheckFirstHit(searched, data, size);
    // A signature at the start is found before any search begins.
    if (plain.Type != kTypeNone) Same(plain, searched, "the search changes a signature's result");
    Same(searched, DetectProvided(zipName, 'P'), "stale bytes change the search");

    const std::string exeName = fuzz::WriteScratch("ARCHIVE.EXE", data, size);
    const Detected exe = Detect(exeName);
    CheckFound(exe, data, size, size);
    ReaderSettings.ScanExecutables = false;
    Check(Detect(exeName).Type == kTypeNone, "a program detected with the search off");

    // A DWC name needs no look at the file, and short memory stops all.
    const std::string dwcName = fuzz::WriteScratch("ARCHIVE.DWC", data, size);
    Check(Detect(dwcName).Type == kTypeDwc, "a DWC name not detected");
    SetFreeMemoryLimitForTests(kWorkBufferSize - 1);
    const Detected shortMemory = Detect(zipName);
    SetFreeMemoryLimitForTests(0);
    Check(shortMemory.Type == kTypeNoMemory && shortMemory.Pos == 0, "short memory not reported", shortMemory.Type);

    // As the run does: open what was found and walk it from where it starts.
    if (searched.Type != kTypeNone) fuzz::CheckedWalk(zipName, searched.Type, searched.Pos, data, size);
    if (exe.Type != kTypeNone) fuzz::CheckedWalk(exeName, exe.Type, exe.Pos, data, size);
    return 0;
}
