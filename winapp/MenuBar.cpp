/*
 * Builds the main window's menu tree and keeps each item's state in FNodes, a flat list in menu
 * order, because Win32 menus cannot hold a hidden item. The constructor adds the nodes, then Fill
 * inserts the visible ones into each menu. SetVisible refills the parent menu, while SetEnabled,
 * SetChecked and SetCaption change one item in place through Apply, which finds the item by
 * counting its visible siblings.
 */
#include "winapp/MenuBar.h"

namespace {

// Indexed by Tag in the constructor, so entry 0 is miCOM1's caption and entry 7 is miCOM8's.
const wchar_t* const PortCaptions[] = {L"COM&1", L"COM&2", L"COM&3", L"COM&4",
                                       L"COM&5", L"COM&6", L"COM&7", L"COM&8"};

} // namespace

TMenuBar::TMenuBar() {
    // The bar belongs to this object until SetOwner names a window; the destructor frees it only
    // while no owner is set.
    FBar = CreateMenu();
    // The same tree as the Qt window's, with the same captions ("&" marks the accelerator in
    // both).
    HMENU File = Add(FBar, miNone, L"File", true);
    Add(File, miFileOpen, L"Open...");
    Add(File, miFileOpenJob, L"Open Job...");
    Add(File, miFileCloseJob, L"Close Job");
    // Hidden before any Fill, so Close Job is not inserted until SetVisible shows it.
    Find(miFileCloseJob)->Visible = false;

    HMENU Flash = Add(FBar, miNone, L"Fl&ash", true);
    Add(Flash, miFlashStart, L"Start");
    Add(Flash, miFlashStop, L"Stop");
    Find(miFlashStop)->Visible = false;
    HMENU Options = Add(Flash, miFlashOptions, L"Options", true);
    Add(Options, miFlashOptionsProgram, L"Program");
    Add(Options, miFlashOptionsVerify, L"Verify");
    Find(miFlashOptionsProgram)->Checked = true;
    Find(miFlashOptionsVerify)->Checked = true;

    HMENU Comms = Add(FBar, miComms, L"Comms", true);
    HMENU Port = Add(Comms, miNone, L"Port", true);
    // Relies on miCOM1 to miCOM8 being consecutive in TMenuItem: Tag 3 gives miCOM4 with the
    // caption "COM&4".
    for (int Tag = 0; Tag < 8; ++Tag)
        Add(Port, static_cast<TMenuItem>(miCOM1 + Tag), PortCaptions[Tag]);
    HMENU Speed = Add(Comms, miNone, L"Speed", true);
    Add(Speed, miSpd9600, L"&9600");
    Add(Speed, miSpd19200, L"&19200");
    Add(Speed, miSpd38400, L"&38400");
    Add(Speed, miSpd57600, L"&57600");
    // The radio look is set once the items exist, by the same consecutive ranges that CheckRadio
    // walks.
    for (TNode& Node : FNodes)
        if ((Node.Item >= miCOM1 && Node.Item <= miCOM8) ||
            (Node.Item >= miSpd9600 && Node.Item <= miSpd57600))
            Node.Radio = true;
    Find(miCOM1)->Checked = true;
    Find(miSpd38400)->Checked = true;

    HMENU Help = Add(FBar, miNone, L"Help", true);
    Add(Help, miHelpAbout, L"About");

    // The menus, each with its visible items.
    std::vector<HMENU> Menus{FBar};
    // Every popup node is collected, so each submenu is filled as well as the bar.
    for (const TNode& Node : FNodes)
        if (Node.Popup)
            Menus.push_back(Node.Popup);
    for (HMENU Menu : Menus)
        Fill(Menu);
}

TMenuBar::~TMenuBar() {
    // A bar that no window took is ours to free; DestroyMenu frees its popups with it. Popups
    // of hidden items are not in it: free those on their own.
    for (const TNode& Node : FNodes)
        if (Node.Popup && !Node.Visible)
            DestroyMenu(Node.Popup);
    if (FBar && !FOwner)
        DestroyMenu(FBar);
}

HMENU TMenuBar::Add(HMENU Parent, TMenuItem Item, const wchar_t* Caption, bool Popup) {
    TNode Node;
    Node.Item = Item;
    Node.Caption = Caption;
    Node.Parent = Parent;
    Node.Popup = Popup ? CreatePopupMenu() : nullptr;
    FNodes.push_back(Node);
    return Node.Popup;
}

TMenuItem TMenuBar::ItemOfCommand(UINT Command) {
    // Anything outside FirstCommand to FirstCommand + MenuItemCount - 1 is miNone, including the 0
    // that Fill gives nodes without an item; with FirstCommand 100, command 109 is miCOM1 and 124
    // is miNone.
    if (Command < FirstCommand || Command >= FirstCommand + MenuItemCount)
        return miNone;
    return static_cast<TMenuItem>(Command - FirstCommand);
}

TMenuBar::TNode* TMenuBar::Find(TMenuItem Item) {
    // Several nodes (File, Port, Speed, Help) share miNone, so it is never looked up; otherwise
    // the first node with the item is returned.
    if (Item == miNone)
        return nullptr;
    for (TNode& Node : FNodes)
        if (Node.Item == Item)
            return &Node;
    return nullptr;
}

int TMenuBar::Position(const TNode& Node) const {
    int Position = 0;
    // Fill inserts visible nodes in FNodes order, so the count of visible siblings before this
    // node is its index in the menu: in Flash with Stop hidden, Options is at 1.
    for (const TNode& Other : FNodes) {
        if (&Other == &Node)
            return Position;
        if (Other.Parent == Node.Parent && Other.Visible)
            ++Position;
    }
    return -1;
}

void TMenuBar::Apply(const TNode& Node) {
    // A hidden node is in no menu; its new state stays in the node and is shown by the Fill that
    // brings it back.
    if (!Node.Visible)
        return;
    MENUITEMINFOW Info{};
    Info.cbSize = sizeof Info;
    // No MIIM_ID or MIIM_SUBMENU, so the command and submenu set by Fill stay as they are.
    Info.fMask = MIIM_STATE | MIIM_STRING | MIIM_FTYPE;
    Info.fType = Node.Radio ? MFT_RADIOCHECK : MFT_STRING;
    Info.fState = (Node.Enabled ? MFS_ENABLED : MFS_GRAYED) | (Node.Checked ? MFS_CHECKED : 0);
    Info.dwTypeData = const_cast<wchar_t*>(Node.Caption.c_str());
    SetMenuItemInfoW(Node.Parent, static_cast<UINT>(Position(Node)), TRUE, &Info);
}

void TMenuBar::Fill(HMENU Menu) {
    // RemoveMenu keeps the popups that DeleteMenu would destroy.
    while (GetMenuItemCount(Menu) > 0)
        RemoveMenu(Menu, 0, MF_BYPOSITION);
    UINT Position = 0;
    for (const TNode& Node : FNodes) {
        if (Node.Parent != Menu || !Node.Visible)
            continue;
        MENUITEMINFOW Info{};
        Info.cbSize = sizeof Info;
        Info.fMask = MIIM_STATE | MIIM_STRING | MIIM_FTYPE | MIIM_ID;
        Info.fType = Node.Radio ? MFT_RADIOCHECK : MFT_STRING;
        Info.fState = (Node.Enabled ? MFS_ENABLED : MFS_GRAYED) | (Node.Checked ? MFS_CHECKED : 0);
        Info.wID = Node.Item == miNone ? 0 : FirstCommand + Node.Item;
        Info.dwTypeData = const_cast<wchar_t*>(Node.Caption.c_str());
        if (Node.Popup) {
            Info.fMask |= MIIM_SUBMENU;
            Info.hSubMenu = Node.Popup;
        }
        InsertMenuItemW(Menu, Position++, TRUE, &Info);
    }
}

void TMenuBar::Changed(const TNode& Node) {
    // Only a top-level item of a bar that a window owns gets a redraw here.
    if (Node.Parent == FBar && FOwner)
        DrawMenuBar(FOwner);
}

void TMenuBar::SetEnabled(TMenuItem Item, bool Enabled) {
    TNode* Node = Find(Item);
    // An unchanged value returns early, so nothing is rewritten and the bar is not redrawn.
    if (!Node || Node->Enabled == Enabled)
        return;
    Node->Enabled = Enabled;
    Apply(*Node);
    Changed(*Node);
}

void TMenuBar::SetVisible(TMenuItem Item, bool Visible) {
    TNode* Node = Find(Item);
    if (!Node || Node->Visible == Visible)
        return;
    Node->Visible = Visible;
    // The whole parent menu is rebuilt, since showing or hiding an item shifts the positions of
    // the ones after it.
    Fill(Node->Parent);
    Changed(*Node);
}

void TMenuBar::SetChecked(TMenuItem Item, bool Checked) {
    TNode* Node = Find(Item);
    if (!Node || Node->Checked == Checked)
        return;
    Node->Checked = Checked;
    Apply(*Node);
}

void TMenuBar::CheckRadio(TMenuGroup Group, TMenuItem Item) {
    // Any group other than mgPort takes the speed range, miSpd9600 to miSpd57600.
    const TMenuItem First = Group == mgPort ? miCOM1 : miSpd9600;
    const TMenuItem Last = Group == mgPort ? miCOM8 : miSpd57600;
    // An item of the other group, or none, leaves no item of this one checked.
    for (int Each = First; Each <= Last; ++Each)
        SetChecked(static_cast<TMenuItem>(Each), Each == Item);
}

void TMenuBar::SetCaption(TMenuItem Item, const std::wstring& Caption) {
    TNode* Node = Find(Item);
    if (!Node || Node->Caption == Caption)
        return;
    Node->Caption = Caption;
    Apply(*Node);
    Changed(*Node);
}
