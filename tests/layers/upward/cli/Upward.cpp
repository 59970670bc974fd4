#include "app/MainForm.h"
#include "line/Fine.h"
