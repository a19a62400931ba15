/*
 * Answers one question about a catalogue and prints the result on stdout, either as text or, when
 * ListJson is set, as JSON with one object per line. AskCatalogue opens a reader, picks the query
 * by the question asked, and passes what comes back to the printing helpers. The helpers share
 * that one reader and signal a failed query with -1, which becomes a message and an exit code in a
 * single place at the end. Totals leaves its output to the listing functions.
 */
#include "lister/ask_catalogue.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "lister/listing.h"
#include "platform/host_path.h"
#include "platform/json_text.h"

namespace {

// Returns the text by value, so a c_str() taken from it inside a printf call stays valid until
// that call's statement ends.
std::string Json(std::string_view bytes) {
    std::string out;
    AppendJsonString(out, bytes);
    return out;
}

void PrintMember(const FoundMember& m, const char* record) {
    if (ListJson) {
        std::printf("{\"Record\":\"%s\",\"Archive\":%s,\"Dir\":%s,\"State\":\"%s\",\"Seq\":%" PRId64
                    ",\"FullName\":%s,\"OriginalSize\":%" PRIu64 ",\"PackedSize\":%" PRIu64
                    ",\"When\":%s,\"Crc\":%" PRIu32 ",\"MemberRecord\":%s}\n",
                    record, Json(m.HostPath).c_str(), Json(m.Dir).c_str(), m.State.c_str(), m.Seq,
                    Json(m.FullName).c_str(), m.Size, m.Packed, Json(m.When).c_str(), m.Crc, Json(m.Record).c_str());
        return;
    }
    // An archive's own listing names each record's kind (a ZIP's end record
    // has no name).
    if (std::string_view(record) == "member") std::printf("%-8s", EscapedName(m.Record).c_str());
    std::printf("%12" PRIu64 "  %s  %08" PRIX32 "  %s  %s%s\n", m.Size, EscapedName(m.When).c_str(), m.Crc,
                EscapedName(m.FullName).c_str(), EscapedName(m.HostPath).c_str(),
                m.State == "absent" ? "  (absent)" : "");
}

// Runs as the callback of FindCatalogueDuplicates, so groups are printed as they arrive and some
// may already be out when the query fails.
bool PrintGroup(const DuplicateGroup& g, void* /*context*/) {
    if (ListJson) {
        std::printf("{\"Record\":\"duplicates\",\"Crc\":%" PRIu32 ",\"OriginalSize\":%" PRIu64
                    ",\"Archives\":%" PRId64 ",\"Saving\":%" PRIu64 ",\"Members\":[",
                    g.Crc, g.Size, g.Archives, g.Saving);
        // The comma goes before every element but the first: no members give [], two give
        // [{...},{...}].
        for (std::size_t i = 0; i < g.Members.size(); ++i)
            std::printf("%s{\"Archive\":%s,\"FullName\":%s,\"State\":\"%s\"}", i == 0 ? "" : ",",
                        Json(g.Members[i].HostPath).c_str(), Json(g.Members[i].FullName).c_str(),
                        g.Members[i].State.c_str());
        std::printf("]}\n");
        return true;
    }
    std::printf("%08" PRIX32 " %" PRIu64 " bytes in %" PRId64 " archives: %" PRIu64 " bytes to save\n", g.Crc,
                g.Size, g.Archives, g.Saving);
    for (const FoundMember& m : g.Members)
        std::printf("  %s  %s%s\n", EscapedName(m.FullName).c_str(), EscapedName(m.HostPath).c_str(),
                    m.State == "absent" ? "  (absent)" : "");
    return true;
}

// A failed query returns before anything is printed; the text heading appears even when there are
// no changes.
int Changes(CatalogueReader& r, std::int64_t since) {
    std::int64_t lastRun = 0;
    std::vector<ArchiveChange> changes;
    if (!FindCatalogueChanges(r, since, lastRun, changes)) return -1;
    if (!ListJson) std::printf("Since run %" PRId64 " (the last run is %" PRId64 "):\n", since, lastRun);
    for (const ArchiveChange& c : changes) {
        if (ListJson) {
            std::printf("{\"Record\":\"%s\",\"Archive\":%s,", c.Kind.c_str(), Json(c.HostPath).c_str());
            if (c.Kind == "moved") std::printf("\"From\":%s,", Json(c.FromPath).c_str());
            std::printf("\"Run\":%" PRId64 "}\n", c.Run);
            continue;
        }
        std::printf("%-8s %s", c.Kind.c_str(), EscapedName(c.HostPath).c_str());
        if (c.Kind == "moved") std::printf("  (from %s)", EscapedName(c.FromPath).c_str());
        std::printf("  run %" PRId64 "\n", c.Run);
    }
    return 0;
}

// Returns -1 when the catalogue cannot be read, but 2 when EndListing reports failure, so the
// caller prints the reader's message only for the former.
int Totals(CatalogueReader& r) {
    std::vector<DirectoryTotal> lines;
    if (!ReadCatalogueTotals(r, lines)) return -1;
    CountedFigures total;
    std::uint64_t archives = 0;
    for (const DirectoryTotal& d : lines) {
        const CountedFigures figures{d.Entries, d.Original, d.Packed};
        ListDirectory(d.Line, d.Dir, d.Files, figures);
        AddFigures(total, figures);
        archives += d.Archives;
    }
    ListTotal(total, archives);
    return EndListing() ? 0 : 2;
}

}  // namespace

// Returns 0 when answered, 2 when the archive is not in the catalogue or the output fails, and 3
// when the catalogue cannot be opened or read.
int AskCatalogue(const CatalogueAsking& asking) {
    CatalogueReader r;
    if (!OpenCatalogueToRead(r, asking.Catalogue)) {
        std::fputs(CatalogueReaderFailureLine(r).c_str(), stderr);
        CloseCatalogueReader(r);
        return 3;
    }
    int code = 0;
    std::vector<FoundMember> members;
    switch (asking.Question) {
        case CatalogueQuestion::Find:
            // A failure does not skip the loop: whatever members holds is still printed, and the
            // error follows.
            if (!FindCatalogueMembers(r, asking.Argument, members)) code = -1;
            for (const FoundMember& m : members) PrintMember(m, "found");
            break;
        case CatalogueQuestion::Duplicates:
            if (!FindCatalogueDuplicates(r, PrintGroup, nullptr)) code = -1;
            break;
        case CatalogueQuestion::Changes: code = Changes(r, asking.Since); break;
        case CatalogueQuestion::Totals: code = Totals(r); break;
        case CatalogueQuestion::Archive: {
            std::string real;
            // A path that cannot be resolved is looked up as it was given.
            if (!RealHostPath(asking.Argument, real)) real = asking.Argument;
            bool found = false;
            if (!ListCatalogueArchive(r, real, found, members)) {
                code = -1;
            } else if (!found) {
                std::fprintf(stderr, "talvorn-list: %s: not in the catalogue\n", EscapedName(asking.Argument).c_str());
                code = 2;
            }
            for (const FoundMember& m : members) PrintMember(m, "member");
            break;
        }
    }
    // The failure text comes from the reader, so it is fetched before the reader is closed.
    if (code < 0) {
        std::fputs(CatalogueReaderFailureLine(r).c_str(), stderr);
        code = 3;
    }
    CloseCatalogueReader(r);
    // Buffered output may fail only when flushed, while ferror also catches an earlier failed
    // write. An earlier code is kept, so a 3 stays 3 and only 0 becomes 2.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("talvorn-list: cannot write the answer\n", stderr);
        if (code == 0) code = 2;
    }
    return code;
}
