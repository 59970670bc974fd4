#include "app/Style.h"

#include <QApplication>
#include <QFontDatabase>

QFont DesignFont() {
    QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    Font.setStyleHint(QFont::SansSerif);
    Font.setPointSize(8);
    return Font;
}

void ApplyApplicationFont() {
    QApplication::setFont(DesignFont());
}
