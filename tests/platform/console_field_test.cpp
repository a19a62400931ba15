// Fields reach the screen model only when it is read, shown or written
// otherwise. Whatever the fields, their places and what comes between them,
// the model must read as if every field had been written at once with
// GotoXY and WriteScreen.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"

namespace {

struct FieldRun {
    const char* name;
    unsigned seed;
    int operations;
    int readPercent;       // how often the model is read between operations
    bool progressPlaces;   // only the progress screen's field places
};

std::ostream& operator<<(std::ostream& os, const FieldRun& r) {
    return os << r.name << " (seed " << r.seed << ", " << r.operations << " operations, reads "
              << r.readPercent << "%)";
}

constexpr FieldRun kRuns[] = {
    {"progress fields, never read", 1, 3000, 0, true},
    {"progress fields, read now and then", 2, 3000, 3, true},
    {"anywhere, never read", 3, 3000, 0, false},
    {"anywhere, read now and then", 4, 3000, 5, false},
    {"anywhere, read often", 5, 2000, 50, false},
    {"anywhere, long run", 6, 20000, 1, false},
};

struct Place {
    int column;
    int row;
    int blanks;
};

// The progress screen's fields: PATH FILE, REPORT FILE, PROCESSING PATH,
// PROCESSING FILE, TYPE, FILE CONTENT and the two totals.
constexpr Place kProgressPlaces[] = {{20, 4, 0}, {20, 8, 0},  {20, 5, 16}, {20, 6, 8},
                                     {60, 7, 5}, {20, 7, 13}, {20, 10, 0}, {56, 10, 0}};

struct Snapshot {
    std::vector<std::string> rows;
    int column = 0;
    int row = 0;
    int lastRow = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take() {
    Snapshot s;
    s.column = CursorColumn();
    s.row = CursorRow();
    s.lastRow = LastRowWritten();
    for (int r = 1; r <= kScreenRows; ++r) s.rows.emplace_back(ScreenRow(r));
    return s;
}

// One operation of a run, drawn from the generator.
struct Operation {
    enum Kind { kText, kNumber, kWrite, kLineEnd, kClear } kind = kText;
    int column = 1;
    int row = 1;
    int blanks = 0;
    std::string text;
    std::int64_t number = 0;
};

Operation Draw(std::mt19937& rng, bool progressPlaces) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Operation op;
    const int kind = pick(0, 99);
    op.kind = kind < 55 ? Operation::kText : kind < 85 ? Operation::kNumber : kind < 93 ? Operation::kWrite
              : kind < 98 ? Operation::kLineEnd : Operation::kClear;
    if (progressPlaces) {
        const Place& p = kProgressPlaces[pick(0, 7)];
        op.column = p.column;
        op.row = p.row;
        op.blanks = p.blanks;
    } else {
        // Mostly on the screen, near its edges too; now and then off it.
        op.column = pick(0, 9) == 0 ? pick(-1, 82) : pick(1, 80);
        op.row = pick(0, 9) == 0 ? pick(-1, 27) : pick(0, 3) == 0 ? pick(22, 25) : pick(1, 12);
        op.blanks = pick(0, 4) == 0 ? pick(0, 200) : pick(0, 16);
    }
    const int lengthKind = pick(0, 19);
    const int length = lengthKind == 0 ? pick(240, 300) : lengthKind < 4 ? pick(30, 90) : pick(0, 14);
    for (int i = 0; i < length; ++i) op.text.push_back(static_cast<char>(pick(0, 255)));
    const int numberKind = pick(0, 9);
    op.number = numberKind == 0   ? std::numeric_limits<std::int64_t>::min()
                : numberKind == 1 ? std::numeric_limits<std::int64_t>::max()
                : numberKind == 2 ? -pick(0, 100000)
                                  : static_cast<std::int64_t>(rng() % 100000000000ULL);
    return op;
}

std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

void Apply(const Operation& op, bool atOnce) {
    switch (op.kind) {
        case Operation::kText:
            if (atOnce) {
                GotoXY(op.column, op.row);
                WriteScreen(op.text + Blanks(op.blanks));
            } else {
                WriteScreenField(op.column, op.row, op.text, op.blanks);
            }
            break;
        case Operation::kNumber:
            if (atOnce) {
                GotoXY(op.column, op.row);
                WriteScreen(std::to_string(op.number) + Blanks(op.blanks));
            } else {
                WriteScreenNumberField(op.column, op.row, op.number, op.blanks);
            }
            break;
        case Operation::kWrite:
            GotoXY(op.column, op.row);
            WriteScreen(op.text);
            break;
        case Operation::kLineEnd: WriteScreenLineEnd(); break;
        case Operation::kClear: ClearScreen(); break;
    }
}

class ScreenFields : public testing::TestWithParam<FieldRun> {};

TEST_P(ScreenFields, ReadAsIfWrittenAtOnce) {
    const FieldRun& run = GetParam();
    std::mt19937 rng(run.seed);
    std::vector<Operation> ops;
    std::vector<bool> readAfter;
    for (int i = 0; i < run.operations; ++i) {
        ops.push_back(Draw(rng, run.progressPlaces));
        readAfter.push_back(std::uniform_int_distribution<int>(0, 99)(rng) < run.readPercent);
    }

    // Written at once, with a snapshot wherever the other run reads.
    ResetConsoleForTests();
    std::vector<Snapshot> want;
    std::vector<int> cursors;  // column, row and last row written after each operation
    for (std::size_t i = 0; i < ops.size(); ++i) {
        Apply(ops[i], true);
        cursors.push_back(CursorColumn() + 100 * CursorRow() + 10000 * LastRowWritten());
        if (readAfter[i]) want.push_back(Take());
    }
    want.push_back(Take());

    ResetConsoleForTests();
    std::vector<Snapshot> got;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        Apply(ops[i], false);
        // The cursor follows every field at once, without a read of the model.
        ASSERT_EQ(CursorColumn() + 100 * CursorRow() + 10000 * LastRowWritten(), cursors[i]) << "operation " << i;
        if (readAfter[i]) got.push_back(Take());
    }
    got.push_back(Take());

    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        for (int r = 0; r < kScreenRows; ++r)
            ASSERT_EQ(got[k].rows[static_cast<std::size_t>(r)], want[k].rows[static_cast<std::size_t>(r)])
                << "row " << r + 1 << " at snapshot " << k;
        ASSERT_EQ(got[k].column, want[k].column) << "snapshot " << k;
        ASSERT_EQ(got[k].row, want[k].row) << "snapshot " << k;
        ASSERT_EQ(got[k].lastRow, want[k].lastRow) << "snapshot " << k;
    }
    ResetConsoleForTests();
}

INSTANTIATE_TEST_SUITE_P(Runs, ScreenFields, testing::ValuesIn(kRuns));

}  // namespace
