#include "archive/walker_support.h"

ReaderOptions ReaderSettings;
