#include "app/Style.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

void ApplyApplicationFont() {
    QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    Font.setStyleHint(QFont::SansSerif);
    Font.setPointSize(8);
    QApplication::setFont(Font);
}
