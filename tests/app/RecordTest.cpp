// The window's record of its downloads against the simulated panel: one line per download in
// the file the settings name, none and no file without the key, and a record that cannot be
// written shown in the general error box.

#include "DownloadSupport.h"

#include "job/Job.h"
#include "store/FileDigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QString Sha256Of(const std::string& File) {
    QFile In(QString::fromStdString(File));
    if (!In.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(
        QCryptographicHash::hash(In.readAll(), QCryptographicHash::Sha256).toHex());
}

QString Absolute(const std::string& File) {
    return QFileInfo(QString::fromStdString(File)).absoluteFilePath();
}

// Every line of a record file as a JSON object; a line that is no JSON object fails the test.
std::vector<QJsonObject> Records(const std::string& Text) {
    std::vector<QJsonObject> Objects;
    for (const QByteArray& Line : QByteArray::fromStdString(Text).split('\n')) {
        if (Line.isEmpty())
            continue;
        QJsonParseError Error{};
        const QJsonDocument Document = QJsonDocument::fromJson(Line, &Error);
        if (Error.error != QJsonParseError::NoError || !Document.isObject())
            return {};
        Objects.push_back(Document.object());
    }
    return Objects;
}

// Every file under a folder, relative to it, sorted.
QStringList FilesUnder(const std::string& Folder) {
    QStringList Files;
    const QDir Root(QString::fromStdString(Folder));
    QDirIterator It(Root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext())
        Files << Root.relativeFilePath(It.next());
    Files.sort();
    return Files;
}

// Flash > Start, then waits until the session has ended, and not a moment more: what the
// record file holds then was written before the download counted as ended.
bool DownloadAndStopAtTheEnd(TWindow& Window) {
    Window.Form->UpdateActions();
    if (!Window.Form->FlashStart->isEnabled())
        return false;
    Window.Form->FlashStart->trigger();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Window.Form->M16CFlash1->InProgress()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        RunIdle(5);
    }
    return true;
}

} // namespace

class TRecordTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    // A relative name is taken from the settings file's folder; each download adds its line.
    void EachDownloadAppendsOneLine() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nFile=records/panels.jsonl\n");
        QVERIFY(QDir().mkpath(QString::fromStdString(Folder.Path("records"))));
        const std::string File = Folder.Path("records/panels.jsonl");
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        QCOMPARE(Window.Form->RecordFile(), File);
        const std::string Program = ExampleFile("program.hex");
        const std::vector<std::string> Languages = {ExampleFile("english.hex"),
                                                    ExampleFile("french.hex")};
        Window.Open(Program, Languages);
        QVERIFY(Window.Form->LoadedImage != nullptr);

        QVERIFY(DownloadAndStopAtTheEnd(Window));
        std::vector<QJsonObject> Lines = Records(Folder.Read("records/panels.jsonl"));
        QCOMPARE(Lines.size(), std::size_t(1));
        QVERIFY2(Dialogs.Shown.empty(), Dialogs.Shown.empty() ? "" : Dialogs.Shown[0].Text.c_str());
        const QJsonObject& R = Lines[0];
        QCOMPARE(R["result"].toString(), QString("ok"));
        QVERIFY(R["error_code"].isNull());
        QVERIFY(R["error_text"].isNull());
        QCOMPARE(R["port"].toString(), QString("COM1"));
        QCOMPARE(R["device"].toString().toStdString(), Panel.Panel.SlavePath());
        QCOMPARE(R["speed"].toInt(), 38400);
        QCOMPARE(R["program_file"].toString(), Absolute(Program));
        QCOMPARE(R["program_sha256"].toString(), Sha256Of(Program));
        QVERIFY(R.contains("job_name") && R["job_name"].isNull());
        QVERIFY(R.contains("job_sha256") && R["job_sha256"].isNull());
        const QJsonArray Files = R["language_files"].toArray();
        QCOMPARE(Files.size(), qsizetype(2));
        for (int I = 0; I < 2; ++I) {
            QCOMPARE(Files[I].toObject()["file"].toString(), Absolute(Languages[I]));
            QCOMPARE(Files[I].toObject()["sha256"].toString(), Sha256Of(Languages[I]));
        }
        // The merged image's own checksum word and ID.
        QCOMPARE(R["checksum"].toString(), QString("BE34"));
        QCOMPARE(R["software_id"].toString(), QString("A3-5C-19-77-0D-00-6B"));
        QCOMPARE(R["boot_version"].toString().toStdString(), Version);
        // The panel held the old program, with the same ID: the second of the line's IDs.
        QCOMPARE(R["accepted_id"].toString(), QString("A3-5C-19-77-0D-00-6B"));
        QCOMPARE(R["pages_programmed"].toInt(), 1536); // the whole flash, 256 bytes a page
        QCOMPARE(R["pages_verified"].toInt(), 1536);
        QVERIFY(!R["host"].toString().isEmpty());
        QVERIFY(R["start_time"].toString() <= R["end_time"].toString());
        QVERIFY(R["duration_seconds"].toDouble(-1) >= 0);

        // The same image again, after the operator restarted the panel.
        Panel.Panel.Reset();
        QVERIFY(Window.Download());
        Lines = Records(Folder.Read("records/panels.jsonl"));
        QCOMPARE(Lines.size(), std::size_t(2));
        QCOMPARE(Lines[1]["result"].toString(), QString("ok"));
        QCOMPARE(Lines[1]["program_sha256"].toString(), Sha256Of(Program));
    }

    void FailedDownloadRecordsCodeAndText() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string File = Folder.Path("records.jsonl");
        Folder.Write("px80flash.ini", "[records]\nfile = " + File + "\n");
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        Options.RefuseAllIDs = true;
        TPanel Panel(Options);
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(DownloadAndStopAtTheEnd(Window));
        const std::vector<QJsonObject> Lines = Records(Folder.Read("records.jsonl"));
        QCOMPARE(Lines.size(), std::size_t(1));
        QCOMPARE(Lines[0]["result"].toString(), QString("failed"));
        QCOMPARE(Lines[0]["error_code"].toInt(-1), 5);
        QCOMPARE(Lines[0]["error_text"].toString(), QString("Software ID not matched"));
        QCOMPARE(Lines[0]["boot_version"].toString().toStdString(), Version);
        QVERIFY(Lines[0]["accepted_id"].isNull());
        QCOMPARE(Lines[0]["pages_programmed"].toInt(-1), 0);
        QVERIFY(Lines[0]["language_files"].toArray().isEmpty());
        // The error box as always, and nothing more.
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Software ID not matched"));
    }

    // Without the File key and with the database off the window records nothing and makes no
    // file.
    void NoKeyNoRecord() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nDatabase=off\n[Comms]\nPort=0\n");
        TSimOptions Options = PanelOptions(ExampleFile("old_program.hex"));
        Options.RefuseAllIDs = true; // a short download; every hook of the session still runs
        TPanel Panel(Options);
        TWindow Window(Folder);
        QCOMPARE(Window.Form->RecordFile(), std::string());
        const QStringList Before = FilesUnder(Folder.Path(""));
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Software ID not matched"));
        QCOMPARE(FilesUnder(Folder.Path("")), Before);
    }

    // A record that cannot be written: the general error box names the file, and the download
    // and the window are otherwise as without records.
    void UnwritableRecordIsShown() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string File = Folder.Path("no-such-folder/records.jsonl");
        Folder.Write("px80flash.ini", "[Records]\nFile=" + File + "\n");
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("exception"));
        QCOMPARE(Dialogs.Shown[0].Text, "Unable to write to " + File + ".");
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("PX80 Flash Programmer"));
        QCOMPARE(Window.Form->LogLines(), Join({"Reading program.hex"}, DefaultSession));
        QVERIFY(PanelHolds(Panel.Panel, *Window.Form->LoadedImage));
        QVERIFY(Window.Form->FlashStart->isVisible());
        QVERIFY(Window.Form->FlashStart->isEnabled());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(Folder.Path("no-such-folder"))));
    }

    // A job's downloads go to its own record file, named by the job and its file's hash.
    void AJobsDownloadsCarryItsNameAndHash() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nFile=settings.jsonl\n");
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        const std::string Program = ExampleFile("program.hex");
        TJob Job;
        Job.Name = "Line 3";
        Job.Program = {Program, *FileSha256(Program)};
        std::unique_ptr<TBinaryImage> Image;
        TWindow Window(Folder);
        LoadImage(Program, {}, Image, Window.Form->InfoBoxLog());
        Job.ImageSha256 = ImageSha256(*Image);
        Job.Ports = {Panel.Panel.SlavePath()};
        Job.Record = "job.jsonl";
        const std::string JobFile = Folder.Path("line3.px80job");
        WriteJobFile(JobFile, JobText(Job));

        Window.Form->OpenJob(JobFile);
        QVERIFY(DownloadAndStopAtTheEnd(Window));
        const std::vector<QJsonObject> Lines = Records(Folder.Read("job.jsonl"));
        QCOMPARE(Lines.size(), std::size_t(1));
        QCOMPARE(Lines[0]["result"].toString(), QString("ok"));
        QCOMPARE(Lines[0]["job_name"].toString(), QString("Line 3"));
        QCOMPARE(Lines[0]["job_sha256"].toString(), Sha256Of(JobFile));
        QCOMPARE(Lines[0]["device"].toString().toStdString(), Panel.Panel.SlavePath());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(Folder.Path("settings.jsonl"))));

        // Closed, the window records to the settings' file again, outside any job.
        Window.Form->CloseJob();
        Window.Open(Program);
        Panel.Panel.Reset();
        QVERIFY(DownloadAndStopAtTheEnd(Window));
        const std::vector<QJsonObject> After = Records(Folder.Read("settings.jsonl"));
        QCOMPARE(After.size(), std::size_t(1));
        QVERIFY(After[0]["job_name"].isNull());
        QCOMPARE(Records(Folder.Read("job.jsonl")).size(), std::size_t(1));
    }
};

QTEST_MAIN(TRecordTest)
#include "RecordTest.moc"
