// Where the settings file lives: beside the program when it is there, else in the user's
// configuration folder.
#include "core/SettingsPath.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets (or, with nullopt, unsets) an environment variable for one test and puts it back.
class TEnvironment {
public:
    TEnvironment(const char* Name, const std::optional<std::string>& Value) : FName(Name) {
        if (const char* Old = std::getenv(Name))
            FOld = Old;
        if (Value)
            ::setenv(Name, Value->c_str(), 1);
        else
            ::unsetenv(Name);
    }
    ~TEnvironment() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    const char* FName;
    std::optional<std::string> FOld;
};

TEST(SettingsPath, FileNameBesideTheProgram) {
    const std::pair<const char*, const char*> Cases[] = {
        {"/opt/px80/px80flash", "/opt/px80/px80flash.ini"},
        {"C:/Tools/X.exe", "C:/Tools/X.ini"},
        {"/opt/px80.d/px80flash", "/opt/px80.d/px80flash.ini"},
        {"/home/op/.px80", "/home/op/.px80.ini"},
        {"px80flash", "px80flash.ini"},
    };
    for (const auto& [Program, File] : Cases)
        EXPECT_EQ(SettingsFileName(Program), File) << Program;
}

TEST(SettingsPath, UserFile) {
    struct TCase {
        const char* Name;
        std::optional<std::string> Config;
        std::optional<std::string> Home;
        std::string Expected;
    };
    const TCase Cases[] = {
        {"XDG_CONFIG_HOME", "/cfg", "/home/op", "/cfg/px80flash/px80flash.ini"},
        {"unset", std::nullopt, "/home/op", "/home/op/.config/px80flash/px80flash.ini"},
        {"empty", "", "/home/op", "/home/op/.config/px80flash/px80flash.ini"},
        {"relative is ignored", "cfg", "/home/op", "/home/op/.config/px80flash/px80flash.ini"},
        {"no home", std::nullopt, std::nullopt, ""},
        {"empty home", std::nullopt, "", ""},
        {"no home but XDG_CONFIG_HOME", "/cfg", std::nullopt, "/cfg/px80flash/px80flash.ini"},
    };
    for (const TCase& Case : Cases) {
        TEnvironment Config("XDG_CONFIG_HOME", Case.Config);
        TEnvironment Home("HOME", Case.Home);
        EXPECT_EQ(UserSettingsFile(), Case.Expected) << Case.Name;
    }
}

TEST(SettingsPath, BesideTheProgramWhenThereElseTheUsersOwn) {
    TTempFolder Folder;
    fs::create_directory(Folder.Path("bin"));
    TEnvironment Config("XDG_CONFIG_HOME", Folder.Path("config"));
    const std::string Beside = Folder.Path("bin/px80flash.ini");
    const std::string User = Folder.Path("config/px80flash/px80flash.ini");

    EXPECT_EQ(ChooseSettingsFile(Beside), User);
    // Choosing makes nothing.
    EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"bin"});

    Folder.Write("bin/px80flash.ini", "[Comms]\nPort=1\n");
    EXPECT_EQ(ChooseSettingsFile(Beside), Beside);

    // A link beside the program counts, even when its target is still to be made.
    fs::remove(Beside);
    fs::create_symlink(Folder.Path("elsewhere.ini"), Beside);
    EXPECT_EQ(ChooseSettingsFile(Beside), Beside);

    // Without any user folder there is nowhere else to go.
    fs::remove(Beside);
    TEnvironment NoConfig("XDG_CONFIG_HOME", std::nullopt);
    TEnvironment NoHome("HOME", std::nullopt);
    EXPECT_EQ(ChooseSettingsFile(Beside), Beside);
}

} // namespace
