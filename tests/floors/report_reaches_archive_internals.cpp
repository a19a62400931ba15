// The run may not include the archive layer's internals.
#include "archive/walk_context.h"
