/*
 * Reads the recorded downloads of one host from a records database and shows them in the
 * five-column table of THistoryDialog. ReadHistory does the reading and turns each record's JSON
 * fields into display strings. Load runs it on the dialog's background worker and posts the rows,
 * or the error text, back to the GUI thread, where Loaded fills the table. Each Load or
 * ShowMessage raises a generation counter, so an answer from an earlier read that arrives late is
 * dropped and cannot overwrite what was asked for since. The message label and the table take
 * turns: the label stands in while reading, on failure and when no rows came.
 */
#include "app/HistoryDialog.h"

#include "store/RecordsDatabase.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

const char* const THistoryDialog::OffText =
    "No downloads are recorded in a database: [Records] Database=off";

namespace {

QString Text(const std::string& S) {
    // The length is passed explicitly, so every byte of the string is converted as UTF-8, embedded
    // NUL bytes included.
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

std::string Field(const nlohmann::ordered_json& Fields, const char* Name) {
    const auto It = Fields.find(Name);
    // A field that is missing or is not a JSON string (a number, null) gives an empty string
    // rather than raising, so one odd record still yields a row.
    return It != Fields.end() && It->is_string() ? It->get<std::string>() : std::string();
}

// A record time (UTC) in this PC's local time; as it stands when it is not one.
std::string LocalTime(const std::string& RecordTime) {
    const QDateTime Time = QDateTime::fromString(Text(RecordTime), Qt::ISODateWithMs);
    if (!Time.isValid())
        return RecordTime;
    // The local time is shown to the second, without the milliseconds or the zone of the recorded
    // text.
    return Time.toLocalTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

std::string FileNameOf(const std::string& Path) {
    // Either separator: a record may come from a Windows PC.
    const std::size_t Slash = Path.find_last_of("/\\");
    // With no separator the whole string is the name; e.g. "C:\jobs\main.mot" gives "main.mot" and
    // "/tmp/a.bin" gives "a.bin", while a path ending in a separator gives an empty name.
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

} // namespace

std::vector<THistoryRow> ReadHistory(const TDatabaseTarget& Target, const std::string& Host) {
    std::vector<THistoryRow> Rows;
    // Records off: no database is opened and the list is empty.
    if (Target.Kind == TDatabaseKind::Off)
        return Rows;
    std::error_code Error;
    // The error_code overload of exists does not throw; a check that fails counts as a missing
    // file, and the database is then not opened at all.
    if (Target.Kind == TDatabaseKind::Sqlite && !std::filesystem::exists(Target.Location, Error))
        return Rows;
    // A failure to open, prepare or query propagates to the caller; Load turns it into the
    // dialog's message.
    const std::unique_ptr<TRecordsDatabase> Database = OpenRecordsDatabase(Target);
    Database->Prepare();
    TRecordQuery Query;
    Query.Host = Host;
    // The query itself limits the rows to this host, newest first, at most HistoryLimit of them,
    // so no sorting or trimming happens here.
    Query.NewestFirst = true;
    Query.Limit = HistoryLimit;
    // Each record becomes one row in the table's column order: time, port, program file name,
    // result, error text.
    for (const TRecordRow& Row : Database->Records(Query))
        Rows.push_back({LocalTime(Field(Row.Fields, "start_time")), Field(Row.Fields, "port"),
                        FileNameOf(Field(Row.Fields, "program_file")), Field(Row.Fields, "result"),
                        Field(Row.Fields, "error_text")});
    return Rows;
}

THistoryDialog::THistoryDialog(QWidget* Parent) : QDialog(Parent) {
    setObjectName("HistoryDialog");
    setWindowTitle("History");
    auto* Layout = new QVBoxLayout(this);
    FMessage = new QLabel(this);
    FMessage->setObjectName("HistoryMessage");
    FMessage->setWordWrap(true);
    FMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Layout->addWidget(FMessage);

    FTable = new QTableWidget(0, 5, this);
    FTable->setObjectName("HistoryTable");
    FTable->setHorizontalHeaderLabels({"Time", "Port", "Program", "Result", "Error"});
    FTable->verticalHeader()->setVisible(false);
    // Word wrap is off, so each row is one text line high plus 8 pixels of padding.
    FTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setAlternatingRowColors(true);
    FTable->setWordWrap(false);
    FTable->horizontalHeader()->setStretchLastSection(true);
    FTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The stretch factor of 1 gives the table all the room the label and buttons leave when the
    // dialog is resized.
    Layout->addWidget(FTable, 1);

    auto* Buttons = new QDialogButtonBox(this);
    FClose = Buttons->addButton("Close", QDialogButtonBox::RejectRole);
    FClose->setObjectName("HistoryClose");
    FClose->setDefault(true);
    FClose->setFocus();
    // Close has the reject role, so it closes the dialog the same way Escape does.
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Layout->addWidget(Buttons);
    resize(760, 460);
}

THistoryDialog::~THistoryDialog() = default;

void THistoryDialog::ShowMessage(const std::string& Line) {
    // Raising the generation makes any read still running answer for a generation that no longer
    // matches, so its rows are discarded.
    ++FGeneration;
    FLoading = false;
    FTable->setRowCount(0);
    FTable->hide();
    FMessage->setText(Text(Line));
    FMessage->show();
}

void THistoryDialog::Load(const TDatabaseTarget& Target, const std::string& Host) {
    if (Target.Kind == TDatabaseKind::Off) {
        ShowMessage(OffText);
        return;
    }
    // The worker lambda copies Target and Host and carries this generation; the answer comes back
    // through a queued call on the dialog, so Loaded runs on the GUI thread.
    const unsigned Generation = ++FGeneration;
    FLoading = true;
    FTable->hide();
    FMessage->setText(Text("Reading the downloads from " + Target.Name() + "..."));
    FMessage->show();
    FWorker.Post([this, Generation, Target, Host] {
        std::vector<THistoryRow> Rows;
        std::string Error;
        try {
            Rows = ReadHistory(Target, Host);
        } catch (const std::exception& E) {
            Error = E.what();
        }
        // Rows and Error are captured by value, because they are locals of the worker lambda that
        // end when it returns.
        QMetaObject::invokeMethod(
            this, [this, Generation, Rows, Error] { Loaded(Generation, Rows, Error); },
            Qt::QueuedConnection);
    });
}

void THistoryDialog::Loaded(unsigned Generation, const std::vector<THistoryRow>& Rows,
                            const std::string& Error) {
    // Only the answer to the last read asked for is used: after two Loads, generations 1 and 2,
    // the first read's answer is ignored even if it arrives last.
    if (Generation != FGeneration)
        return;
    FLoading = false;
    if (!Error.empty()) {
        FTable->setRowCount(0);
        FTable->hide();
        FMessage->setText(Text("The downloads cannot be read: " + Error));
        FMessage->show();
        return;
    }
    // Every cell gets a new item, and the table owns items passed to setItem.
    FTable->setRowCount(static_cast<int>(Rows.size()));
    for (int Row = 0; Row < static_cast<int>(Rows.size()); ++Row) {
        const THistoryRow& R = Rows[static_cast<std::size_t>(Row)];
        int Column = 0;
        for (const std::string* Cell : {&R.Time, &R.Port, &R.Program, &R.Result, &R.Error})
            FTable->setItem(Row, Column++, new QTableWidgetItem(Text(*Cell)));
    }
    FTable->resizeColumnsToContents();
    // With rows the label is hidden and emptied; with none the table shows only its headers and
    // the label says so.
    FMessage->setVisible(Rows.empty());
    FMessage->setText(Rows.empty() ? "No downloads of this PC are recorded yet" : QString());
    FTable->show();
}

QString THistoryDialog::MessageText() const {
    // isVisibleTo(this) checks the label's own shown state relative to the dialog, so the answer
    // holds even while the dialog itself is hidden.
    return FMessage->isVisibleTo(this) ? FMessage->text() : QString();
}

bool THistoryDialog::TableShown() const {
    return FTable->isVisibleTo(this);
}
