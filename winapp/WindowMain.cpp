#include "winapp/WindowMain.h"

#include "core/SettingsPath.h"
#include "core/UserFolders.h"
#include "core/Win32Text.h"
#include "winapp/AboutBox.h"
#include "winapp/MainFrame.h"
#include "winapp/OpenForm.h"
#include "window/WindowTexts.h"

#include <exception>

#include <commctrl.h>

namespace {

// The message loop; whenever it is about to wait, the menus follow the download state.
void RunMessageLoop(TMainFrame& Form1) {
    MSG Message;
    for (;;) {
        while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
            if (Message.message == WM_QUIT)
                return;
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
        Form1.UpdateActions();
        WaitMessage();
    }
}

void ShowStartupError(const std::string& Message) {
    MessageBoxW(nullptr, WideFromUtf8(ErrorBoxText(Message)).c_str(),
                WideFromUtf8(ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace

int WindowMain(HINSTANCE Instance, int ShowCommand) {
    INITCOMMONCONTROLSEX Controls{};
    Controls.dwSize = sizeof Controls;
    Controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&Controls);
    try {
        // px80flash.ini beside the program when it is there, else %APPDATA%\px80flash.
        const std::string SettingsFile = ChooseSettingsFile(SettingsFileName(ProgramFile()));
        TMainFrame Form1(Instance);
        if (!Form1.Create(SettingsFile)) {
            ShowStartupError("Unable to create the main window");
            return 0;
        }
        TOpenForm OpenForm(Instance, Form1.Handle(), Form1.InfoBoxLog());
        TAboutBox AboutBox(Instance);
        try {
            AboutBox.FormCreate();
        } catch (const std::exception& E) {
            // As for any window: the error is reported and the box exists all the same.
            Form1.ShowException(E.what());
        }
        Form1.SetOpenForm(&OpenForm);
        Form1.SetAboutBox(&AboutBox);
        Form1.Show(ShowCommand);
        RunMessageLoop(Form1);
        Form1.SetOpenForm(nullptr);
        Form1.SetAboutBox(nullptr);
    } catch (const std::exception& E) {
        ShowStartupError(E.what());
    }
    return 0;
}
