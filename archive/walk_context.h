// The walk of one archive: its byte file, its position, its sums, the whole
// texts of its last record and its walker's own state. The reader owns it and
// hands it to the walker on every call; nothing a walk changes lives anywhere
// else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/archive_entry.h"
#include "archive/walker_row.h"
#include "platform/byte_file.h"

struct WalkContext {
    ByteFile File;
    const WalkerRow* Row = nullptr;  // the open archive's walker; null while idle
    ArchiveType CurrentType = kTypeNone;
    // Where detection found the archive's first header, for the opening
    // that follows it.
    std::int64_t StartPos = 0;
    // The walk's cursor: the position of the next header to read.
    std::int64_t NextHeaderPos = 0;
    std::int32_t ReaderOriginalSum = 0;
    std::int32_t ReaderPackedSum = 0;
    // Where the walk of the open archive ended on damage, -1 while it has
    // not; whether that was in its central directory.
    std::int64_t DamagedAt = -1;
    bool DamageInDirectory = false;
    // The bytes detection inspects, while BufferProvided is on.
    unsigned char* WorkBuffer = nullptr;
    // Otherwise detection's own buffer, kept from one file to the next and
    // released with the walk.
    unsigned char* OwnWorkBuffer = nullptr;
    // The search inside a file's window (--scan), made at its first search,
    // kept for the next files and released with the walk.
    unsigned char* ScanBuffer = nullptr;
    ReaderWholeTexts WholeTexts;
    // The walker's own state: at least the open row's StateSize bytes, kept
    // from one archive to the next.
    std::unique_ptr<unsigned char[]> State;
    std::size_t StateCapacity = 0;
};

// The walk's context, made at its first use (the reader, its unit tests).
struct ArchiveWalk;
WalkContext& ContextOf(ArchiveWalk& walk);
