// A caller of the catalogue as a program of its own, so that tests can kill
// it, run it without root's rights or under a file-size limit, and measure
// it: one run over a generation of a made-up collection.
//
//   catalogue_driver FILE ARCHIVES MEMBERS GENERATION [--wait-ms N] [--max-pages N]
//
// Standard error gets the run's line or its failure's; the exit code is the
// one the lister gives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/catalogue/collections.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: catalogue_driver FILE ARCHIVES MEMBERS GENERATION [--wait-ms N] [--max-pages N]\n", stderr);
        return 1;
    }
    CatalogueRunStart start = cataloguetest::TestRunStart();
    for (int i = 5; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (option == "--wait-ms") {
            start.WaitMs = static_cast<unsigned>(value);
        } else if (option == "--max-pages") {
            start.MaxPages = value;
        } else {
            std::fprintf(stderr, "catalogue_driver: unknown option %s\n", option.c_str());
            return 1;
        }
    }
    const cataloguetest::RunOutcome outcome =
        cataloguetest::RunGenerated(argv[1], std::atoll(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), start);
    std::fputs(outcome.Line.c_str(), stderr);
    return outcome.ExitCode;
}
