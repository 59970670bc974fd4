#pragma once

#include "app/Dialogs.h"

#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Answers every box and file chooser of the operator interface and records what was shown.
class TTestDialogs : public TDialogs {
public:
    struct TShown {
        std::string Kind; // "exception", "message", "confirm", "files"
        std::string Text; // the text as the operator would read it
        std::string Caption;
    };

    TTestDialogs() { SetDialogs(this); }
    ~TTestDialogs() override { SetDialogs(nullptr); }

    void ShowException(QWidget*, const std::string& Message) override {
        Shown.push_back({"exception", ErrorBoxText(Message), ApplicationTitle});
    }
    void MessageBox(QWidget*, const std::string& Text, const std::string& Caption) override {
        Shown.push_back({"message", Text, Caption});
        if (OnMessage)
            OnMessage(Text, Caption);
    }
    bool Confirm(QWidget*, const std::string& Text) override {
        Shown.push_back({"confirm", Text, "Confirm"});
        if (OnConfirm)
            OnConfirm();
        bool Answer = ConfirmAnswer;
        return Answer;
    }
    std::vector<std::string> OpenFiles(QWidget*, const std::string& Title, bool Multi) override {
        Shown.push_back({"files", Title, Multi ? "multi" : "single"});
        if (FileAnswers.empty())
            return {};
        auto Answer = FileAnswers.front();
        FileAnswers.pop_front();
        return Answer;
    }

    std::string OpenJobFile(QWidget*) override {
        Shown.push_back({"job file", "Open Job", "single"});
        if (FileAnswers.empty() || FileAnswers.front().empty())
            return {};
        auto Answer = FileAnswers.front().front();
        FileAnswers.pop_front();
        return Answer;
    }

    std::vector<TShown> Shown;
    bool ConfirmAnswer = true;
    std::function<void()> OnConfirm;
    std::function<void(const std::string&, const std::string&)> OnMessage;
    std::deque<std::vector<std::string>> FileAnswers;
};

// A folder of its own for each test, holding a fake executable path for the settings file.
// While it lives, the user's configuration folder (XDG_CONFIG_HOME) is its "config" folder and
// the state folder (XDG_STATE_HOME: the records database, its spool, the backups) its "state"
// folder, so that a window never reaches the real home.
struct TTestFolder {
    TTestFolder();
    ~TTestFolder();
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    QTemporaryDir Dir;
    std::string Path(const std::string& Name) const {
        return Dir.filePath(QString::fromStdString(Name)).toStdString();
    }
    std::string Executable() const { return Path("px80flash"); }
    // The settings file beside the program, and the user's own.
    std::string SettingsFile() const { return Path("px80flash.ini"); }
    std::string UserSettingsFile() const { return Path("config/px80flash/px80flash.ini"); }
    // The default records database.
    std::string RecordsDatabase() const { return Path("state/px80flash/records.db"); }
    void Write(const std::string& Name, const std::string& Text) const;
    std::string Read(const std::string& Name) const;

private:
    QByteArray FOldConfig;
    bool FHadConfig = false;
    QByteArray FOldState;
    bool FHadState = false;
};

// Runs the event loop the way the program does, waiting in between, so that the idle-time
// update cycle runs.
void RunIdle(int Milliseconds = 50);

// Example files of the project.
std::string ExampleFile(const std::string& Name);
