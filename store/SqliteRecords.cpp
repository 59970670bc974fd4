#include "store/SqliteRecords.h"
// Being written.
