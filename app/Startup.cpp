/*
 * Turns the command line into a start-up choice and builds either the main window with its two
 * dialogs or a station window for one job. For a station, the settings file chosen from the
 * executable's path gives the port mapping and records settings, the job is loaded first so a
 * malformed one is refused, and the records database is tried once. The station window then owns
 * both job and writer, and RunStationWindow runs it until its exit code is known.
 */
#include "app/Startup.h"

#include "app/VersionData.h"
#include "app/WindowStopSignals.h"
#include "core/IniFile.h"
#include "core/SettingsPath.h"
#include "job/Job.h"
#include "store/BackupStore.h"
#include "store/RecordsWriter.h"
#include "window/WindowRecords.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <filesystem>
#include <system_error>

const char* const StartupUsage = "Usage: px80flash [--station JOB | --help | --version]";

std::string StartupHelp() {
    return std::string(StartupUsage) +
           "\n\n"
           "The operator's window of the PX80 Flash Programmer. Without arguments it opens\n"
           "the main window; the command-line programmer is px80flash-cli.\n"
           "\n"
           "Options:\n"
           "  --station JOB     open the station window of the job file JOB in place of the\n"
           "                    main window and start the station at once, as\n"
           "                    'px80flash-cli station --job JOB' does\n"
           "  -h, --help        show this help\n"
           "  --version         show the version\n"
           "\n"
           "Exit codes: 0 success, 1 the job could not be run, 2 bad arguments. With\n"
           "--station, as 'px80flash-cli station': 1 a download failed, 3 a port never\n"
           "opened, 130 stopped.\n";
}

std::string StartupVersion() {
    return std::string("px80flash ") + PX80_VERSION_FILE_VERSION + "\n";
}

// From a desktop menu (display, no terminal) this is true; from a shell it is false, since
// standard error is already read there.
bool StartupErrorBox(bool DisplayPresent, bool StderrIsTerminal) {
    return DisplayPresent && !StderrIsTerminal;
}

// Form1 comes first: both dialogs take it as parent, and the open dialog also writes into its
// InfoBox log.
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

// No arguments leave every field empty, which means the main window.
TStartupChoice ParseStartupArguments(const std::vector<std::string>& Arguments) {
    TStartupChoice Choice;
    if (Arguments.empty())
        return Choice;
    if (Arguments.size() == 1 && (Arguments[0] == "--help" || Arguments[0] == "-h")) {
        Choice.Help = true;
        return Choice;
    }
    if (Arguments.size() == 1 && Arguments[0] == "--version") {
        Choice.Version = true;
        return Choice;
    }
    if (Arguments.size() == 2 && Arguments[0] == "--station" && !Arguments[1].empty()) {
        Choice.StationJob = Arguments[1];
        return Choice;
    }
    // 10 is the length of "--station=", so "--station=a.job" gives StationJob "a.job" while a bare
    // "--station=" falls through to a refusal.
    if (Arguments.size() == 1 && Arguments[0].rfind("--station=", 0) == 0 &&
        Arguments[0].size() > 10) {
        Choice.StationJob = Arguments[0].substr(10);
        return Choice;
    }
    Choice.Error = StartupUsage;
    const std::string& First = Arguments[0];
    // {"--station"} needs a job file; {"--station","a","b"} takes one.
    if (First == "--station" || First == "--station=")
        Choice.Problem =
            Arguments.size() > 2 ? "--station takes one job file" : "--station needs a job file";
    else if (First.rfind("--station=", 0) == 0 || First == "--help" || First == "-h" ||
             First == "--version")
        Choice.Problem = "unexpected argument '" + Arguments[1] + "'";
    else if (!First.empty() && First[0] == '-')
        Choice.Problem = "unknown option '" + First + "'";
    else
        Choice.Problem = "unexpected argument '" + First + "'";
    return Choice;
}

namespace {

// The command-line programmer beside this program, for the command that finishes a download.
std::string CliProgram(const std::string& Executable) {
    const std::filesystem::path Path(Executable);
    // px80flash.exe beside px80flash-cli.exe, px80flash beside px80flash-cli.
    std::filesystem::path Beside = Path.parent_path() / "px80flash-cli";
    // The extension is appended as is, so it is empty where this executable has none.
    Beside += Path.extension();
    return Beside.string();
}

std::string AbsoluteFolder(const std::string& Folder) {
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(Folder, Error);
    // On failure the folder is returned as given; otherwise "b/./c" becomes the normalised
    // absolute path under the current directory.
    return Error ? Folder : Path.lexically_normal().string();
}

} // namespace

std::unique_ptr<TStationWindow> CreateStationWindow(const std::string& JobFile,
                                                    const std::string& ExecutablePath) {
    const std::string Exe = ExecutablePath.empty()
                                ? QCoreApplication::applicationFilePath().toStdString()
                                : ExecutablePath;
    const TIniFile Ini(ChooseSettingsFile(SettingsFileName(Exe)));
    // The [Ports] mapping as the main window reads it; never written.
    for (int Tag = 0; Tag < CommPortCount; ++Tag) {
        const std::string Path = Ini.ReadString("Ports", "COM" + std::to_string(Tag + 1), {});
        if (!Path.empty())
            TSerialComms::SetDevicePath(static_cast<TCommPort>(Tag), Path);
    }
    const std::string Records =
        RecordFileName(Ini.ReadString("Records", "File", std::string()), Ini.FileName());
    // The job's Database= and Station= choose the writer, which the download's preparation
    // takes: read first (a malformed job is refused here as the station would refuse it).
    TJobFile Named;
    try {
        Named = LoadJob(JobFile);
    } catch (const TJobFormatError& Error) {
        // A format error becomes the Exception that the caller reports as the job's refusal.
        throw Exception(Error.Message());
    }
    // The database is tried once before any port opens: a bad value or a database that refuses
    // is the job's refusal; one that does not answer is told in the log, and records wait.
    auto Writer = std::make_unique<TRecordsWriter>(
        WindowDatabase(Named.Job.Database, Ini.ReadString("Records", "Database", std::string())),
        DefaultSpoolFile(), WindowStation(Named.Job.Station));
    TLogLines Lines;
    // A disabled writer is never opened and OpenJobStation then gets no writer at all.
    if (Writer->Enabled())
        if (const std::optional<std::string> Warning = Writer->Open())
            Lines.Lines.push_back(*Warning);
    auto Job = OpenJobStation(JobFile, Records, AbsoluteFolder(DefaultBackupFolder()), Lines,
                              Writer->Enabled() ? Writer.get() : nullptr);
    // The window takes the writer, so it outlives the job that holds a pointer to it.
    return std::make_unique<TStationWindow>(std::move(Job), Lines.Lines, CliProgram(Exe),
                                            std::move(Writer));
}

int RunStationWindow(TStationWindow& Window) {
    // Taken before the window shows, so that no stop is lost from the first panel on.
    const TWindowStopSignals Signals([&Window] { Window.StopSignalled(); });
    Window.show();
    // Returns once the application quits; the stop signals stay taken until this function returns.
    QApplication::exec();
    return Window.ExitCode();
}
