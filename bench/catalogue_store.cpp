// The catalogue's cost on real archives: reads every archive named in a
// list (one host path a line) with the reader, as the lister does with
// --central, and keeps the records in a catalogue, or only stats and looks
// up the ones that are unchanged. Timed beside `talvorn-list --central --json`
// over the same files, it gives the first and the second catalogue run.
//
//   catalogue_store CATALOGUE NAMES
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/archive_reader.h"
#include "archive/detect.h"
#include "archive/walker_table.h"
#include "catalogue/catalogue.h"

namespace {

// Brings one archive up to date in the catalogue. False means the catalogue itself failed and the
// run must stop; a file that cannot be read as an archive still gives true. The walk and the entry
// come from the caller and are reused from path to path.
bool Store(ArchiveWalk& walk, Catalogue& cat, const std::string& path, ArchiveEntry& e) {
    struct stat st {};
    // A path that cannot be statted is passed over without a lookup, so the run does not see it
    // and FinishCatalogueRun removes any rows kept from an earlier run.
    if (stat(path.c_str(), &st) != 0) return true;
    const CatalogueFileStat before{st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_dev,
                                   st.st_ino};
    CatalogueArchive stored;
    const CatalogueVerdict v = LookUpArchive(cat, path, before, 1, stored);
    if (v == kCatalogueFailed) return false;
    // Unchanged and already seen archives stop here unopened, and their rows stay.
    if (v != kCatalogueNew && v != kCatalogueChanged) return true;
    CatalogueArchive read;
    const Text name(path);
    read.Type = DetectArchiveType(walk, name);
    const WalkerRow* row = FindWalker(static_cast<ArchiveType>(read.Type));
    if (row == nullptr || !OpenArchive(walk, name, static_cast<ArchiveType>(read.Type))) {
        CloseArchive(walk);
        // The failure is stored as a result like any other, with no members and zero totals, so
        // the next run can find the file unchanged and skip it.
        read.Reason = "not an archive of a known type";
    } else {
        char when[32];
        const ReaderWholeTexts& whole = WalkWholeTexts(walk);
        while (ReadNextEntry(walk, e)) {
            // The high half is the DOS date, the low half the time in two-second steps: 0x21212121
            // gives 1996-09-01 04:09:02.
            const std::uint32_t d = e.DateTime >> 16, t = e.DateTime & 0xFFFF;
            std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (d >> 9), (d >> 5) & 0x0F,
                          d & 0x1F, t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2);
            CatalogueMember m;
            m.Record = RecordName(e.Record);
            m.Kind = e.Kind;
            m.Name = e.Name;
            m.Path = e.Path;
            m.Extra = e.Extra;
            m.Comment = e.Comment;
            m.FullName = whole.Name;
            m.FullComment = whole.Comment;
            m.OriginalSize = e.FullOriginalSize;
            m.PackedSize = e.FullPackedSize;
            m.DateTime = e.DateTime;
            // A view of the local buffer, which the next record overwrites, so it holds only for
            // this pass.
            m.When = when;
            m.Crc = e.Crc;
            m.Attr = e.Attr;
            m.HeaderPos = e.HeaderPos;
            m.RecordLen = e.RecordLen;
            m.InternalAttr = e.InternalAttr;
            m.Flags = e.Flags;
            if (!AddCatalogueMember(cat, m)) return false;
            // Every record is stored above, but only those the walker's row counts add to the
            // archive's totals.
            if (RunCountOf(*row, e).Verdict == RunCount::Counted) {
                ++read.Entries;
                read.Original += e.FullOriginalSize;
                read.Packed += e.FullPackedSize;
            }
        }
        CloseArchive(walk);
    }
    return EndCatalogueArchive(cat, read, before);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: catalogue_store CATALOGUE NAMES\n", stderr);
        return 1;
    }
    StartArchiveReader();
    ReaderSettings.HostPathNames = true;
    ReaderSettings.KeepWholeTexts = true;
    ReaderSettings.ReadZipFromEnd = true;
    Catalogue cat;
    CatalogueRunStart start;
    start.PathList = argv[2];
    start.Reader = "catalogue_store";
    bool ok = StartCatalogueRun(cat, argv[1], start);
    std::ifstream names(argv[2]);
    std::string path;
    ArchiveWalk walk;
    ArchiveEntry e;
    while (ok && std::getline(names, path)) ok = Store(walk, cat, path, e);
    CatalogueRunCounts counts;
    // Skipped after any failure, which leaves the run open for CloseCatalogue to undo.
    ok = ok && FinishCatalogueRun(cat, counts);
    std::fputs(ok ? CatalogueRunLine(argv[1], counts).c_str() : CatalogueFailureLine(cat).c_str(), stderr);
    const int code = CatalogueExitCode(cat);
    CloseCatalogue(cat);
    return code;
}
