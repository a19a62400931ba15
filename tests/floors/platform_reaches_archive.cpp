// The platform may not include the archive layer.
#include "archive/archive_entry.h"
