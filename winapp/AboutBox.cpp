/*
 * Reads the running program's version-information block into a byte buffer (FormCreate), then runs
 * a modal dialog whose init message hands control to FormShow. FormShow centres the box over its
 * owner, draws the two icons at the window's dots per inch, and fills each label from a
 * string-table key through GetVersionInfo. If FormCreate has not filled the buffer, every key
 * reads empty and the labels show only their fixed prefixes. The icons are made on the first
 * showing, kept for later ones and destroyed with the object.
 */
#include "winapp/AboutBox.h"

#include "core/Exception.h"
#include "core/UserFolders.h"
#include "core/Win32Text.h"
#include "winapp/Icons.h"
#include "winapp/Resources.h"

TAboutBox::TAboutBox(HINSTANCE Instance) : FInstance(Instance) {}

TAboutBox::~TAboutBox() {
    if (FLogo)
        DestroyIcon(FLogo);
    if (FIcon)
        DestroyIcon(FIcon);
}

void TAboutBox::FormCreate() {
    const std::wstring Program = WideFromUtf8(ProgramFile());
    DWORD Ignored = 0;
    const DWORD Size = GetFileVersionInfoSizeW(Program.c_str(), &Ignored);
    if (Size == 0)
        throw Exception("Unable to read version information");
    FVersionBuffer.assign(Size, 0);
    if (!GetFileVersionInfoW(Program.c_str(), 0, Size, FVersionBuffer.data())) {
        // Cleared so that GetVersionInfo answers empty rather than reading a partly filled block.
        FVersionBuffer.clear();
        throw Exception("Unable to read version information");
    }
}

std::string TAboutBox::GetVersionInfo(const std::string& Key) const {
    if (FVersionBuffer.empty())
        return std::string();
    // For example "FileVersion" becomes \StringFileInfo\080904E4\FileVersion; keys in any other
    // string table are not found.
    const std::wstring SubBlock = L"\\StringFileInfo\\080904E4\\" + WideFromUtf8(Key);
    void* Value = nullptr;
    UINT Length = 0;
    if (!VerQueryValueW(FVersionBuffer.data(), SubBlock.c_str(), &Value, &Length) || !Value)
        return std::string();
    // The text up to its terminating zero; the reported length is not used.
    return Utf8FromWide(std::wstring(static_cast<const wchar_t*>(Value)));
}

void TAboutBox::Show(HWND Owner) {
    FOwner = Owner;
    // The object's address travels as the init parameter and reaches DialogProc as WM_INITDIALOG's
    // L.
    DialogBoxParamW(FInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), Owner, DialogProc,
                    reinterpret_cast<LPARAM>(this));
}

void TAboutBox::FormShow(HWND Window) {
    // Centred over the main window, each half rounded toward zero, top first.
    if (FOwner) {
        RECT Main, Box;
        GetWindowRect(FOwner, &Main);
        GetWindowRect(Window, &Box);
        // Integer division rounds toward zero: owner top 100 and height 400, box height 201, gives
        // (400 - 201) / 2 = 99, so Top is 199.
        const int Top = Main.top + ((Main.bottom - Main.top) - (Box.bottom - Box.top)) / 2;
        const int Left = Main.left + ((Main.right - Main.left) - (Box.right - Box.left)) / 2;
        SetWindowPos(Window, nullptr, Left, Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // 32 pixels at 96 dots per inch; at 144 MulDiv gives 48.
    const int Size = MulDiv(32, static_cast<int>(GetDpiForWindow(Window)), 96);
    // Made only once, so later showings keep the size from the first showing's dots per inch.
    if (!FLogo)
        FLogo = MakeCompanyLogo(Size);
    if (!FIcon)
        FIcon = MakeApplicationIcon(Size);
    SendDlgItemMessageW(Window, IDC_COMPANYICON, STM_SETICON, reinterpret_cast<WPARAM>(FLogo), 0);
    SendDlgItemMessageW(Window, IDC_APPLICATIONICON, STM_SETICON, reinterpret_cast<WPARAM>(FIcon),
                        0);
    auto Label = [Window](int Control, const std::string& Text) {
        SetDlgItemTextW(Window, Control, WideFromUtf8(Text).c_str());
    };
    Label(IDC_COMPANYNAME, "Company Name : " + GetVersionInfo("CompanyName"));
    Label(IDC_PRODUCTNAME, GetVersionInfo("ProductName"));
    Label(IDC_PARTNUMBER, "Software No. " + GetVersionInfo("PartNumber"));
    Label(IDC_FILEVERSION, "Version " + GetVersionInfo("FileVersion"));
    Label(IDC_LEGALCOPYRIGHT, "Copyright " + GetVersionInfo("LegalCopyright"));
}

INT_PTR CALLBACK TAboutBox::DialogProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_INITDIALOG:
        reinterpret_cast<TAboutBox*>(L)->FormShow(Window);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(W) == IDOK || LOWORD(W) == IDCANCEL) {
            // OK, Cancel and Escape all end the box with IDOK; Show ignores the result.
            EndDialog(Window, IDOK);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
