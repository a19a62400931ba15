#include "archive/unix_time.h"

// Not read yet: the start-up values stand.
void ReadTimeZone() {}

std::uint32_t UnixToDosDateTime(std::int32_t /*t*/) { return 0; }
