#include "report/count_policy.h"

namespace {

struct PolicyRow {
    ArchiveType Type;
    RunPolicy Policy;
};

// By the type codes that the lister shows and the manuals list.
constexpr PolicyRow kPolicies[] = {
    // ARC/PAK, ZOO, LZH and DWC: read through, none of their records counted.
    {1, {.Reads = true, .Counts = {}}},
    // ZIP: each file once, from its central record, by the whole 16-bit
    // method: 0 to 8, the methods of the DOS writers.
    {2, {.Reads = true, .Counts = {.Record = kRecordCentral, .LastMethod = 8}}},
    {3, {.Reads = true, .Counts = {}}},
    {4, {.Reads = true, .Counts = {}}},
    {5, {.Reads = true, .Counts = {}}},
};

}  // namespace

RunPolicy RunPolicyOf(ArchiveType type) {
    for (const PolicyRow& row : kPolicies)
        if (row.Type == type) return row.Policy;
    return {};
}
