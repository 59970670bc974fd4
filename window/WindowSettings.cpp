// The operator's choices kept in the settings file: read as the window is created, written as
// it is destroyed.
#include "window/MainWindow.h"

#include "core/IniFile.h"
#include "window/WindowTexts.h"

void TMainWindow::FormCreate() {
    LoadedImage.reset();
    TIniFile Ini(FSettingsFile);
    ReadDevicePaths(Ini);
    FRecords.ReadSettings(Ini);

    TFlashOptions Options = M16CFlash1->FlashOptions();
    if (Ini.ReadInteger("FlashOptions", "Verify", 1) != 0)
        Options.Include(ofVerify);
    else
        Options.Exclude(ofVerify);
    M16CFlash1->SetFlashOptions(Options);

    Options = M16CFlash1->FlashOptions();
    if (Ini.ReadInteger("FlashOptions", "Program", 1) != 0)
        Options.Include(ofProgram);
    else
        Options.Exclude(ofProgram);
    M16CFlash1->SetFlashOptions(Options);

    // A port the menu does not offer falls back to COM1.
    int Port = Ini.ReadInteger("Comms", "Port", 0);
    if (Port < 0 || Port >= CommPortCount)
        Port = 0;
    CommsSelectClick(PortItem(Port));

    switch (Ini.ReadInteger("Comms", "Speed", 38400)) {
    case 9600:
        CommSpeedSelectClick(miSpd9600);
        break;
    case 19200:
        CommSpeedSelectClick(miSpd19200);
        break;
    case 57600:
        CommSpeedSelectClick(miSpd57600);
        break;
    default:
        CommSpeedSelectClick(miSpd38400);
        break;
    }
}

void TMainWindow::ReadDevicePaths(const TIniFile& Ini) {
    // The [Ports] section maps COMn to a device; it is read here and never written.
    for (int Tag = 0; Tag < CommPortCount; ++Tag) {
        auto Port = static_cast<TCommPort>(Tag);
        std::string Key = "COM" + std::to_string(Tag + 1);
        std::string Path = Ini.ReadString("Ports", Key, std::string());
        if (!Path.empty())
            TSerialComms::SetDevicePath(Port, Path);
        FView.SetMenuCaption(PortItem(Tag), PortCaption(Tag, TSerialComms::DevicePath(Port),
                                                        TSerialComms::DefaultDevicePath(Port)));
    }
}

void TMainWindow::FormDestroy() {
    // The settings are the operator's own: none of a job's values is kept.
    CloseJob();
    TIniFile Ini(FSettingsFile);
    TFlashOptions Options = M16CFlash1->FlashOptions();
    // Keys after a failing one are not written: the first failure ends the handler.
    Ini.WriteInteger("FlashOptions", "Program", Options.Contains(ofProgram) ? 1 : 0);
    Ini.WriteInteger("FlashOptions", "Verify", Options.Contains(ofVerify) ? 1 : 0);
    Ini.WriteInteger("Comms", "Port", static_cast<int>(M16CFlash1->CommPort()));
    int Speed = 38400;
    switch (M16CFlash1->Baud()) {
    case cb9600:
        Speed = 9600;
        break;
    case cb19200:
        Speed = 19200;
        break;
    case cb57600:
        Speed = 57600;
        break;
    default:
        Speed = 38400;
        break;
    }
    Ini.WriteInteger("Comms", "Speed", Speed);
    LoadedImage.reset();
}
