// Fields reach the screen model only when it is read, shown or written
// otherwise. Whatever the fields, their places (overlapping ones too), their
// values and what comes between them, the model must read as if every value
// had been written at once with GotoXY and WriteScreen: the field's width of
// cells, a value that fits blank-filled to it, a longer one as the clip mark
// and its last characters.
#include <gtest/gtest.h>

#include <algorithm>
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
    {"anywhere, other places", 7, 20000, 0, false},
    {"anywhere, other places, read now and then", 8, 20000, 2, false},
};

struct Place {
    int column;
    int row;
    int width;
};

// The progress screen's fields: PATH FILE, REPORT FILE, PROCESSING PATH,
// PROCESSING FILE, TYPE, FILE CONTENT and the two totals.
constexpr Place kProgressPlaces[] = {{20, 4, 55}, {20, 8, 55}, {20, 5, 55}, {20, 6, 55},
                                     {60, 7, 15}, {20, 7, 33}, {20, 10, 18}, {56, 10, 19}};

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
    int field = 0;
    int column = 1;  // of a plain write
    int row = 1;
    std::string text;
    std::uint64_t number = 0;
};

// The fields of a run and their places.
constexpr int kFields = 8;
ScreenField gFields[kFields];
Place gPlaces[kFields];

void PlaceFields(std::mt19937& rng, bool progressPlaces) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < kFields; ++i) {
        Place& p = gPlaces[i];
        if (progressPlaces) {
            p = kProgressPlaces[i];
        } else {
            // Mostly on the screen, near its edges too; now and then off it.
            p.column = pick(0, 9) == 0 ? pick(-1, 82) : pick(1, 80);
            p.row = pick(0, 9) == 0 ? pick(-1, 27) : pick(0, 3) == 0 ? pick(22, 25) : pick(1, 12);
            // Now and then wider than the rest of the row, or negative.
            p.width = pick(0, 4) == 0 ? pick(-2, 120) : pick(0, 20);
        }
        gFields[i] = OpenScreenField(p.column, p.row, p.width);
    }
}

Operation Draw(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Operation op;
    const int kind = pick(0, 99);
    op.kind = kind < 55 ? Operation::kText : kind < 85 ? Operation::kNumber : kind < 93 ? Operation::kWrite
              : kind < 98 ? Operation::kLineEnd : Operation::kClear;
    op.field = pick(0, kFields - 1);
    op.column = pick(1, 80);
    op.row = pick(1, 25);
    const int lengthKind = pick(0, 19);
    const int length = lengthKind == 0 ? pick(240, 300) : lengthKind < 4 ? pick(30, 90) : pick(0, 14);
    for (int i = 0; i < length; ++i) op.text.push_back(static_cast<char>(pick(0, 255)));
    const int numberKind = pick(0, 9);
    op.number = numberKind == 0   ? std::numeric_limits<std::uint64_t>::max()
                : numberKind == 1 ? std::numeric_limits<std::int64_t>::max()
                : numberKind == 2 ? static_cast<std::uint64_t>(pick(0, 100000))
                                  : rng() % 100000000000ULL;
    return op;
}

// A value as a field of the place shows it, written at once: nothing off the
// screen; on it, the cells from the column to the width or the row's end.
void WriteAtOnce(const Place& p, const std::string& value) {
    if (p.column < 1 || p.column > kScreenColumns || p.row < 1 || p.row > kScreenRows) return;
    const std::size_t width = static_cast<std::size_t>(std::clamp(p.width, 0, kScreenColumns + 1 - p.column));
    std::string cells = value;
    if (cells.size() > width) cells = width == 0 ? "" : kScreenClipMark + value.substr(value.size() - width + 1);
    cells.resize(width, ' ');
    GotoXY(p.column, p.row);
    WriteScreen(cells);
}

void Apply(const Operation& op, bool atOnce) {
    const ScreenField f = gFields[op.field];
    const Place& p = gPlaces[op.field];
    switch (op.kind) {
        case Operation::kText:
            if (atOnce)
                WriteAtOnce(p, op.text);
            else
                WriteScreenField(f, op.text);
            break;
        case Operation::kNumber:
            if (atOnce) {
                WriteAtOnce(p, std::to_string(op.number));
            } else {
                WriteScreenNumberField(f, op.number);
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
    ResetConsoleForTests();
    PlaceFields(rng, run.progressPlaces);
    std::vector<Operation> ops;
    std::vector<bool> readAfter;
    for (int i = 0; i < run.operations; ++i) {
        ops.push_back(Draw(rng));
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

// Fields at places of one another: a value of the same length written by
// another field goes to that field's place, the waiting one stays where it
// was written.
TEST(ScreenFieldsNearby, EachValueAtItsOwnFieldsPlace) {
    ResetConsoleForTests();
    GotoXY(20, 7);
    WriteScreen("ABCD  ");
    GotoXY(30, 7);
    WriteScreen("WXYZ  ");
    GotoXY(30, 8);
    WriteScreen("12345 ");
    GotoXY(40, 8);
    WriteScreen("67890");
    const Snapshot want = Take();

    ResetConsoleForTests();
    static const ScreenField text = OpenScreenField(20, 7, 6);
    static const ScreenField number = OpenScreenField(30, 8, 6);
    static const ScreenField textThere = OpenScreenField(30, 7, 6);
    static const ScreenField numberThere = OpenScreenField(40, 8, 5);
    WriteScreenField(text, "ABCD");
    WriteScreenNumberField(number, 12345);
    WriteScreenField(textThere, "WXYZ");
    WriteScreenNumberField(numberThere, 67890);
    const Snapshot got = Take();

    for (int r = 0; r < kScreenRows; ++r)
        EXPECT_EQ(got.rows[static_cast<std::size_t>(r)], want.rows[static_cast<std::size_t>(r)]) << "row " << r + 1;
    EXPECT_EQ(got.column, want.column);
    EXPECT_EQ(got.row, want.row);
    EXPECT_EQ(got.lastRow, want.lastRow);
    ResetConsoleForTests();
}

}  // namespace
