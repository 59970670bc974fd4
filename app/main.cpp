// px80flash: the operator's window of the PX80 Flash Programmer.

#include "app/AboutBox.h"
#include "app/Dialogs.h"
#include "app/Startup.h"
#include "app/Style.h"

#include <QApplication>

#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    try {
        Application.setWindowIcon(ApplicationIcon());
        ApplyApplicationFont();
        std::vector<std::string> Arguments;
        for (const QString& Argument : Application.arguments().mid(1))
            Arguments.push_back(Argument.toStdString());
        const TStartupChoice Choice = ParseStartupArguments(Arguments);
        if (!Choice.Error.empty()) {
            Dialogs().ShowException(nullptr, Choice.Error);
            return 2;
        }
        if (Choice.StationJob) {
            std::unique_ptr<TStationWindow> Station;
            try {
                Station = CreateStationWindow(*Choice.StationJob);
            } catch (const std::exception& E) {
                Dialogs().ShowException(nullptr, E.what());
                return 1;
            }
            // Ends as the command-line station does: 0, 1, 3 or 130.
            return RunStationWindow(*Station);
        }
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
