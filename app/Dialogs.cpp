/*
 * Implements the real TDialogs with QMessageBox and QFileDialog, each shown modally through exec.
 * It also holds the pointer that Dialogs returns and SetDialogs swaps. The real instance is a
 * static object, so the pointer is never null.
 */
#include "app/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace {

QString QStr(const std::string& S) {
    return QString::fromStdString(S);
}

} // namespace

void TDialogs::ShowException(QWidget* Parent, const std::string& Message) {
    QMessageBox Box(QMessageBox::Critical, QStr(ApplicationTitle), QStr(ErrorBoxText(Message)),
                    QMessageBox::Ok, Parent);
    Box.exec();
}

void TDialogs::MessageBox(QWidget* Parent, const std::string& Text_, const std::string& Caption) {
    QMessageBox Box(QMessageBox::NoIcon, QStr(Caption), QStr(Text_), QMessageBox::Ok, Parent);
    Box.exec();
}

bool TDialogs::Confirm(QWidget* Parent, const std::string& Text_) {
    // The box starts with no buttons, so that its own "&Yes" and "&No" carry mnemonics. Enter
    // picks Yes. Escape, or any close other than Yes, returns false.
    QMessageBox Box(QMessageBox::Question, "Confirm", QStr(Text_), QMessageBox::NoButton, Parent);
    QPushButton* Yes = Box.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* No = Box.addButton("&No", QMessageBox::NoRole);
    Box.setDefaultButton(Yes);
    Box.setEscapeButton(No);
    Box.exec();
    return Box.clickedButton() == Yes;
}

// Dialogs show a filter's text up to its last parenthesis, and match what is inside it.
const char* const HexFileFilter = "Intel Hex (*.hex) (*.[hH][eE][xX])";

void SetUpOpenDialog(QFileDialog& Dialog, const std::string& Title, bool MultiSelect) {
    Dialog.setWindowTitle(QStr(Title));
    Dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    Dialog.setNameFilter(HexFileFilter);
    // ExistingFiles lets the operator pick several files; ExistingFile allows one.
    Dialog.setFileMode(MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
}

std::vector<std::string> TDialogs::OpenFiles(QWidget* Parent, const std::string& Title,
                                             bool MultiSelect) {
    QFileDialog Dialog(Parent);
    SetUpOpenDialog(Dialog, Title, MultiSelect);
    std::vector<std::string> Names;
    // A cancelled dialog leaves Names empty.
    if (Dialog.exec() == QDialog::Accepted)
        for (const QString& Name : Dialog.selectedFiles())
            Names.push_back(Name.toStdString());
    return Names;
}

std::string TDialogs::OpenJobFile(QWidget* Parent) {
    QFileDialog Dialog(Parent);
    Dialog.setWindowTitle("Open Job");
    Dialog.setNameFilter("PX80 job (*.px80job *.PX80JOB)");
    Dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    Dialog.setFileMode(QFileDialog::ExistingFile);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A cancel and an accepted dialog with no selection both give the empty string.
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return {};
    return Dialog.selectedFiles().front().toStdString();
}

namespace {

TDialogs RealDialogs;
TDialogs* CurrentDialogs = &RealDialogs;

} // namespace

TDialogs& Dialogs() {
    return *CurrentDialogs;
}

void SetDialogs(TDialogs* Replacement) {
    // Only the pointer is kept, so a replacement must stay alive for as long as it is in use.
    CurrentDialogs = Replacement ? Replacement : &RealDialogs;
}
