#pragma once

#include "app/VersionInfo.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;

// The about box: company, product, part number, version and copyright from the program's
// version block, which is read once when the box is created.
class TAboutBox : public QDialog {
public:
    // An unreadable block raises "Unable to read version information" from FormCreate; it is
    // shown in the general error box and the box is still created, with empty lookups.
    explicit TAboutBox(QWidget* Parent = nullptr,
                       TVersionBlockSource Source = ProgramVersionSource());
    ~TAboutBox() override;

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormDestroy(QObject* Sender);
    // The text of Key in the block's "080904E4" string table, or the empty text.
    std::string GetVersionInfo(const std::string& Key) const;

    QLabel* CompanyIcon = nullptr;
    QLabel* imgApplicationIcon = nullptr;
    QLabel* lblCompanyName = nullptr;
    QLabel* lblProductName = nullptr;
    QLabel* lblPartNumber = nullptr;
    QLabel* lblFileVersion = nullptr;
    QLabel* lblLegalCopyright = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TVersionBlockSource FSource;
    std::vector<char> FVersionBuffer;
};

// The 32 x 32 logo the about box shows, and the application's icon.
class QIcon;
QIcon CompanyLogo();
QIcon ApplicationIcon();
