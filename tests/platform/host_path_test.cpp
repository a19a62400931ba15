// Name resolution answers from one read of a directory: an index from the
// upper-cased name to the names that spell it.
#include "platform/host_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/byte_file.h"
#include "platform/dir_search.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::InScratch;
using testsupport::MakeDirs;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// Several spellings of one name, names that differ only in length, letters
// from 128 up and a hidden name.
const char* const kNames[] = {"DEMO.zip", "Demo.ZIP", "demo.zip", "a.zip", "A.ZIPX", "readme",
                              "\xE9t\xE9.zip", ".hidden", "ab"};

struct LookupCase {
    const char* asked;
    const char* found;  // nullptr: no such file
};

std::ostream& operator<<(std::ostream& os, const LookupCase& c) {
    return os << c.asked << " -> " << (c.found != nullptr ? c.found : "(none)");
}

constexpr LookupCase kLookups[] = {
    {"DEMO.ZIP", "DEMO.zip"},  // no exact name: the first spelling in byte order
    {"demo.zip", "demo.zip"},  // the exact name wins over one earlier in byte order
    {"Demo.ZIP", "Demo.ZIP"},
    {"A.ZIP", "a.zip"},
    {"A.ZI", nullptr},  // a shorter name is another name
    {"A.ZIPXY", nullptr},
    {"README", "readme"},
    {"\xE9T\xE9.ZIP", "\xE9t\xE9.zip"},  // bytes from 128 up are compared as they are
    {"\xC9T\xC9.ZIP", nullptr},          // and never folded
    {".HIDDEN", ".hidden"},              // searches skip hidden names; resolution does not
    {"AB", "ab"},
    {"AB.", nullptr},
};

class NameIndex : public testing::TestWithParam<LookupCase> {};

TEST_P(NameIndex, ExactNameThenFirstSpellingInByteOrder) {
    const LookupCase& c = GetParam();
    ScratchDir d;
    for (const char* n : kNames) WriteFile(d.File(n), n);
    const std::string asked = d.Path() + "/" + c.asked;
    ForgetHostListings();
    // The first lookup reads the directory; a later one answers from its index.
    for (const char* when : {"first lookup", "later lookup"}) {
        std::string host;
        const int reads = HostDirectoryReadsForTests();
        const int rc = ResolveHostPath(asked, host);
        if (c.found == nullptr) {
            EXPECT_EQ(rc, 2) << when;
            continue;
        }
        ASSERT_EQ(rc, 0) << when;
        EXPECT_EQ(host, d.File(c.found)) << when;
        if (std::string(when) == "later lookup") {
            EXPECT_EQ(HostDirectoryReadsForTests(), reads) << when;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, NameIndex, testing::ValuesIn(kLookups));

// A run's road through a directory of lower-case names: the search reads the
// directory once, and each upper-cased archive name it found opens from that
// read, without the directory being read again.
TEST(NameIndex, ASearchAndTheOpeningsOfWhatItFoundShareOneRead) {
    ScratchDir d;
    MakeDirs(d.File("flat"));
    constexpr int kFiles = 5000;
    for (int i = 0; i < kFiles; ++i) WriteFile(d.File("flat/arc" + std::to_string(i) + ".zip"), "x");
    const std::string dosDir = d.Path() + "/FLAT\\";
    ForgetHostListings();
    SearchRec rec;
    static ByteFile f;
    int found = 0;
    int rc = FindFirst(dosDir + "*.zip", kAttrArchive, rec);
    const int reads = HostDirectoryReadsForTests();
    for (; rc == 0; rc = FindNext(rec)) {
        std::string upper = rec.Name;
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        const std::string dosName = dosDir + upper;
        std::string host;
        ASSERT_EQ(ResolveHostPath(dosName, host), 0) << dosName;
        EXPECT_EQ(host, d.File("flat/" + rec.Name));
        ASSERT_TRUE(OpenByteFile(f, dosName)) << dosName;
        EXPECT_EQ(TakeIoResult(), 0);
        CloseByteFile(f);
        ++found;
    }
    EXPECT_EQ(found, kFiles);
    EXPECT_EQ(HostDirectoryReadsForTests(), reads);
}

// A path list's lines name the directories of one parent in turn: the
// parent is listed once for all of them, and each directory once for its
// search. A directory renamed after the parent's listing is still found.
TEST(NameIndex, TheParentOfTheLinesIsListedOnce) {
    ScratchDir d;
    constexpr int kAreas = 6;
    for (int i = 0; i < kAreas; ++i) {
        MakeDirs(d.File("Area" + std::to_string(i)));
        WriteFile(d.File("Area" + std::to_string(i) + "/a.zip"), "x");
    }
    ForgetHostListings();
    const int reads = HostDirectoryReadsForTests();
    for (int i = 0; i < kAreas; ++i) {
        if (i == kAreas - 1) {
            // Renamed behind the run's back, in another case.
            ASSERT_EQ(std::rename(d.File("Area5").c_str(), d.File("area5").c_str()), 0);
        }
        SearchRec rec;
        ASSERT_EQ(FindFirst(d.Path() + "/AREA" + std::to_string(i) + "\\*.zip", kAttrArchive, rec), 0) << i;
        EXPECT_EQ(rec.HostPath, d.File((i == kAreas - 1 ? "area" : "Area") + std::to_string(i) + "/a.zip"));
    }
    // The parent once, each area once, and the parent again for the renamed one.
    EXPECT_EQ(HostDirectoryReadsForTests() - reads, 1 + kAreas + 1);
}

// A search keeps the directory as it read it, whatever name resolution reads
// in between; a file made after the read is found by reading again.
TEST(NameIndex, ASearchOutlivesTheIndexOfAnotherDirectory) {
    ScratchDir d;
    MakeDirs(d.File("one"));
    MakeDirs(d.File("two"));
    const std::vector<std::string> names = {"a.zip", "b.zip", "c.zip"};
    for (const std::string& n : names) WriteFile(d.File("one/" + n), "1");
    WriteFile(d.File("two/other.zip"), "2");
    ForgetHostListings();
    SearchRec rec;
    std::vector<std::string> found;
    std::string host;
    for (int rc = FindFirst(d.Path() + "/ONE/*.zip", kAttrArchive, rec); rc == 0; rc = FindNext(rec)) {
        found.push_back(rec.Name);
        ASSERT_EQ(ResolveHostPath(d.Path() + "/TWO/OTHER.ZIP", host), 0);
        EXPECT_EQ(host, d.File("two/other.zip"));
        ASSERT_EQ(ResolveHostPath(d.Path() + "/ONE/" + rec.Name, host), 0);
        EXPECT_EQ(host, d.File("one/" + rec.Name));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
    WriteFile(d.File("one/late.zip"), "3");
    ASSERT_EQ(ResolveHostPath(d.Path() + "/ONE/LATE.ZIP", host), 0);
    EXPECT_EQ(host, d.File("one/late.zip"));
}

// A drive letter names the directory that TALVORN_DRIVE_ and the letter give,
// as the drive's root; without such a setting it is dropped.
struct DriveCase {
    const char* setting;  // the environment's one string, "@" the scratch directory; nullptr: none
    const char* dos;
    const char* host;     // "@" the scratch directory
};

std::ostream& operator<<(std::ostream& os, const DriveCase& c) {
    return os << (c.setting != nullptr ? c.setting : "no setting") << ": " << c.dos;
}

constexpr DriveCase kDrives[] = {
    {"TALVORN_DRIVE_C=@/c", "C:\\BBS\\FILES\\", "@/c/bbs/files/"},
    {"TALVORN_DRIVE_C=@/c/", "c:\\BBS\\", "@/c/bbs/"},  // a letter in lower case, a trailing separator
    {"TALVORN_DRIVE_C=@/c", "C:BBS\\", "@/c/bbs/"},      // no root written: the drive's root still
    {"TALVORN_DRIVE_C=@/c", "C:\\", "@/c/"},
    {"TALVORN_DRIVE_D=@/c", "C:BBS\\", "bbs/"},          // another drive's
    {nullptr, "C:BBS\\", "bbs/"},
    {nullptr, "C:@/BBS\\", "@/bbs/"},
    {"TALVORN_DRIVE_C=", "C:BBS\\", "bbs/"},             // empty: dropped
    {"talvorn_drive_c=@/c", "C:BBS\\", "bbs/"},          // the name as written, in upper case
};

class DriveLetters : public testing::TestWithParam<DriveCase> {};

TEST_P(DriveLetters, NameTheirDirectoryOrAreDropped) {
    const DriveCase& c = GetParam();
    ScratchDir d;
    MakeDirs(d.File("c/bbs/files"));
    MakeDirs(d.File("bbs"));
    std::vector<std::string> environment;
    if (c.setting != nullptr) environment.push_back(InScratch(d, c.setting));
    SetEnvironmentForTests(&environment);
    ForgetHostListings();
    std::string host;
    {
        testsupport::InDirectory in(d.Path());
        EXPECT_EQ(ResolveHostDirectory(InScratch(d, c.dos), host), 0);
    }
    EXPECT_EQ(host, InScratch(d, c.host));
    SetEnvironmentForTests(nullptr);
    ForgetHostListings();
}

INSTANTIATE_TEST_SUITE_P(Table, DriveLetters, testing::ValuesIn(kDrives));

}  // namespace

// A directory's components: as spelled, then upper-cased, which need no
// listing of the parent, then the parent's listing. A name there that is no
// directory does not stop the look-up.
struct DirectoryCase {
    const char* asked;
    const char* found;  // nullptr: path not found
    int listings;       // reads of a parent directory it takes
};

std::ostream& operator<<(std::ostream& os, const DirectoryCase& c) { return os << c.asked; }

constexpr DirectoryCase kDirectories[] = {
    {"files/", "files/", 0},  // as spelled, beside FILES/
    {"Files/", "FILES/", 0},  // upper-cased before any listing
    {"FILES/", "FILES/", 0},
    {"AREA/", "Area/", 1},
    {"area/sub/", "Area/sub/", 1},
    {"docs/", "DOCS/", 0},  // docs is a file
    {"none/", nullptr, 1},
};

class DirectoryLookUp : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryLookUp, AsSpelledThenUpperCasedThenListed) {
    const DirectoryCase& c = GetParam();
    ScratchDir d;
    for (const char* dir : {"files", "FILES", "Area/sub", "DOCS"}) MakeDirs(d.File(dir));
    WriteFile(d.File("docs"), "a file");
    ForgetHostListings();
    const int reads = HostDirectoryReadsForTests();
    std::string host;
    int hostError = -1;
    const int rc = ResolveHostDirectory(d.Path() + "/" + c.asked, host, &hostError);
    EXPECT_EQ(hostError, 0);
    EXPECT_EQ(HostDirectoryReadsForTests() - reads, c.listings);
    if (c.found == nullptr) {
        EXPECT_EQ(rc, 3);
        return;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(host, d.Path() + "/" + c.found);
}

INSTANTIATE_TEST_SUITE_P(Spellings, DirectoryLookUp, testing::ValuesIn(kDirectories));
