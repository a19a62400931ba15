#include "archive/walker_table.h"

#include <iterator>

#define TALVORN_WALKER_ROW(name, ...) extern const WalkerRow k##name##Walker;
#include "archive/walker_rows.def"
#undef TALVORN_WALKER_ROW

namespace {

#define TALVORN_WALKER_ROW(name, ...) &k##name##Walker,
constexpr const WalkerRow* kRows[] = {
#include "archive/walker_rows.def"
};
#undef TALVORN_WALKER_ROW

// The kinds of every row, as the record table's kinds of its format make
// them: each a format's alone.
#define TALVORN_WALKER_ROW(name, label) {KindsOfFormat(label).Ranges[0], KindsOfFormat(label).Ranges[1]},
constexpr KindRange kKinds[][2] = {
#include "archive/walker_rows.def"
};
#undef TALVORN_WALKER_ROW

constexpr bool IsEmpty(const KindRange& r) { return r.First == 0 && r.Last == 0; }
constexpr bool Overlap(const KindRange& a, const KindRange& b) { return a.First <= b.Last && b.First <= a.Last; }

constexpr bool RowKindsApart() {
    for (const auto& row : kKinds)
        for (const KindRange& r : row)
            if (r.First > r.Last) return false;
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        for (std::size_t j = i + 1; j < std::size(kKinds); ++j)
            for (const KindRange& a : kKinds[i])
                for (const KindRange& b : kKinds[j])
                    if (!IsEmpty(a) && !IsEmpty(b) && Overlap(a, b)) return false;
    return !IsEmpty(kKinds[0][0]);
}
static_assert(RowKindsApart(), "a kind that two formats give, or a range that runs backwards");

}  // namespace

const std::span<const WalkerRow* const> WalkerTable = kRows;

const WalkerRow* FindWalker(ArchiveType type) {
    for (const WalkerRow* row : WalkerTable)
        if (row->Type == type) return row;
    return nullptr;
}
