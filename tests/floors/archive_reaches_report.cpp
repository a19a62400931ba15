// The archive layer may not include the report run.
#include "report/run.h"
