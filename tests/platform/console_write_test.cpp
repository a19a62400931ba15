// A write that ends before the last column takes a short way into the model;
// wherever a write starts and however long it is, the model must read as if
// every byte went to the cursor one at a time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/console.h"

namespace {

struct WriteCase {
    int column;
    int row;
    std::size_t length;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) {
    return os << c.length << " bytes at column " << c.column << ", row " << c.row;
}

constexpr WriteCase kWrites[] = {
    {1, 1, 1},   {1, 1, 79},  {1, 1, 80},  {1, 1, 81},  {2, 3, 78},  {2, 3, 79},  {70, 5, 9},
    {70, 5, 10}, {70, 5, 11}, {79, 7, 1},  {79, 7, 2},  {80, 7, 1},  {80, 9, 3},  {60, 25, 20},
    {60, 25, 21}, {80, 25, 1}, {1, 25, 200},
};

// The rules, byte by byte: a byte goes to the cursor, which moves right; from
// column 80 it goes to column 1 of the next row; past row 25 the screen scrolls.
struct Model {
    std::string cells[kScreenRows];
    int column;
    int row;
};

class ConsoleWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWrite, ReadsAsByteByByte) {
    const WriteCase& c = GetParam();
    ResetConsoleForTests();
    Model m;
    for (int r = 0; r < kScreenRows; ++r) {
        // A recognisable background on every row.
        std::string row(kScreenColumns, static_cast<char>('a' + r));
        GotoXY(1, r + 1);
        WriteScreen(row.substr(0, kScreenColumns - 1));
        m.cells[r] = row;
    }
    for (int r = 0; r < kScreenRows; ++r) m.cells[r][kScreenColumns - 1] = ' ';
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('0' + i % 10));

    GotoXY(c.column, c.row);
    WriteScreen(text);

    m.column = c.column;
    m.row = c.row;
    for (char ch : text) {
        m.cells[m.row - 1][static_cast<std::size_t>(m.column - 1)] = ch;
        if (m.column < kScreenColumns) {
            ++m.column;
            continue;
        }
        m.column = 1;
        if (m.row < kScreenRows) {
            ++m.row;
        } else {
            for (int r = 0; r + 1 < kScreenRows; ++r) m.cells[r] = m.cells[r + 1];
            m.cells[kScreenRows - 1] = std::string(kScreenColumns, ' ');
        }
    }
    for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(ScreenRow(r + 1), m.cells[r]) << "row " << r + 1;
    EXPECT_EQ(CursorColumn(), m.column);
    EXPECT_EQ(CursorRow(), m.row);
    EXPECT_EQ(LastRowWritten(), kScreenRows);
}

INSTANTIATE_TEST_SUITE_P(Starts, ConsoleWrite, ::testing::ValuesIn(kWrites));

}  // namespace
