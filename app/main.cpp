// px80flash: the operator's window of the PX80 Flash Programmer.

#include "app/AboutBox.h"
#include "app/Dialogs.h"
#include "app/Startup.h"
#include "app/StartupSystem.h"
#include "app/Style.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// A refusal at start-up: on standard error always, in a box as well for a start from a
// desktop menu, whose standard error nobody reads. Needs no application when no box is shown.
void TellStartupError(const std::string& Text, const std::string& BoxText) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    std::fflush(stderr);
    if (!StartupErrorBox(StartupDisplayPresent(), StartupStderrIsTerminal()))
        return;
    if (QApplication::instance()) {
        Dialogs().ShowException(nullptr, BoxText);
        return;
    }
    int Argc = 1;
    char Name[] = "px80flash";
    char* Argv[] = {Name, nullptr};
    QApplication Application(Argc, Argv);
    Application.setWindowIcon(ApplicationIcon());
    Dialogs().ShowException(nullptr, BoxText);
}

} // namespace

int main(int argc, char** argv) {
    // Read before the window system is opened: --help, --version and a refusal need no display.
    const TStartupChoice Choice =
        ParseStartupArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (Choice.Help || Choice.Version) {
        const std::string Text = Choice.Help ? StartupHelp() : StartupVersion();
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (!Choice.Error.empty()) {
        TellStartupError("px80flash: " + Choice.Problem + "\n" + Choice.Error,
                         Choice.Problem + "\n\n" + Choice.Error);
        return 2;
    }

    QApplication Application(argc, argv);
    try {
        Application.setWindowIcon(ApplicationIcon());
        ApplyApplicationFont();
        if (Choice.StationJob) {
            std::unique_ptr<TStationWindow> Station;
            try {
                Station = CreateStationWindow(*Choice.StationJob);
            } catch (const std::exception& E) {
                TellStartupError(std::string("px80flash: ") + E.what(), E.what());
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
