#include "line/Fine.h"
#include "app/MainForm.h"
#include <QWidget>
