#include <QWidget>
#include "line/Fine.h"
#include "window/MainWindow.h"
