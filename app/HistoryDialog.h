#pragma once

#include "app/BackgroundWorker.h"
#include "store/DatabaseTarget.h"

#include <QDialog>

#include <cstddef>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

// One download as View > History lists it.
struct THistoryRow {
    std::string Time;    // local time, "2026-05-04 11:30:12"
    std::string Port;    // as recorded ("COM1", or the name the operator gave)
    std::string Program; // the program file's name, without its folder
    std::string Result;  // "ok", "failed", "aborted"
    std::string Error;   // the failure's text; empty when none
};

// How many downloads View > History lists.
constexpr std::size_t HistoryLimit = 200;

// The last HistoryLimit downloads of Host in Target, newest first. A SQLite file that is not
// there yet holds none (and is not made). Raises TDatabaseError when the database cannot be
// read.
std::vector<THistoryRow> ReadHistory(const TDatabaseTarget& Target, const std::string& Host);

// View > History: the last downloads of this PC from the window's records database, newest
// first. Read on a thread of its own each time it is shown, so that a database that is slow to
// answer does not hold up the window; until then, and when the records cannot be read, one line
// says so in place of the table.
class THistoryDialog : public QDialog {
public:
    explicit THistoryDialog(QWidget* Parent);
    ~THistoryDialog() override;

    // Reads the downloads of Host from Target afresh.
    void Load(const TDatabaseTarget& Target, const std::string& Host);
    // In place of the table: Text, and no reading (records off, a bad database value).
    void ShowMessage(const std::string& Text);

    // For the tests: whether a read is under way, the table and the line shown instead.
    bool Loading() const { return FLoading; }
    QTableWidget* Table() const { return FTable; }
    QString MessageText() const;
    bool TableShown() const;

    // The line shown when the window writes no records to a database.
    static const char* const OffText;

private:
    void Loaded(unsigned Generation, const std::vector<THistoryRow>& Rows,
                const std::string& Error);

    QLabel* FMessage = nullptr;
    QTableWidget* FTable = nullptr;
    QPushButton* FClose = nullptr;
    bool FLoading = false;
    unsigned FGeneration = 0; // of the last read asked for: an older one's answer is dropped
    TBackgroundWorker FWorker;
};
