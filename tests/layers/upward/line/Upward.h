#include <QWidget>
#include "sim/Device.h"
#include "job/Fine.h"
