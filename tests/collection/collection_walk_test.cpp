// The walk over a path list that the run and the lister share: its lines,
// the files each line's search finds, and the notes on what found nothing.
#include "collection/collection_walk.h"

#include <algorithm>

#include "archive/names.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteFile;
using testsupport::MakeDirs;

struct WalkedLine {
    std::string Path;
    std::int64_t Number = 0;
    std::vector<std::string> Names;  // sorted: the host's order is its own
};

std::vector<WalkedLine> Walk(CollectionWalk& walk) {
    std::vector<WalkedLine> lines;
    int readError = 0;
    while (NextCollectionLine(walk, readError)) {
        WalkedLine line{std::string(walk.Line.Path.View()), walk.Line.Number, {}};
        while (NextCollectionFile(walk)) line.Names.push_back(walk.Search.Name);
        std::sort(line.Names.begin(), line.Names.end());
        lines.push_back(line);
    }
    EXPECT_EQ(readError, 0);
    CloseCollection(walk);
    return lines;
}

TEST(CollectionWalk, LinesAndTheirFilesInPathListOrderWithNotesForLinesThatFindNothing) {
    ScratchDir d;
    MakeDirs(d.File("area/sub"));
    WriteFile(d.File("area/B.ZIP"), "x");
    WriteFile(d.File("area/a.zip"), "x");
    WriteFile(d.File("area/notes.txt"), "x");
    WriteFile(d.File("area/sub/c.Zip"), "x");
    // A byte-order mark before the first line, a missing directory, a line
    // with a blank at its end, and Ctrl-Z ending the list.
    WriteFile(d.File("paths.lst"), "\xEF\xBB\xBF" + d.Path() + "/area/\r\n" + d.Path() + "/gone/\r\n" +
                                       d.Path() + "/area/sub/ \r\n" + d.Path() + "/area/sub/\r\n\x1Aignored\r\n");
    CollectionWalk walk;
    ASSERT_EQ(OpenCollection(walk, d.File("paths.lst")), 0);
    const std::vector<WalkedLine> lines = Walk(walk);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].Names, (std::vector<std::string>{"B.ZIP", "a.zip"}));
    EXPECT_TRUE(lines[1].Names.empty());
    EXPECT_TRUE(lines[2].Names.empty());
    EXPECT_EQ(lines[3].Names, (std::vector<std::string>{"c.Zip"}));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].Number, static_cast<std::int64_t>(i + 1));
    // Talvorn.dat shows the line upper-cased; the search found the host's case.
    EXPECT_EQ(lines[3].Path, std::string(UpperCaseText(Text(d.Path() + "/area/sub/")).View()));

    const CollectionNotes& notes = walk.Notes;
    EXPECT_TRUE(notes.ByteOrderMark);
    ASSERT_EQ(notes.LinesThatFoundNothing.First.size(), 2u);
    EXPECT_NE(notes.LinesThatFoundNothing.First[0].find("no such directory: line 2"), std::string::npos);
    EXPECT_NE(notes.LinesThatFoundNothing.First[1].find("ends in 1 blank"), std::string::npos);
    EXPECT_TRUE(notes.Directories.First.empty());
    EXPECT_TRUE(notes.Files.First.empty());
}

// A search for every file finds each regular file of the line's directory,
// and marks as read by the run exactly those that the *.zip search finds,
// in the same order: prefix lines and wildcards in a line included.
TEST(CollectionWalk, EveryFileMarksTheFilesTheZipSearchFinds) {
    ScratchDir d;
    MakeDirs(d.File("area/sub.zip"));
    for (const char* name : {"A.ZIP", "b.arj", "notes.txt", ".hidden.zip", "BOOK1.Zip", "BOOK.TXT", "bookzip",
                             "book.zip.bak", "A.zi", "BOOK.zip"})
        WriteFile(d.File(std::string("area/") + name), "x");
    WriteFile(d.File("paths.lst"), d.Path() + "/area/\r\n" + d.Path() + "/area/BOOK\r\n" + d.Path() +
                                       "/area/B?OK.\r\n" + d.Path() + "/area/A.zi\r\n");
    struct Found {
        std::vector<std::string> Every, Read, Zip;
    };
    std::vector<Found> lines;
    for (const bool every : {true, false}) {
        CollectionWalk walk;
        walk.EveryFile = every;
        ASSERT_EQ(OpenCollection(walk, d.File("paths.lst")), 0);
        int readError = 0;
        for (std::size_t line = 0; NextCollectionLine(walk, readError); ++line) {
            if (lines.size() <= line) lines.emplace_back();
            while (NextCollectionFile(walk)) {
                if (!every) {
                    EXPECT_TRUE(walk.RunReads);
                    lines[line].Zip.push_back(walk.Search.Name);
                    continue;
                }
                lines[line].Every.push_back(walk.Search.Name);
                if (walk.RunReads) lines[line].Read.push_back(walk.Search.Name);
            }
        }
        CloseCollection(walk);
    }
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        // The host's order, unsorted: the run's files come in the same order.
        EXPECT_EQ(lines[i].Read, lines[i].Zip);
        std::sort(lines[i].Every.begin(), lines[i].Every.end());
        std::sort(lines[i].Read.begin(), lines[i].Read.end());
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(lines[0].Every, (Names{"A.ZIP", "A.zi", "BOOK.TXT", "BOOK.zip", "BOOK1.Zip", "b.arj", "book.zip.bak",
                                     "bookzip", "notes.txt"}));
    EXPECT_EQ(lines[0].Read, (Names{"A.ZIP", "BOOK.zip", "BOOK1.Zip"}));
    EXPECT_EQ(lines[1].Every, (Names{"BOOK.TXT", "BOOK.zip", "BOOK1.Zip", "book.zip.bak", "bookzip"}));
    EXPECT_EQ(lines[1].Read, (Names{"BOOK.zip", "BOOK1.Zip"}));
    EXPECT_EQ(lines[2].Every, (Names{"BOOK.TXT", "BOOK.zip", "book.zip.bak"}));
    EXPECT_EQ(lines[2].Read, Names{});
    // "A.zi*" finds A.ZIP, but "A.zi*.zip" does not.
    EXPECT_EQ(lines[3].Every, (Names{"A.ZIP", "A.zi"}));
    EXPECT_EQ(lines[3].Read, Names{});
}

TEST(CollectionWalk, NotesKeepTheirCapAndCountTheRest) {
    NoteList list;
    for (int i = 0; i < 25; ++i) AddNote(list, "note " + std::to_string(i));
    std::vector<std::string> lines;
    AddNoteLines(lines, list, "things");
    ASSERT_EQ(lines.size(), kNotesKept + 1);
    EXPECT_EQ(lines.back(), "and 5 more things");
}

}  // namespace
