#include "app/MainForm.h"
#include "line/Fine.h"
#include "window/MainWindow.h"
