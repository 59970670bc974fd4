/*
 * Test doubles for the main window and the open dialog that keep what they would show in public
 * fields and answer their boxes from preset fields. TFakeMainView keeps state per menu item, the
 * title, log lines, progress positions and the boxes shown. Log and box calls take a mutex, since
 * a worker thread may make them while the test reads through LogLines and Shown. RunOnGuiThread
 * runs the call at once under a lock of its own. TFakeOpenDialogView keeps the language list as
 * names with selection flags and takes file chooser answers from a queue.
 */
#pragma once

// Views that need no display: they record what a window would show and answer its boxes.

#include "serial/EventLoopMessageClient.h"
#include "window/MainView.h"
#include "window/OpenDialogView.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A new item is enabled, visible, unchecked and without a caption.
struct TMenuState {
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    std::string Caption;
};

class TFakeMainView : public TMainView {
public:
    struct TBox {
        std::string Kind; // "exception", "message", "confirm"
        std::string Text;
        std::string Caption;
    };

    // One state per menu item, indexed by TMenuItem; At and Item use at(), so an item out of range
    // throws instead of writing past the end.
    TFakeMainView() : Items(MenuItemCount) {}

    void SetMenuEnabled(TMenuItem Item, bool Enabled) override { At(Item).Enabled = Enabled; }
    void SetMenuVisible(TMenuItem Item, bool Visible) override { At(Item).Visible = Visible; }
    void SetMenuChecked(TMenuItem Item, bool Checked) override { At(Item).Checked = Checked; }
    // The group's items are taken as a range of the enum: miCOM1..miCOM8 for mgPort, else
    // miSpd9600..miSpd57600. Only Item ends up checked among them, and an Item outside the range
    // leaves them all unchecked.
    void CheckRadioItem(TMenuGroup Group, TMenuItem Item) override {
        const int First = Group == mgPort ? miCOM1 : miSpd9600;
        const int Last = Group == mgPort ? miCOM8 : miSpd57600;
        for (int Each = First; Each <= Last; ++Each)
            Items[Each].Checked = Each == Item;
    }
    void SetMenuCaption(TMenuItem Item, const std::string& Caption) override {
        At(Item).Caption = Caption;
    }
    void SetTitle(const std::string& Text) override { Title = Text; }

    void ClearLog() override {
        std::lock_guard<std::mutex> Hold(Lock);
        Log.clear();
    }
    void AppendLogLine(const std::string& Line) override {
        std::lock_guard<std::mutex> Hold(Lock);
        Log.push_back(Line);
    }
    // On an empty log this starts a first line, so the text is kept.
    void ExtendLogLine(const std::string& Text) override {
        std::lock_guard<std::mutex> Hold(Lock);
        if (Log.empty())
            Log.emplace_back();
        Log.back() += Text;
    }
    // Each position is appended, so a test sees the whole sequence, not just the last one.
    void SetProgress(int Position) override {
        std::lock_guard<std::mutex> Hold(Lock);
        Progress.push_back(Position);
    }
    void Repaint() override {}

    void ShowException(const std::string& Message) override {
        std::lock_guard<std::mutex> Hold(Lock);
        Boxes.push_back({"exception", Message, "PX80 Flash Programmer"});
    }
    void MessageBox(const std::string& Text, const std::string& Caption) override {
        std::lock_guard<std::mutex> Hold(Lock);
        Boxes.push_back({"message", Text, Caption});
    }
    // Records the question, then answers with ConfirmAnswer, which is true unless the test changes
    // it.
    bool Confirm(const std::string& Text) override {
        std::lock_guard<std::mutex> Hold(Lock);
        Boxes.push_back({"confirm", Text, "Confirm"});
        return ConfirmAnswer;
    }
    std::string AskJobFile() override { return JobFile; }
    void CentreOpenDialog() override { ++Centred; }
    void ShowAbout() override { ++AboutShown; }
    void ShowCheckPorts() override {}
    void ShowHistory() override {}
    // The worker's calls run at once, one at a time: what a window's GUI thread would do while
    // the worker waits.
    void RunOnGuiThread(const std::function<void()>& Call) override {
        // GuiLock is separate from Lock, so a Call that logs or shows a box can take Lock without
        // deadlocking.
        std::lock_guard<std::mutex> Hold(GuiLock);
        Call();
    }
    TMessageClient* MessageClient() override { return &Messages; }

    std::vector<std::string> LogLines() {
        std::lock_guard<std::mutex> Hold(Lock);
        return Log;
    }
    std::vector<TBox> Shown() {
        std::lock_guard<std::mutex> Hold(Lock);
        return Boxes;
    }
    const TMenuState& Item(TMenuItem Item) const { return Items.at(Item); }

    std::vector<TMenuState> Items;
    std::string Title;
    std::vector<int> Progress;
    bool ConfirmAnswer = true;
    std::string JobFile;
    int Centred = 0;
    int AboutShown = 0;

private:
    TMenuState& At(TMenuItem Item) { return Items.at(Item); }

    std::mutex Lock;
    std::mutex GuiLock;
    std::vector<std::string> Log;
    std::vector<TBox> Boxes;
    // The view owns its message client, and MessageClient hands out its address.
    TEventLoopMessageClient Messages{TMessageDelivery::OwnThread};
};

class TFakeOpenDialogView : public TOpenDialogView {
public:
    struct TEntry {
        std::string Name;
        bool Selected = false;
    };

    std::string ProgramFile() const override { return Program; }
    void SetProgramFile(const std::string& Name) override { Program = Name; }
    int LanguageCount() const override { return static_cast<int>(List.size()); }
    std::string Language(int Index) const override { return List.at(Index).Name; }
    void AppendLanguage(const std::string& Name) override { List.push_back({Name, false}); }
    void DeleteLanguage(int Index) override { List.erase(List.begin() + Index); }
    // To counts positions after the removal: for A B C, From 0 and To 2 give B C A.
    void MoveLanguage(int From, int To) override {
        TEntry Entry = List.at(From);
        List.erase(List.begin() + From);
        List.insert(List.begin() + To, Entry);
    }
    bool LanguageSelected(int Index) const override { return List.at(Index).Selected; }
    void SetLanguageSelected(int Index, bool Selected) override {
        List.at(Index).Selected = Selected;
    }
    int CurrentLanguage() const override { return Current; }
    void SetCurrentLanguage(int Index) override { Current = Index; }
    void SetActionEnabled(TOpenAction Action, bool Enabled) override {
        ActionEnabled[Action] = Enabled;
    }
    // Counts each showing and answers with Answer, which is true by default.
    bool ShowModal() override {
        ++Shown;
        return Answer;
    }
    // Records the title with the mode, e.g. "Open (multi)", and answers with the queue's front; an
    // empty queue returns no files.
    std::vector<std::string> ChooseFiles(const std::string& Title, bool Multi) override {
        Choosers.push_back(Title + (Multi ? " (multi)" : " (single)"));
        if (Chosen.empty())
            return {};
        std::vector<std::string> Names = Chosen.front();
        Chosen.pop_front();
        return Names;
    }

    // The list's names, selected ones marked with "*".
    std::string Items() const {
        std::string Text;
        // A selected and B not gives "A* B ", with the trailing space.
        for (const TEntry& Entry : List)
            Text += Entry.Name + (Entry.Selected ? "*" : "") + " ";
        return Text;
    }
    // Each character is one name: Fill("ABC", "B") leaves A, B and C with only B selected.
    void Fill(const std::string& Names, const std::string& Selected) {
        List.clear();
        for (char Name : Names)
            List.push_back({std::string(1, Name), Selected.find(Name) != std::string::npos});
    }

    std::string Program;
    std::vector<TEntry> List;
    // -1 until SetCurrentLanguage is called.
    int Current = -1;
    std::map<TOpenAction, bool> ActionEnabled;
    bool Answer = true;
    int Shown = 0;
    std::vector<std::string> Choosers;
    // Answers for ChooseFiles, used in order and removed as they are given.
    std::deque<std::vector<std::string>> Chosen;
};
