// The walker splits a stored name in place; the text helpers are the
// reference it must agree with, on every name shape.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "archive/names.h"
#include "archive/zip_names.h"
#include "archive/zip_walker.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_records.h"

namespace {
// The walk these tests detect, open and read archives through.
ArchiveWalk gWalk;
}  // namespace

namespace {

using testsupport::ScratchDir;
using testsupport::WalkArchive;
using testsupport::WriteFile;
using testsupport::ZipLocal;

struct NameCase {
    std::string_view stored;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    os << '"';
    for (char ch : c.stored) {
        if (ch == '\0')
            os << "\\0";
        else
            os << ch;
    }
    return os << '"';
}

using namespace std::string_view_literals;

constexpr NameCase kNames[] = {
    {""sv}, {"README.TXT"sv}, {"SRC/UTIL/MAIN.C"sv}, {"DOCS/"sv}, {"/TOP.DAT"sv},
    {"LONGFILENAME.DOC"sv}, {"/"sv}, {"//"sv}, {"A//B"sv}, {"A//"sv}, {"A\\\\"sv},
    {"C:/X.TXT"sv}, {"C:"sv}, {"C:/"sv}, {"C://"sv}, {":"sv}, {"A:B:C"sv}, {"\\"sv},
    {"X\0Y"sv}, {"\0"sv}, {"A\0/B"sv}, {"A/\0/"sv}, {"\0/"sv}, {"A:\\\\B"sv},
    {"DIR/SUB/VERYLONGNAMEPART.EXTENSION"sv},
    // Separators on either side of each eight-byte step from the end.
    {"ABCDEFGH"sv}, {"/BCDEFGH"sv}, {"ABCDEFG/"sv}, {"A:CDEFGH"sv}, {"ABCDEFGHI"sv}, {"A/CDEFGHI"sv},
    {"/BCDEFGHI"sv}, {"AB\\DEFGHI"sv}, {"ABCDEFGH\0"sv}, {"ABCDEFG/IJKLMNOPQ"sv}, {"ABCDEFGH/JKLMNOPQ"sv},
    {"ABCDEFGHIJKLMNOP"sv}, {"A\0CDEFGHIJKLMNOPQ"sv}, {"ABCDEF:HIJKLMNOPQRSTUVWXYZ"sv},
    // Past 80 bytes the whole name splits, and each part is then cut to its
    // field: the name is the last component, the path the first 80 bytes of
    // what comes before it.
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D12/NAME.TXT"sv},
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D123456/"sv},
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D12345//X"sv},
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567//X"sv},
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D123456/lock_jars"sv},
    {"D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234/de/"sv},
    {"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678"
     "9012345678901234567890123456789012345678901234567890123/END.TXT"sv},
};

class ZipStoredName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZipStoredName, AgreesWithTheTextHelpers) {
    const std::string stored(GetParam().stored);
    ScratchDir d;
    WriteFile(d.File("N.ZIP"), ZipLocal({.name = stored, .crc = 0, .dateTime = 0}));
    const auto entries = WalkArchive(gWalk, d.File("N.ZIP"), kTypeZip);
    ASSERT_EQ(entries.size(), 1u);

    // The helpers take texts of 255 characters: a longer name keeps its last
    // 255, which hold its name part whenever that is shorter.
    std::string whole = stored;
    for (char& ch : whole)
        if (ch == '/') ch = '\\';
    const std::size_t tail = whole.size() > Text::Capacity() ? whole.size() - Text::Capacity() : 0;
    const Text path(std::string_view(whole).substr(tail));
    const BoundedText<12> name = NamePart(path);
    const std::string dir = std::string(whole, 0, tail) + std::string(AddBackslash(DirectoryPart(path)).View());
    const BoundedText<80> dirKept(dir);
    EXPECT_EQ(entries[0].Name.View(), name.View());
    EXPECT_EQ(entries[0].Path.View(), dirKept.View());
    // The name the screen takes from a name left unsplit.
    EXPECT_EQ(ZipEntryName(stored), name.View());
}

// Left unsplit, a record gives its stored name whole and no text.
TEST(ZipUnsplitNames, StoredNameWholeAndNoTexts) {
    ScratchDir d;
    const std::string name = "DIR/SUB/A.TXT";
    WriteFile(d.File("N.ZIP"), ZipLocal({.name = name, .extra = "XY", .crc = 0, .dateTime = 0}) +
                                   testsupport::ZipCentral({.name = name, .extra = "XY", .comment = "NOTE"}));
    StartArchiveReader();
    ReaderSettings.UnsplitNames = true;
    ASSERT_TRUE(OpenArchive(gWalk, d.File("N.ZIP"), kTypeZip));
    ArchiveEntry entry;
    for (const RecordType record : {kRecordLocal, kRecordCentral}) {
        ASSERT_TRUE(ReadNextEntry(gWalk, entry));
        EXPECT_EQ(entry.Record, record);
        EXPECT_EQ(entry.StoredName, name);
        EXPECT_TRUE(entry.Name.View().empty() && entry.Path.View().empty());
        EXPECT_TRUE(entry.Extra.View().empty() && entry.Comment.View().empty());
    }
    CloseArchive(gWalk);
    StartArchiveReader();
}

INSTANTIATE_TEST_SUITE_P(Shapes, ZipStoredName, ::testing::ValuesIn(kNames));

}  // namespace
