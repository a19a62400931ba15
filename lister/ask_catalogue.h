// talvorn-list --db FILE with a question: answered from the catalogue alone,
// read-only, no archive opened, as aligned text or one JSON object a line.
#pragma once

#include <cstdint>
#include <string>

enum class CatalogueQuestion : std::uint8_t { Find, Duplicates, Changes, Totals, Archive };

struct CatalogueAsking {
    std::string Catalogue;
    CatalogueQuestion Question = CatalogueQuestion::Find;
    std::string Argument;   // --find's name or pattern, --ls's archive
    std::int64_t Since = 0;  // --changes RUN (0: the run before the last)
};

// Exit code: 0 answered (an empty answer too), 2 --ls's archive is not in
// the catalogue or the answer could not be written, 3 the catalogue cannot
// be read as one.
int AskCatalogue(const CatalogueAsking& asking);
