#pragma once

#include "winapp/Win32.h"

#include "window/MainView.h"

#include <array>
#include <string>
#include <vector>

#include <windows.h>

// The main window's menu bar, built from the window's menu items. Each item keeps its caption,
// enabling, check mark and visibility while it is hidden: Win32 menus have no hidden items, so
// a menu is filled again with the visible ones whenever one comes or goes.
class TMenuBar {
public:
    // Command identifiers are FirstCommand + the item.
    static constexpr UINT FirstCommand = 100;

    TMenuBar();
    ~TMenuBar();
    TMenuBar(const TMenuBar&) = delete;
    TMenuBar& operator=(const TMenuBar&) = delete;

    // The bar, for CreateWindow; Owner is told to redraw it after a change of its top level.
    HMENU Handle() const { return FBar; }
    void SetOwner(HWND Owner) { FOwner = Owner; }

    static TMenuItem ItemOfCommand(UINT Command);

    void SetEnabled(TMenuItem Item, bool Enabled);
    void SetVisible(TMenuItem Item, bool Visible);
    void SetChecked(TMenuItem Item, bool Checked);
    void CheckRadio(TMenuGroup Group, TMenuItem Item);
    void SetCaption(TMenuItem Item, const std::wstring& Caption);

private:
    struct TNode {
        TMenuItem Item = miNone;
        std::wstring Caption;
        HMENU Parent = nullptr;
        HMENU Popup = nullptr;
        bool Enabled = true;
        bool Visible = true;
        bool Checked = false;
        bool Radio = false;
    };

    // Adds a node to Parent's end; a popup node gets a menu of its own, which it returns.
    HMENU Add(HMENU Parent, TMenuItem Item, const wchar_t* Caption, bool Popup = false);
    TNode* Find(TMenuItem Item);
    // The node's position among the visible items of its menu.
    int Position(const TNode& Node) const;
    void Apply(const TNode& Node);
    void Fill(HMENU Menu);
    void Changed(const TNode& Node);

    HMENU FBar = nullptr;
    HWND FOwner = nullptr;
    std::vector<TNode> FNodes; // in menu order
};
