// px80flash: the operator's window of the PX80 Flash Programmer.

#include "app/AboutBox.h"
#include "app/Dialogs.h"
#include "app/FileOpen.h"
#include "app/MainForm.h"
#include "app/Style.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    try {
        Application.setWindowIcon(ApplicationIcon());
        ApplyApplicationFont();
        auto Form1 = std::make_unique<TForm1>();
        auto OpenForm = std::make_unique<TOpenForm>(nullptr, Form1->InfoBoxLog());
        auto AboutBox = std::make_unique<TAboutBox>();
        Form1->SetOpenForm(OpenForm.get());
        Form1->SetAboutBox(AboutBox.get());
        Form1->show();
        Application.exec();
        // Destroyed last created first; the main window writes its settings as it goes.
        AboutBox.reset();
        OpenForm.reset();
        Form1.reset();
    } catch (const std::exception& E) {
        Dialogs().ShowException(nullptr, E.what());
    }
    return 0;
}
