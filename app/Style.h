#pragma once

#include <QFont>

// The forms are laid out for the platform's sans-serif font at 8 points.
QFont DesignFont();

// Makes DesignFont the application's font, so that menus and boxes use it too.
void ApplyApplicationFont();
