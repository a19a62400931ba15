// What the report run reads and counts of each archive type: its own policy,
// a table keyed by the type code, which the walker table's formats do not
// carry. A type the table does not name (ARJ, RAR, any format added for the
// lister) is not read: a *.zip of it counts as a file found that holds no
// archive the run reads.
#pragma once

#include "archive/archive_reader.h"

struct RunPolicy {
    // The run opens and walks the type's archives; one it does not read is
    // passed over as if detection had found nothing.
    bool Reads = false;
    // The records it counts; none (kRecordNone) for a type read through.
    RunCountRule Counts;
};

// The run's policy for a type.
RunPolicy RunPolicyOf(ArchiveType type);
