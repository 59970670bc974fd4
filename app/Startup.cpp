#include "app/Startup.h"

TWindows CreateWindows(const std::string& ExecutablePath) {
    TWindows Windows;
    Windows.Form1 = std::make_unique<TForm1>(ExecutablePath);
    Windows.OpenForm =
        std::make_unique<TOpenForm>(Windows.Form1.get(), Windows.Form1->InfoBoxLog());
    Windows.AboutBox = std::make_unique<TAboutBox>(Windows.Form1.get());
    Windows.Form1->SetOpenForm(Windows.OpenForm.get());
    Windows.Form1->SetAboutBox(Windows.AboutBox.get());
    return Windows;
}
