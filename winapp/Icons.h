#pragma once

#include <windows.h>

// The program's two pictures, drawn rather than stored: the company logo ("PX" on blue) and the
// application's icon ("80" on yellow), Size pixels square. The caller destroys them.
HICON MakeCompanyLogo(int Size);
HICON MakeApplicationIcon(int Size);
