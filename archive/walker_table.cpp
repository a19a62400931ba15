#include "archive/walker_table.h"

#define TALVORN_WALKER_ROW(name) extern const WalkerRow k##name##Walker;
#include "archive/walker_rows.def"
#undef TALVORN_WALKER_ROW

namespace {

#define TALVORN_WALKER_ROW(name) &k##name##Walker,
constexpr const WalkerRow* kRows[] = {
#include "archive/walker_rows.def"
};
#undef TALVORN_WALKER_ROW

}  // namespace

const std::span<const WalkerRow* const> WalkerTable = kRows;

const WalkerRow* FindWalker(ArchiveType type) {
    for (const WalkerRow* row : WalkerTable)
        if (row->Type == type) return row;
    return nullptr;
}
