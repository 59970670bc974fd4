#pragma once

#include "app/Dialogs.h"
#include "image/BinaryImage.h"
#include "image/LanguageMerge.h"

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

// The program file dialog: the program file and up to seven language files in merge order;
// Open builds the program image into the caller's pointer.
class TOpenForm : public QDialog {
public:
    // Log is the main window's log, which LoadImage clears and writes to.
    TOpenForm(QWidget* Parent, TLogSink& Log);

    // Shows the dialog modally; on Open builds the image into *Image (raising as LoadImage
    // does). Returns the modal result.
    int Execute(std::unique_ptr<TBinaryImage>* Image);
    void LoadImage();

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

    TLogSink& FLog;
    std::unique_ptr<TBinaryImage>* FImage = nullptr;
};
