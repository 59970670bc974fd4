#include "winapp/MainFrame.h"

#include "core/Win32Text.h"
#include "winapp/AboutBox.h"
#include "winapp/FileChooser.h"
#include "winapp/Icons.h"
#include "winapp/OpenForm.h"
#include "winapp/Resources.h"
#include "window/WindowTexts.h"

#include <commctrl.h>

namespace {

// Client area of the window, in pixels at 96 dots per inch.
constexpr int ClientWidth = 312;
constexpr int ClientHeight = 186;
constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// While a session runs the menus are looked at this often: nothing tells the window that it
// has ended.
constexpr UINT_PTR SessionWatchTimer = 1;
constexpr UINT SessionWatchPeriodMs = 50;

} // namespace

TMainFrame::TMainFrame(HINSTANCE Instance)
    : FInstance(Instance),
      FMessages(std::make_unique<TEventLoopMessageClient>(TMessageDelivery::OwnThread)),
      FWindow(std::make_unique<TMainWindow>(static_cast<TMainView&>(*this))) {}

TMainFrame::~TMainFrame() {
    FCalls.Close();
    FWindow->Destroy();
    if (FHandle)
        DestroyWindow(FHandle);
    if (FFont)
        DeleteObject(FFont);
    if (FBigIcon)
        DestroyIcon(FBigIcon);
    if (FSmallIcon)
        DestroyIcon(FSmallIcon);
}

bool TMainFrame::Create(const std::string& SettingsFile) {
    FBigIcon = MakeApplicationIcon(GetSystemMetrics(SM_CXICON));
    FSmallIcon = MakeApplicationIcon(GetSystemMetrics(SM_CXSMICON));

    WNDCLASSEXW Class{};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = WindowProc;
    Class.hInstance = FInstance;
    Class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    Class.lpszClassName = ClassName;
    Class.hIcon = FBigIcon;
    Class.hIconSm = FSmallIcon;
    RegisterClassExW(&Class);

    const std::wstring Title = WideFromUtf8(ApplicationTitle);
    FHandle = CreateWindowExW(0, ClassName, Title.c_str(), FrameStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              ClientWidth, ClientHeight, nullptr, FMenus.Handle(), FInstance, this);
    if (!FHandle)
        return false;
    FMenus.SetOwner(FHandle);
    FCalls.Attach(FHandle);
    CreateControls();
    Layout(GetDpiForWindow(FHandle), nullptr);

    // The controller's worker reaches the window through the behaviour, which reads the
    // settings into it (FormCreate).
    FWindow->Create(SettingsFile);
    UpdateActions();
    return true;
}

void TMainFrame::Show(int ShowCommand) {
    if (!FCentred) {
        // Centred on the screen when first shown.
        FCentred = true;
        RECT Frame;
        GetWindowRect(FHandle, &Frame);
        MONITORINFO Monitor{};
        Monitor.cbSize = sizeof Monitor;
        GetMonitorInfoW(MonitorFromWindow(FHandle, MONITOR_DEFAULTTOPRIMARY), &Monitor);
        const RECT& Area = Monitor.rcMonitor;
        const int Width = Frame.right - Frame.left;
        const int Height = Frame.bottom - Frame.top;
        SetWindowPos(FHandle, nullptr, Area.left + (Area.right - Area.left - Width) / 2,
                     Area.top + (Area.bottom - Area.top - Height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(FHandle, ShowCommand);
    UpdateWindow(FHandle);
}

void TMainFrame::SetOpenForm(TOpenForm* Form) {
    FOpenForm = Form;
    FWindow->SetOpenDialog(Form ? &Form->Dialog() : nullptr);
}

void TMainFrame::CreateControls() {
    // In creation order: ProgressBar1, then InfoBox.
    FProgressBar1 = CreateWindowExW(
        0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0, 0, 0, FHandle,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESSBAR1)), FInstance, nullptr);
    SendMessageW(FProgressBar1, PBM_SETRANGE32, 0, 100);
    SendMessageW(FProgressBar1, PBM_SETPOS, 0, 0);

    FInfoBox = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 0,
        0, FHandle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_INFOBOX)), FInstance, nullptr);
    // The log grows for the life of the window: no limit but the system's.
    SendMessageW(FInfoBox, EM_SETLIMITTEXT, 0, 0);
}

void TMainFrame::Layout(UINT Dpi, const RECT* Suggested) {
    FDpi = Dpi ? Dpi : 96;
    if (FFont)
        DeleteObject(FFont);
    // 8 point, as the design's "MS Sans Serif" -11 at 96 dots per inch; the shell's dialog
    // font is its scalable successor.
    FFont = CreateFontW(-MulDiv(8, static_cast<int>(FDpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                        FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        CLEARTYPE_QUALITY, DEFAULT_PITCH, L"MS Shell Dlg 2");
    SendMessageW(FInfoBox, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), TRUE);

    RECT Frame{0, 0, Scale(ClientWidth), Scale(ClientHeight)};
    AdjustWindowRectExForDpi(&Frame, FrameStyle, TRUE, 0, FDpi);
    if (Suggested)
        SetWindowPos(FHandle, nullptr, Suggested->left, Suggested->top, Frame.right - Frame.left,
                     Frame.bottom - Frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    else
        SetWindowPos(FHandle, nullptr, 0, 0, Frame.right - Frame.left, Frame.bottom - Frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The menu bar may have wrapped: the client area is what counts.
    RECT Client;
    GetClientRect(FHandle, &Client);
    if (Client.bottom < Scale(ClientHeight)) {
        GetWindowRect(FHandle, &Frame);
        SetWindowPos(FHandle, nullptr, 0, 0, Frame.right - Frame.left,
                     Frame.bottom - Frame.top + Scale(ClientHeight) - Client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The design's memo and bar are wider than the client area and were clipped by it, their
    // scroll bar too: here they fit it, so that the log's scroll bar shows.
    MoveWindow(FInfoBox, 0, 0, Scale(ClientWidth), Scale(169), TRUE);
    MoveWindow(FProgressBar1, 0, Scale(171), Scale(ClientWidth), Scale(22), TRUE);
}

// ----- the update cycle and commands ----------------------------------------------------------

void TMainFrame::UpdateActions() {
    if (!FHandle || !FWindow->Created())
        return;
    // Nothing tells the window that a session has ended: look again until a whole update has
    // seen no session.
    const bool Running = FWindow->UpdateActions();
    if (Running && !FWatching) {
        SetTimer(FHandle, SessionWatchTimer, SessionWatchPeriodMs, nullptr);
        FWatching = true;
    } else if (!Running && FWatching) {
        KillTimer(FHandle, SessionWatchTimer);
        FWatching = false;
    }
}

void TMainFrame::Command(TMenuItem Item) {
    FWindow->Guarded([this, Item] {
        switch (Item) {
        case miFileOpen:
            FileOpenExecute();
            break;
        case miFileOpenJob:
            FileOpenJobExecute();
            break;
        case miFileCloseJob:
            FileCloseJobExecute();
            break;
        case miFlashStart:
            FlashStartExecute();
            break;
        case miFlashStop:
            FlashStopExecute();
            break;
        case miFlashOptions:
        case miComms:
            NullActionExecute();
            break;
        case miFlashOptionsProgram:
            FlashOptionsProgramExecute();
            break;
        case miFlashOptionsVerify:
            FlashOptionsVerifyExecute();
            break;
        case miHelpAbout:
            HelpAboutExecute();
            break;
        default:
            if (TMainWindow::IsPortItem(Item))
                CommsSelectClick(Item);
            else if (TMainWindow::IsSpeedItem(Item))
                CommSpeedSelectClick(Item);
            break;
        }
    });
    // Check marks and enabling follow the state the command left at once.
    UpdateActions();
}

void TMainFrame::CloseRequest() {
    bool CanClose = true;
    FWindow->Guarded([&] { FormCloseQuery(CanClose); });
    if (CanClose)
        DestroyWindow(FHandle);
}

bool TMainFrame::QueryEndSession() {
    if (!FWindow->Created() || !FWindow->M16CFlash1->InProgress())
        return true;
    // The refusal of a close cannot hold against the system: Stop, answered Yes.
    FEnding = true;
    FWindow->Guarded([this] { FlashStopExecute(); });
    // The worker's calls to the window still run (its boxes are not shown) until the session
    // has ended and written its record; Windows waits about 5 s for an answer.
    const ULONGLONG Deadline = GetTickCount64() + 4500;
    while (FWindow->M16CFlash1->InProgress() && GetTickCount64() < Deadline) {
        FCalls.RunPending();
        Sleep(5);
    }
    FCalls.RunPending();
    return true;
}

void TMainFrame::EndSession(bool Ending) {
    if (!Ending) {
        // Another program refused: the session goes on, and so does the window.
        FEnding = false;
        return;
    }
    // The process may end as soon as this returns: the settings are written now.
    FEnding = true;
    FCalls.Close();
    FWindow->Destroy();
}

// ----- window procedure -----------------------------------------------------------------------

LRESULT CALLBACK TMainFrame::WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == WM_NCCREATE) {
        auto* Create = reinterpret_cast<CREATESTRUCTW*>(L);
        SetWindowLongPtrW(Window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
        static_cast<TMainFrame*>(Create->lpCreateParams)->FHandle = Window;
    }
    auto* Frame = reinterpret_cast<TMainFrame*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    if (!Frame)
        return DefWindowProcW(Window, Message, W, L);
    return Frame->HandleMessage(Message, W, L);
}

LRESULT TMainFrame::HandleMessage(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_COMMAND:
        if (HIWORD(W) == 0 && L == 0) {
            const TMenuItem Item = TMenuBar::ItemOfCommand(LOWORD(W));
            if (Item != miNone)
                Command(Item);
            return 0;
        }
        break;
    case WM_INITMENUPOPUP:
        UpdateActions();
        return 0;
    case WM_TIMER:
        if (W == SessionWatchTimer) {
            UpdateActions();
            return 0;
        }
        break;
    case TGuiCalls::WM_RUNCALLS:
        FCalls.RunPending();
        return 0;
    case WM_CTLCOLORSTATIC:
        // The read-only log on the window's own background, as an editable one.
        if (reinterpret_cast<HWND>(L) == FInfoBox) {
            HDC Dc = reinterpret_cast<HDC>(W);
            SetBkColor(Dc, GetSysColor(COLOR_WINDOW));
            SetTextColor(Dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_DPICHANGED:
        Layout(HIWORD(W), reinterpret_cast<const RECT*>(L));
        return 0;
    case WM_CLOSE:
        CloseRequest();
        return 0;
    case WM_QUERYENDSESSION:
        return QueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
        EndSession(W != FALSE);
        return 0;
    case WM_DESTROY:
        // Stops a session under way, writes the settings (FormDestroy), frees the controller.
        FCalls.Close();
        FWindow->Destroy();
        if (FWatching)
            KillTimer(FHandle, SessionWatchTimer);
        FWatching = false;
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        HWND Window = FHandle;
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        FHandle = nullptr;
        return DefWindowProcW(Window, Message, W, L);
    }
    default:
        break;
    }
    return DefWindowProcW(FHandle, Message, W, L);
}

// ----- the view's menus -----------------------------------------------------------------------

void TMainFrame::SetMenuEnabled(TMenuItem Item, bool Enabled) {
    FMenus.SetEnabled(Item, Enabled);
}

void TMainFrame::SetMenuVisible(TMenuItem Item, bool Visible) {
    FMenus.SetVisible(Item, Visible);
}

void TMainFrame::SetMenuChecked(TMenuItem Item, bool Checked) {
    FMenus.SetChecked(Item, Checked);
}

void TMainFrame::CheckRadioItem(TMenuGroup Group, TMenuItem Item) {
    FMenus.CheckRadio(Group, Item);
}

void TMainFrame::SetMenuCaption(TMenuItem Item, const std::string& Caption) {
    FMenus.SetCaption(Item, WideFromUtf8(Caption));
}

void TMainFrame::SetTitle(const std::string& Title) {
    SetWindowTextW(FHandle, WideFromUtf8(Title).c_str());
}

// ----- log and progress -----------------------------------------------------------------------

void TMainFrame::AddLogText(const std::wstring& Text) {
    const int End = GetWindowTextLengthW(FInfoBox);
    SendMessageW(FInfoBox, EM_SETSEL, End, End);
    SendMessageW(FInfoBox, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
    SendMessageW(FInfoBox, EM_SCROLLCARET, 0, 0);
}

void TMainFrame::ClearLog() {
    SetWindowTextW(FInfoBox, L"");
    FLogLines = 0;
}

void TMainFrame::AppendLogLine(const std::string& Line) {
    AddLogText((FLogLines > 0 ? L"\r\n" : L"") + WideFromUtf8(Line));
    ++FLogLines;
}

void TMainFrame::ExtendLogLine(const std::string& Text) {
    if (FLogLines == 0)
        FLogLines = 1;
    AddLogText(WideFromUtf8(Text));
}

void TMainFrame::SetProgress(int Position) {
    SendMessageW(FProgressBar1, PBM_SETPOS, static_cast<WPARAM>(Position), 0);
}

void TMainFrame::Repaint() {
    RedrawWindow(FHandle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ----- boxes and windows ----------------------------------------------------------------------

void TMainFrame::ShowException(const std::string& Message) {
    if (FEnding)
        return;
    ::MessageBoxW(FHandle, WideFromUtf8(ErrorBoxText(Message)).c_str(),
                  WideFromUtf8(ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
}

void TMainFrame::MessageBox(const std::string& Text, const std::string& Caption) {
    if (FEnding)
        return;
    ::MessageBoxW(FHandle, WideFromUtf8(Text).c_str(), WideFromUtf8(Caption).c_str(), MB_OK);
}

bool TMainFrame::Confirm(const std::string& Text) {
    // While the user's session ends the answer is Yes: nothing may hold the system up.
    if (FEnding)
        return true;
    return ::MessageBoxW(FHandle, WideFromUtf8(Text).c_str(), L"Confirm",
                         MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::string TMainFrame::AskJobFile() {
    std::vector<std::string> Names =
        ChooseFiles(FHandle, "Open Job", L"PX80 job (*.px80job)", L"*.px80job", false);
    return Names.empty() ? std::string() : Names.front();
}

void TMainFrame::CentreOpenDialog() {
    if (FOpenForm)
        FOpenForm->CentreOver(FHandle);
}

void TMainFrame::ShowAbout() {
    if (FAboutBox)
        FAboutBox->Show(FHandle);
}

void TMainFrame::RunOnGuiThread(const std::function<void()>& Call) {
    FCalls.Run(Call);
}

// ----- handlers: each the behaviour's of the same name ----------------------------------------

void TMainFrame::FormCloseQuery(bool& CanClose) {
    FWindow->FormCloseQuery(CanClose);
}

void TMainFrame::FileOpenExecute() {
    FWindow->FileOpenExecute();
}

void TMainFrame::FileOpenJobExecute() {
    FWindow->FileOpenJobExecute();
}

void TMainFrame::FileCloseJobExecute() {
    FWindow->FileCloseJobExecute();
}

void TMainFrame::FlashStartExecute() {
    FWindow->FlashStartExecute();
}

void TMainFrame::FlashStopExecute() {
    FWindow->FlashStopExecute();
}

void TMainFrame::FlashOptionsProgramExecute() {
    FWindow->FlashOptionsProgramExecute();
}

void TMainFrame::FlashOptionsVerifyExecute() {
    FWindow->FlashOptionsVerifyExecute();
}

void TMainFrame::CommsSelectClick(TMenuItem Item) {
    FWindow->CommsSelectClick(Item);
}

void TMainFrame::CommSpeedSelectClick(TMenuItem Item) {
    FWindow->CommSpeedSelectClick(Item);
}

void TMainFrame::HelpAboutExecute() {
    FWindow->HelpAboutExecute();
}

void TMainFrame::NullActionExecute() {
    FWindow->NullActionExecute();
}
