/*
 * Implements the program file dialog's view on a Win32 dialog resource, with TOpenDialog as the
 * behaviour that reads and changes it through the view methods. The program file, the language
 * list, the selection and the enabled actions live in members, so they survive between openings;
 * setters also update the controls while FHandle is set, and InitDialog copies everything in when
 * the dialog opens. DialogProc finds the form through the window's user data and hands messages to
 * HandleMessage, which lets the behaviour update the actions after each handled command.
 */
#include "winapp/OpenForm.h"

#include "core/Win32Text.h"
#include "winapp/FileChooser.h"
#include "winapp/Resources.h"

#include <algorithm>

namespace {

// Maps an action to the control that carries it; an action outside these four gives 0.
int ActionControl(TOpenAction Action) {
    switch (Action) {
    case oaOpenFile:
        return IDOK;
    case oaBrowseFile:
        return IDC_BROWSE;
    case oaAddLanguage:
        return IDC_ADDLANGUAGE;
    case oaRemoveLanguage:
        return IDC_REMOVELANGUAGE;
    }
    return 0;
}

} // namespace

TOpenForm::TOpenForm(HINSTANCE Instance, HWND Owner, TLogSink& Log)
    : FInstance(Instance), FOwner(Owner), FDialog(static_cast<TOpenDialogView&>(*this), Log) {}

// ----- the view -------------------------------------------------------------------------------

void TOpenForm::SetProgramFile(const std::string& Name) {
    FProgramFile = Name;
    // With no dialog open the name is only stored; InitDialog shows it at the next opening.
    if (FHandle)
        SetDlgItemTextW(FHandle, IDC_PROGRAMFILENAME, WideFromUtf8(Name).c_str());
}

std::string TOpenForm::Language(int Index) const {
    return Index >= 0 && Index < LanguageCount() ? FLanguages[static_cast<std::size_t>(Index)]
                                                 : std::string();
}

void TOpenForm::AppendLanguage(const std::string& Name) {
    FLanguages.push_back(Name);
    FillList();
}

void TOpenForm::DeleteLanguage(int Index) {
    if (Index < 0 || Index >= LanguageCount())
        return;
    FLanguages.erase(FLanguages.begin() + Index);
    // The selection follows the items: with item 3 selected, deleting item 1 selects item 2, and
    // deleting item 3 leaves none selected.
    if (FSelected == Index)
        FSelected = -1;
    else if (FSelected > Index)
        --FSelected;
    FillList();
}

void TOpenForm::MoveLanguage(int From, int To) {
    if (From < 0 || From >= LanguageCount() || To < 0 || To >= LanguageCount())
        return;
    // A copy, because the erase on the next line removes the element.
    std::string Item = FLanguages[static_cast<std::size_t>(From)];
    FLanguages.erase(FLanguages.begin() + From);
    // To is the item's index after the move: From 0 to To 2 turns A, B, C into B, C, A. Only a
    // selection on the moved item follows it.
    FLanguages.insert(FLanguages.begin() + To, Item);
    if (FSelected == From)
        FSelected = To;
    FillList();
}

void TOpenForm::SetLanguageSelected(int Index, bool Selected) {
    // One item at most is selected, and it is the current one.
    if (Selected && Index >= 0 && Index < LanguageCount()) {
        FSelected = Index;
        FCurrent = Index;
    } else if (!Selected && FSelected == Index) {
        FSelected = -1;
    }
    FillList();
}

void TOpenForm::SetActionEnabled(TOpenAction Action, bool Enabled) {
    // Also kept for the next opening, where InitDialog applies it to the buttons.
    FEnabled[static_cast<std::size_t>(Action)] = Enabled;
    if (FHandle)
        EnableWindow(GetDlgItem(FHandle, ActionControl(Action)), Enabled);
}

bool TOpenForm::ShowModal() {
    // Blocks until EndDialog; this reaches DialogProc as the WM_INITDIALOG parameter. Only the
    // IDOK branch with a program file ends with IDOK, so a cancel or a dialog that fails to open
    // gives false.
    const INT_PTR Result = DialogBoxParamW(FInstance, MAKEINTRESOURCEW(IDD_OPENFORM), FOwner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    return Result == IDOK;
}

std::vector<std::string> TOpenForm::ChooseFiles(const std::string& Title, bool MultiSelect) {
    return ::ChooseFiles(FHandle ? FHandle : FOwner, Title, L"Intel Hex (*.hex)", L"*.hex",
                         MultiSelect);
}

void TOpenForm::FillList() {
    if (!FHandle)
        return;
    HWND List = GetDlgItem(FHandle, IDC_LANGUAGELIST);
    // Redraw is off while the list is rebuilt, then turned on and invalidated at the end, so the
    // list is painted once.
    SendMessageW(List, WM_SETREDRAW, FALSE, 0);
    SendMessageW(List, LB_RESETCONTENT, 0, 0);
    // Full paths are long: the list scrolls sideways as far as the longest.
    HDC Dc = GetDC(List);
    // The list's own font is selected so the measured widths match the drawn text.
    HGDIOBJ Old = SelectObject(Dc, reinterpret_cast<HGDIOBJ>(SendMessageW(List, WM_GETFONT, 0, 0)));
    LONG Widest = 0;
    for (const std::string& Name : FLanguages) {
        const std::wstring Wide = WideFromUtf8(Name);
        SendMessageW(List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide.c_str()));
        SIZE Size{};
        GetTextExtentPoint32W(Dc, Wide.c_str(), static_cast<int>(Wide.size()), &Size);
        Widest = std::max(Widest, Size.cx);
    }
    SelectObject(Dc, Old);
    ReleaseDC(List, Dc);
    // The 8 pixels are a margin past the widest text: a widest name of 412 pixels gives an extent
    // of 420.
    SendMessageW(List, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(Widest + 8), 0);
    SendMessageW(List, LB_SETCURSEL, static_cast<WPARAM>(FSelected), 0);
    SendMessageW(List, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(List, nullptr, TRUE);
}

// ----- handlers -------------------------------------------------------------------------------

void TOpenForm::BrowseFileExecute() {
    FDialog.BrowseFileExecute();
}

void TOpenForm::AddLanguageExecute() {
    FDialog.AddLanguageExecute();
}

void TOpenForm::RemoveLanguageExecute() {
    FDialog.RemoveLanguageExecute();
}

// ----- the dialog window ----------------------------------------------------------------------

INT_PTR CALLBACK TOpenForm::DialogProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    // Messages that arrive before WM_INITDIALOG find no form in the user data and get FALSE, the
    // default handling.
    if (Message == WM_INITDIALOG) {
        SetWindowLongPtrW(Window, GWLP_USERDATA, L);
        reinterpret_cast<TOpenForm*>(L)->FHandle = Window;
    }
    auto* Form = reinterpret_cast<TOpenForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    return Form ? Form->HandleMessage(Message, W, L) : FALSE;
}

void TOpenForm::InitDialog() {
    // The centring is done once: FCentreOver is cleared, so later openings keep the default place
    // unless CentreOver is called again. For a main window at left 100 and 800 wide, a dialog 300
    // wide gets Left 100 + 400 - 150 = 350.
    if (FCentreOver) {
        RECT Main, Dialog;
        GetWindowRect(FCentreOver, &Main);
        GetWindowRect(FHandle, &Dialog);
        const int MainWidth = Main.right - Main.left, MainHeight = Main.bottom - Main.top;
        const int Width = Dialog.right - Dialog.left, Height = Dialog.bottom - Dialog.top;
        const int Top = Main.top + MainHeight / 2 - Height / 2;
        const int Left = Main.left + MainWidth / 2 - Width / 2;
        SetWindowPos(FHandle, nullptr, Left, Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        FCentreOver = nullptr;
    }
    HWND List = GetDlgItem(FHandle, IDC_LANGUAGELIST);
    MakeDragList(List);
    // HandleMessage compares messages with this number to recognise the drag list's notices.
    FDragListMessage = RegisterWindowMessageW(DRAGLISTMSGSTRING);
    // The name and the list as they were left.
    SetDlgItemTextW(FHandle, IDC_PROGRAMFILENAME, WideFromUtf8(FProgramFile).c_str());
    FillList();
    for (TOpenAction Action : {oaOpenFile, oaBrowseFile, oaAddLanguage, oaRemoveLanguage})
        EnableWindow(GetDlgItem(FHandle, ActionControl(Action)),
                     FEnabled[static_cast<std::size_t>(Action)]);
    // Last, so the behaviour sets the actions from the state just shown.
    Update();
}

int TOpenForm::DropIndex(POINT Screen, bool& OnTheList) const {
    HWND List = GetDlgItem(FHandle, IDC_LANGUAGELIST);
    RECT Client;
    GetClientRect(List, &Client);
    POINT Point = Screen;
    ScreenToClient(List, &Point);
    // The client rectangle is in client coordinates, so the point is converted for this test,
    // while LBItemFromPt below takes the screen point.
    OnTheList = PtInRect(&Client, Point) != FALSE;
    if (!OnTheList)
        return -1;
    const int Index = LBItemFromPt(List, Screen, FALSE);
    // Inside the list but under no item: below the last.
    return Index >= 0 ? Index : LanguageCount();
}

LRESULT TOpenForm::DragListNotice(const DRAGLISTINFO& Info) {
    HWND List = GetDlgItem(FHandle, IDC_LANGUAGELIST);
    bool OnTheList = false;
    switch (Info.uNotification) {
    case DL_BEGINDRAG: {
        const int Index = LBItemFromPt(List, Info.ptCursor, FALSE);
        // A press below the last item starts no drag.
        if (Index < 0)
            return FALSE;
        // The dragged item is the one selected: the one the drop moves.
        FSelected = Index;
        FCurrent = Index;
        // TRUE lets the drag begin; the behaviour decides through LanguageListDragOver.
        return FDialog.LanguageListDragOver(true) ? TRUE : FALSE;
    }
    case DL_DRAGGING: {
        const int Index = DropIndex(Info.ptCursor, OnTheList);
        // The insert mark is drawn only before an existing item; a point below the last item or
        // off the list draws none.
        DrawInsert(FHandle, List, OnTheList && Index < LanguageCount() ? Index : -1);
        return OnTheList && FDialog.LanguageListDragOver(true) ? DL_MOVECURSOR : DL_STOPCURSOR;
    }
    case DL_DROPPED: {
        // The mark is removed before the behaviour moves anything; the list is then refilled and
        // the actions updated to show the result.
        DrawInsert(FHandle, List, -1);
        const int Index = DropIndex(Info.ptCursor, OnTheList);
        FDialog.LanguageListEndDrag(OnTheList, Index);
        FillList();
        Update();
        return 0;
    }
    case DL_CANCELDRAG:
        DrawInsert(FHandle, List, -1);
        return 0;
    default:
        return 0;
    }
}

INT_PTR TOpenForm::HandleMessage(UINT Message, WPARAM W, LPARAM L) {
    // FDragListMessage is 0 until InitDialog registers it, and this check keeps message 0 from
    // being taken for a notice.
    if (FDragListMessage && Message == FDragListMessage) {
        // A dialog procedure returns a message's result through DWLP_MSGRESULT together with TRUE.
        SetWindowLongPtrW(FHandle, DWLP_MSGRESULT,
                          DragListNotice(*reinterpret_cast<const DRAGLISTINFO*>(L)));
        return TRUE;
    }
    switch (Message) {
    case WM_INITDIALOG:
        InitDialog();
        return TRUE; // the focus goes to the first control: the program file's edit
    case WM_COMMAND: {
        const int Control = LOWORD(W);
        const int Notice = HIWORD(W);
        switch (Control) {
        case IDOK:
            // Enter presses Open only while Open is enabled.
            if (!FProgramFile.empty()) {
                // The behaviour acts before the dialog ends, while FHandle still names the window.
                FDialog.OpenFileExecute();
                EndDialog(FHandle, IDOK);
            }
            return TRUE;
        case IDCANCEL:
            EndDialog(FHandle, IDCANCEL);
            return TRUE;
        case IDC_BROWSE:
            BrowseFileExecute();
            break;
        case IDC_ADDLANGUAGE:
            AddLanguageExecute();
            break;
        case IDC_REMOVELANGUAGE:
            RemoveLanguageExecute();
            break;
        case IDC_PROGRAMFILENAME:
            // Other edit notices go to the default handling and do not update the actions.
            if (Notice != EN_CHANGE)
                return FALSE;
            {
                const int Length = GetWindowTextLengthW(GetDlgItem(FHandle, Control));
                // One more character for the terminator that GetDlgItemTextW writes, dropped again
                // by the resize.
                std::wstring Text(static_cast<std::size_t>(Length) + 1, L'\0');
                GetDlgItemTextW(FHandle, Control, Text.data(), Length + 1);
                Text.resize(static_cast<std::size_t>(Length));
                FProgramFile = Utf8FromWide(Text);
            }
            break;
        case IDC_LANGUAGELIST:
            if (Notice != LBN_SELCHANGE)
                return FALSE;
            FSelected =
                static_cast<int>(SendMessageW(GetDlgItem(FHandle, Control), LB_GETCURSEL, 0, 0));
            FCurrent = FSelected;
            break;
        default:
            return FALSE;
        }
        Update();
        return TRUE;
    }
    case WM_DESTROY:
        // Cleared so the setters stop touching a closed window; the stored state stays for the
        // next opening.
        FHandle = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}
