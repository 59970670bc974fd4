#pragma once

#include "app/Dialogs.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"
#include "window/OpenDialog.h"
#include "window/OpenDialogView.h"

#include <QDialog>
#include <QListWidget>

#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

// The language list: several items selectable at once, dragged inside itself to reorder them.
// The reorder itself is the dialog's LanguageListEndDrag.
class TLanguageListBox : public QListWidget {
public:
    explicit TLanguageListBox(QWidget* Parent);

    // Index of the item under a point of the list's viewport; a point below the last item
    // (or anywhere without an item) gives the item count.
    int ItemAtPos(const QPoint& Point) const;

    std::function<bool(QObject* Source)> OnDragOver;
    std::function<void(QObject* Target, int X, int Y)> OnEndDrag;

protected:
    void startDrag(Qt::DropActions SupportedActions) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    QObject* FDropTarget = nullptr;
    QPoint FDropPoint;
};

// The program file dialog in Qt: a view of the dialog's behaviour (TOpenDialog), which keeps the
// list's rules and builds the program image into the caller's pointer on Open.
class TOpenForm : public QDialog, private TOpenDialogView {
public:
    // Log is the main window's log, which LoadImage clears and writes to.
    TOpenForm(QWidget* Parent, TLogSink& Log);

    // Shows the dialog modally; on Open builds the image into *Image (raising as LoadImage
    // does). Returns the modal result.
    int Execute(std::unique_ptr<TBinaryImage>* Image);
    void LoadImage();
    // The behaviour the main window runs.
    TOpenDialog& Dialog() { return FDialog; }

    // The action update cycle of the dialog.
    void UpdateActions();

    // Handlers.
    void OpenFileExecute(TObject* Sender);
    void OpenFileUpdate(TObject* Sender);
    void BrowseFileExecute(TObject* Sender);
    void AddLanguageExecute(TObject* Sender);
    void AddLanguageUpdate(TObject* Sender);
    void RemoveLanguageExecute(TObject* Sender);
    void RemoveLanguageUpdate(TObject* Sender);
    bool LanguageListDragOver(TObject* Sender, TObject* Source);
    void LanguageListEndDrag(TObject* Sender, TObject* Target, int X, int Y);
    // The reorder of LanguageListEndDrag once the item index under the drop point is known.
    void MoveSelectedItems(int DropIndex);

    QLabel* Label2 = nullptr;
    QLineEdit* ProgramFileName = nullptr;
    QPushButton* btnBrowse = nullptr;
    QLabel* Label5 = nullptr;
    TLanguageListBox* LanguageList = nullptr;
    QPushButton* btnAddLanguage = nullptr;
    QPushButton* btnRemoveLanguage = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnCancel = nullptr;

    QAction* OpenFile = nullptr;
    QAction* BrowseFile = nullptr;
    QAction* AddLanguage = nullptr;
    QAction* RemoveLanguage = nullptr;

private:
    QPushButton* ActionButton(QAction* Action, const QRect& Geometry, const char* Name);

    // TOpenDialogView.
    std::string ProgramFile() const override;
    void SetProgramFile(const std::string& Name) override;
    int LanguageCount() const override;
    std::string Language(int Index) const override;
    void AppendLanguage(const std::string& Name) override;
    void DeleteLanguage(int Index) override;
    void MoveLanguage(int From, int To) override;
    bool LanguageSelected(int Index) const override;
    void SetLanguageSelected(int Index, bool Selected) override;
    int CurrentLanguage() const override;
    void SetCurrentLanguage(int Index) override;
    void SetActionEnabled(TOpenAction Action, bool Enabled) override;
    bool ShowModal() override;
    std::vector<std::string> ChooseFiles(const std::string& Title, bool MultiSelect) override;

    TOpenDialog FDialog;
};
