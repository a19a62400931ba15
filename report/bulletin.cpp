#include "report/bulletin.h"

// Not written yet: the report stays empty.
int WriteBulletinReport(TextFile& /*report*/, std::int64_t /*entriesCounted*/,
                        std::int64_t /*archivesOpened*/, std::int64_t /*totalPacked*/,
                        std::int64_t /*totalOriginal*/) {
    return 0;
}
