// The main window's records database against the simulated panel: each download leaves one
// row in the default SQLite file with the record file's record_id, none with Database=off; a
// bad value or a database that refuses stops the download before any port opens; View >
// History lists this PC's last downloads, newest first, 200 at most.

#include "DownloadSupport.h"

#include "app/HistoryDialog.h"
#include "core/SystemInfo.h"
#include "store/RecordsDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>
#include <QtTest>

#include <filesystem>

namespace {

std::vector<TRecordRow> Rows(const std::string& File) {
    if (!std::filesystem::exists(File))
        return {};
    auto Database = OpenRecordsDatabase({TDatabaseKind::Sqlite, File});
    Database->Prepare();
    return Database->Records({});
}

std::string Field(const TRecordRow& Row, const char* Name) {
    const auto It = Row.Fields.find(Name);
    return It != Row.Fields.end() && It->is_string() ? It->get<std::string>() : std::string();
}

std::vector<QJsonObject> JsonLines(const std::string& Text) {
    std::vector<QJsonObject> Lines;
    for (const QByteArray& Line : QByteArray::fromStdString(Text).split('\n'))
        if (!Line.isEmpty())
            Lines.push_back(QJsonDocument::fromJson(Line).object());
    return Lines;
}

// A row made by hand: a download of Host at Time (UTC, "2026-05-04T09:30:12.345Z").
TRecordRow MadeRow(const std::string& Host, const std::string& Time, const std::string& Port,
                   const std::string& Result, const std::string& Error, int Number) {
    TDownloadRecord Record;
    Record.StartTime = Time;
    Record.EndTime = Time;
    Record.Host = Host;
    Record.Port = Port;
    Record.Program = TRecordFile{"/plant/programs/v" + std::to_string(Number) + ".hex", {}};
    Record.Result = Result == "ok" ? drOk : drFailed;
    if (!Error.empty())
        Record.ErrorText = Error;
    Record.RecordId =
        "00000000-0000-4000-8000-" + QString::number(Number).rightJustified(12, '0').toStdString();
    return RecordRow(Record, Host);
}

// View > History opened, and read.
THistoryDialog* OpenHistory(TWindow& Window) {
    Window.Form->ViewHistory->trigger();
    THistoryDialog* Dialog = Window.Form->HistoryDialog();
    if (!Dialog)
        return nullptr;
    for (int Round = 0; Round < 500 && Dialog->Loading(); ++Round)
        RunIdle(20);
    return Dialog->Loading() ? nullptr : Dialog;
}

QStringList RowText(const QTableWidget& Table, int Row) {
    QStringList Cells;
    for (int Column = 0; Column < Table.columnCount(); ++Column)
        Cells << (Table.item(Row, Column) ? Table.item(Row, Column)->text() : QString());
    return Cells;
}

} // namespace

class TRecordsDatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void init() { TSerialComms::ResetDevicePaths(); }

    // Without the key: the default file in the state folder, one row a download, the same
    // record as the record file's line, under this host's name as its station.
    void EachDownloadIsARowOfTheDefaultDatabase() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        Folder.Write("px80flash.ini", "[Records]\nFile=records.jsonl\n");
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        QCOMPARE(Window.Form->Records().Database().Location, Folder.RecordsDatabase());
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QVERIFY2(Dialogs.Shown.empty(), Dialogs.Shown.empty() ? "" : Dialogs.Shown[0].Text.c_str());

        const std::vector<QJsonObject> Lines = JsonLines(Folder.Read("records.jsonl"));
        QCOMPARE(Lines.size(), std::size_t(1));
        std::vector<TRecordRow> Stored = Rows(Folder.RecordsDatabase());
        QCOMPARE(Stored.size(), std::size_t(1));
        QCOMPARE(Field(Stored[0], "record_id"), Lines[0]["record_id"].toString().toStdString());
        QVERIFY(!Field(Stored[0], "record_id").empty());
        QCOMPARE(Field(Stored[0], "result"), std::string("ok"));
        QCOMPARE(Field(Stored[0], "start_time"), Lines[0]["start_time"].toString().toStdString());
        QCOMPARE(Stored[0].Station, HostName());
        // The window's downloads are one run.
        QVERIFY(!Lines[0]["run_id"].toString().isEmpty());

        Panel.Panel.Reset();
        QVERIFY(Window.Download());
        Stored = Rows(Folder.RecordsDatabase());
        QCOMPARE(Stored.size(), std::size_t(2));
        QVERIFY(Field(Stored[0], "record_id") != Field(Stored[1], "record_id"));
        QCOMPARE(Stored[1].Fields["run_id"], Stored[0].Fields["run_id"]);
    }

    // [Records] Database= names another file; "off" writes none, and no file is made.
    void TheSettingsChooseTheDatabase() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        const std::string Other = Folder.Path("plant.db");
        Folder.Write("px80flash.ini", "[Records]\nDatabase=sqlite:" + Other + "\n");
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        {
            TWindow Window(Folder);
            Window.Open(ExampleFile("program.hex"));
            QVERIFY(Window.Download());
            QVERIFY(Dialogs.Shown.empty());
        }
        QCOMPARE(Rows(Other).size(), std::size_t(1));
        QVERIFY(!std::filesystem::exists(Folder.RecordsDatabase()));

        Folder.Write("px80flash.ini", "[Records]\nDatabase=OFF\n");
        Panel.Panel.Reset();
        TWindow Window(Folder);
        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QVERIFY(Dialogs.Shown.empty());
        QCOMPARE(Rows(Other).size(), std::size_t(1));
        QVERIFY(!std::filesystem::exists(Folder.Path("state")));
    }

    // A value that names no database, one with a password, and a database that refuses: the
    // error box when Start is chosen, and no download: no port opened, nothing logged or
    // recorded.
    void ABadOrRefusingDatabaseStartsNoDownload() {
        struct TCase {
            const char* Name;
            std::string Value;
            std::string Says; // a part of the box's text
        };
        TTestFolder Names;
        const std::vector<TCase> Cases = {
            {"unknown scheme", "mysql://db.plant/records", "mysql:"},
            {"password", "postgresql://station:secret@db.plant/records", "password"},
            {"a folder", "sqlite:" + Names.Path(""), Names.Path("")},
        };
        for (const TCase& Case : Cases) {
            TTestDialogs Dialogs;
            TTestFolder Folder;
            Folder.Write("px80flash.ini",
                         "[Records]\nFile=records.jsonl\nDatabase=" + Case.Value + "\n");
            TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
            TWindow Window(Folder);
            Window.Open(ExampleFile("program.hex"));
            const Lines Before = Window.Form->LogLines();
            Window.Form->UpdateActions();
            Window.Form->FlashStart->trigger();
            QVERIFY2(!Window.Form->M16CFlash1->InProgress(), Case.Name);
            QVERIFY(Window.WaitIdle());
            QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
            QCOMPARE(Dialogs.Shown[0].Kind, std::string("exception"));
            QVERIFY2(Dialogs.Shown[0].Text.find(Case.Says) != std::string::npos,
                     (std::string(Case.Name) + ": " + Dialogs.Shown[0].Text).c_str());
            // The message is one line, and names no password.
            QVERIFY2(Dialogs.Shown[0].Text.find('\n') == std::string::npos, Case.Name);
            QVERIFY2(Dialogs.Shown[0].Text.find("secret") == std::string::npos, Case.Name);
            QCOMPARE(Window.Form->LogLines(), Before);
            QVERIFY(!std::filesystem::exists(Folder.Path("records.jsonl")));
            // The panel was never spoken to: it holds the old program still.
            std::unique_ptr<TBinaryImage> Old;
            TLogLines Quiet;
            LoadImage(ExampleFile("old_program.hex"), {}, Old, Quiet);
            QVERIFY2(PanelHolds(Panel.Panel, *Old), Case.Name);
            QVERIFY(Window.Form->FlashStart->isEnabled());
        }
    }

    // View > History: this PC's downloads only, newest first, as time, port, program's name,
    // result and error; 200 at most; a Close button.
    void HistoryListsThisPCsLastDownloadsNewestFirst() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        // Rows made by hand: 205 of this host a minute apart, and some of another.
        {
            QDir().mkpath(QString::fromStdString(Folder.Path("state/px80flash")));
            auto Database = OpenRecordsDatabase({TDatabaseKind::Sqlite, Folder.RecordsDatabase()});
            Database->Prepare();
            const QDateTime First(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
            for (int i = 0; i < 205; ++i) {
                const std::string Time =
                    First.addSecs(60 * i).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'").toStdString();
                const bool Failed = i % 10 == 3;
                Database->Insert(MadeRow(HostName(), Time, "COM" + std::to_string(i % 8 + 1),
                                         Failed ? "failed" : "ok", Failed ? "Erase Failed" : "",
                                         i));
                Database->Insert(MadeRow("another-pc", Time, "COM1", "ok", "", 1000 + i));
            }
        }
        TPanel Panel(PanelOptions(ExampleFile("old_program.hex")));
        TWindow Window(Folder);
        // The menus as they were, with View before Help.
        QStringList Menus;
        for (QAction* Menu : Window.Form->menuBar()->actions())
            Menus << Menu->text();
        QCOMPARE(Menus, QStringList({"File", "Fl&ash", "Comms", "View", "Help"}));
        QCOMPARE(Window.Form->MenuView->actions().size(), qsizetype(1));
        QCOMPARE(Window.Form->ViewHistory->text(), QString("History"));

        Window.Open(ExampleFile("program.hex"));
        QVERIFY(Window.Download());
        QVERIFY(Dialogs.Shown.empty());

        THistoryDialog* Dialog = OpenHistory(Window);
        QVERIFY(Dialog);
        QCOMPARE(Dialog->windowTitle(), QString("History"));
        QVERIFY(Dialog->isVisible());
        QVERIFY(Dialog->TableShown());
        const QTableWidget& Table = *Dialog->Table();
        QStringList Headers;
        for (int Column = 0; Column < Table.columnCount(); ++Column)
            Headers << Table.horizontalHeaderItem(Column)->text();
        QCOMPARE(Headers, QStringList({"Time", "Port", "Program", "Result", "Error"}));
        QCOMPARE(Table.rowCount(), 200);
        // The window's own download first (now), then the made rows from the newest.
        const QStringList Own = RowText(Table, 0);
        QCOMPARE(Own.mid(1), QStringList({"COM1", "program.hex", "ok", ""}));
        const QDateTime OwnTime = QDateTime::fromString(Own[0], "yyyy-MM-dd HH:mm:ss");
        QVERIFY2(OwnTime.isValid() && std::abs(OwnTime.secsTo(QDateTime::currentDateTime())) < 600,
                 qPrintable(Own[0]));
        const QDateTime First(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);
        for (int Row = 1; Row < 200; ++Row) {
            const int i = 205 - Row; // the made rows, newest first
            const bool Failed = i % 10 == 3;
            QCOMPARE(
                RowText(Table, Row),
                QStringList({First.addSecs(60 * i).toLocalTime().toString("yyyy-MM-dd HH:mm:ss"),
                             QString("COM%1").arg(i % 8 + 1), QString("v%1.hex").arg(i),
                             Failed ? "failed" : "ok", Failed ? "Erase Failed" : ""}));
        }
        auto* Close = Dialog->findChild<QPushButton*>("HistoryClose");
        QVERIFY(Close);
        QCOMPARE(Close->text(), QString("Close"));
        Close->click();
        QVERIFY(!Dialog->isVisible());
    }

    // Records off, or a value that names no database: one line says so in place of the table.
    void HistoryWithoutADatabaseSaysSo() {
        const std::vector<std::pair<std::string, std::string>> Cases = {
            {"off", THistoryDialog::OffText},
            {"mysql://db.plant/records", "mysql:"},
        };
        for (const auto& [Value, Says] : Cases) {
            TTestDialogs Dialogs;
            TTestFolder Folder;
            Folder.Write("px80flash.ini", "[Records]\nDatabase=" + Value + "\n");
            TWindow Window(Folder);
            THistoryDialog* Dialog = OpenHistory(Window);
            QVERIFY(Dialog);
            QVERIFY(!Dialog->TableShown());
            QVERIFY2(Dialog->MessageText().contains(QString::fromStdString(Says)),
                     qPrintable(Dialog->MessageText()));
            QVERIFY(!Dialog->MessageText().contains('\n'));
            QVERIFY(Dialogs.Shown.empty());
        }
    }

    // No download yet: an empty table, and the default file is not made for it.
    void HistoryBeforeAnyDownload() {
        TTestDialogs Dialogs;
        TTestFolder Folder;
        TWindow Window(Folder);
        THistoryDialog* Dialog = OpenHistory(Window);
        QVERIFY(Dialog);
        QVERIFY(Dialog->TableShown());
        QCOMPARE(Dialog->Table()->rowCount(), 0);
        QVERIFY(!std::filesystem::exists(Folder.RecordsDatabase()));
    }
};

QTEST_MAIN(TRecordsDatabaseTest)
#include "RecordsDatabaseTest.moc"
