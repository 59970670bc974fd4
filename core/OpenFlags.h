#pragma once

// Flags of ::open that only some systems have, as 0 where a system has no need of them: Windows
// handles are not inherited unless asked (no O_CLOEXEC), its opens never wait on a reader (no
// O_NONBLOCK), and only Windows translates line ends unless told otherwise (O_BINARY).

#include <fcntl.h>

#ifdef O_CLOEXEC
inline constexpr int OpenNoInherit = O_CLOEXEC;
#else
inline constexpr int OpenNoInherit = 0;
#endif

#ifdef O_NONBLOCK
inline constexpr int OpenNoWait = O_NONBLOCK;
#else
inline constexpr int OpenNoWait = 0;
#endif

#ifdef O_BINARY
inline constexpr int OpenBinary = O_BINARY;
#else
inline constexpr int OpenBinary = 0;
#endif
