#pragma once

// The system's header, after the serial layer's message window, whose message numbers and
// PostMessage it would otherwise turn into macros first (the numbers are the system's own), and
// without its MessageBox macro: the window's view has a MessageBox of its own, which the macro
// would rename in some files and not in others. Included before anything else; the program
// calls MessageBoxW and PostMessageW by name.
#include "serial/EventLoopMessageClient.h"

#include <windows.h>
#undef MessageBox
