#include <QWidget>
#include "line/Fine.h"
