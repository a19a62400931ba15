// An archive source may include its own internals and the platform.
#include "archive/walk_context.h"
#include "platform/byte_file.h"
