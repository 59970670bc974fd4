#pragma once

// A main window driving the simulated panel, for the download tests.

#include "AppTestSupport.h"
#include "app/FileOpen.h"
#include "app/MainForm.h"
#include "flash/M16CFlashThread.h"
#include "image/SoftwareIds.h"
#include "serial/SerialComms.h"
#include "sim/SimulatedPanel.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>

namespace download_test {

using Lines = std::vector<std::string>;

// The boot loader's version reply of the simulated panel.
inline const std::string Version = "VER.1.00";

inline const Lines DefaultSession = {
    "Initialising Communications Interface...Complete",
    "M16C Flash Version String - " + Version,
    "Verifying Software ID...matched OK",
    "Erasing flash program area...Erase complete",
    "Programming Flash Device...Programming complete",
    "Verifying Flash Device...OK",
};

// The log as one text, for failure messages.
inline std::string Text(const Lines& Log) {
    std::string All;
    for (const std::string& Line : Log)
        All += Line + "|";
    return All;
}

inline Lines Join(Lines A, const Lines& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A simulated panel on a pseudo-terminal, mapped as COM1.
struct TPanel {
    explicit TPanel(TSimOptions Options) : Panel(Options) {
        Panel.Start();
        TSerialComms::SetDevicePath(spCOM1, Panel.SlavePath());
    }
    ~TPanel() { TSerialComms::ResetDevicePaths(); }
    TSimulatedPanel Panel;
};

inline TSimOptions PanelOptions(const std::string& ImageFile) {
    TSimOptions Options;
    Options.ImageFile = ImageFile;
    Options.BusyScale = 0; // erase and program take no time
    return Options;
}

// The main window with its program file dialog, run fast.
struct TWindow {
    explicit TWindow(const TTestFolder& Folder)
        : Form(std::make_unique<TForm1>(Folder.Executable())),
          OpenForm(std::make_unique<TOpenForm>(nullptr, Form->InfoBoxLog())) {
        Form->SetOpenForm(OpenForm.get());
        // Pauses short, reply time-outs as in production: a busy machine must not fail a test.
        Form->M16CFlash1->Thread()->Pacing().SetScales(0.01, 1.0);
        Form->show();
    }
    ~TWindow() {
        OpenForm.reset();
        Form.reset();
    }

    // File > Open with these files, confirmed.
    void Open(const std::string& Program, const std::vector<std::string>& Languages = {}) {
        QTimer::singleShot(0, OpenForm.get(), [this, Program, Languages] {
            OpenForm->ProgramFileName->setText(QString::fromStdString(Program));
            OpenForm->LanguageList->clear();
            for (const std::string& Language : Languages)
                OpenForm->LanguageList->addItem(QString::fromStdString(Language));
            OpenForm->UpdateActions();
            OpenForm->btnOpen->click();
        });
        Form->UpdateActions();
        Form->FileOpen->trigger();
    }

    // Flash > Start, then the event loop until the download has ended.
    bool Download() {
        Form->UpdateActions();
        if (!Form->FlashStart->isEnabled())
            return false;
        Form->FlashStart->trigger();
        return WaitIdle();
    }
    bool WaitIdle() {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (Form->M16CFlash1->InProgress()) {
            if (std::chrono::steady_clock::now() > Deadline)
                return false;
            RunIdle(20);
        }
        RunIdle(20);
        return true;
    }

    std::unique_ptr<TForm1> Form;
    std::unique_ptr<TOpenForm> OpenForm;
};

// The program's bytes must now be in the panel's flash.
inline bool PanelHolds(const TSimulatedPanel& Panel, const TBinaryImage& Image) {
    std::vector<std::uint8_t> Flash = Panel.Flash();
    for (std::uint32_t Address = 0xA0000; Address <= 0xFFFFF; ++Address) {
        std::int32_t Cell = Image.Cell(Address);
        if (Cell != TBinaryImage::UnwrittenCell && Flash[Address - 0xA0000] != Cell)
            return false;
    }
    return true;
}

} // namespace download_test

using namespace download_test;
