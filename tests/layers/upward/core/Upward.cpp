#include "core/Fine.h"
#include "cli/Commands.h"
