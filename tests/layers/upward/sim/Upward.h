#include "../flash/Session.h"
#include "Fine.h"
