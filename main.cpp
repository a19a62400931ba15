// Talvorn: totals and transmit times of a collection of archives.
#include "platform/process.h"
#include "report/run.h"

namespace {

// Before every other static constructor of the program: an allocation
// refused by one of them (a tight ulimit -v) ends it with a message.
struct RefusalsSaid {
    RefusalsSaid() { ExitOnRefusedAllocation(); }
};
[[maybe_unused]] __attribute__((init_priority(101))) RefusalsSaid gRefusalsSaid;

}  // namespace

int main(int argc, char** argv) { return RunProgram(argc, argv); }
