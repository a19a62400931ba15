#include "archive/walker_table.h"

#include "archive/arc_walker.h"
#include "archive/dwc_walker.h"
#include "archive/lzh_walker.h"
#include "archive/zip_walker.h"
#include "archive/zoo_walker.h"

namespace {

constexpr const WalkerRow* kRows[] = {&kZipWalker, &kArcWalker, &kZooWalker, &kLzhWalker, &kDwcWalker};

}  // namespace

const std::span<const WalkerRow* const> WalkerTable = kRows;

const WalkerRow* FindWalker(ArchiveType type) {
    for (const WalkerRow* row : WalkerTable)
        if (row->Type == type) return row;
    return nullptr;
}
