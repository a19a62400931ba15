// The run may include the archive layer's public headers and the platform.
#include "archive/archive_reader.h"
#include "platform/console.h"
#include "report/run.h"
