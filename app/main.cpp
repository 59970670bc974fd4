// px80flash: the operator's window of the PX80 Flash Programmer.

#include "app/AboutBox.h"
#include "app/Dialogs.h"
#include "app/Startup.h"
#include "app/Style.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    try {
        Application.setWindowIcon(ApplicationIcon());
        ApplyApplicationFont();
        TWindows Windows = CreateWindows();
        Windows.Form1->show();
        Application.exec();
        // Destroyed last created first; the main window writes its settings as it goes.
        Windows.AboutBox.reset();
        Windows.OpenForm.reset();
        Windows.Form1.reset();
    } catch (const std::exception& E) {
        Dialogs().ShowException(nullptr, E.what());
    }
    return 0;
}
