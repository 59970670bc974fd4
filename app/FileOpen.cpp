/*
 * Provides the program-file open dialog: a file field, a language list and buttons backed by
 * actions. Each handler and view query goes to FDialog, a behaviour built with this form as its
 * TOpenDialogView. TLanguageListBox runs its own drag. A drop records the target and the point,
 * and when the drag ends the list calls OnEndDrag. The form turns that point into an index for
 * FDialog. Action states are refreshed whenever the event loop is about to block, and each button
 * mirrors its action's enabled state and text.
 */
#include "app/FileOpen.h"

#include "app/Style.h"
#include "window/WindowTexts.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include <exception>
#include <string>
#include <vector>

namespace {

// The drag's MIME data is empty; this format only marks a drag as one of the lists' own.
constexpr const char* LanguageDragFormat = "application/x-px80-language-items";

} // namespace

// ---------------------------------------------------------------------------------------------

TLanguageListBox::TLanguageListBox(QWidget* Parent) : QListWidget(Parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

// A point below the last item maps to count(), a drop after the end. Example: three items and a
// point in the empty area give 3.
int TLanguageListBox::ItemAtPos(const QPoint& Point) const {
    QModelIndex Index = indexAt(Point);
    return Index.isValid() ? Index.row() : count();
}

void TLanguageListBox::startDrag(Qt::DropActions) {
    // Our own drag: Qt's item views would remove the moved items themselves after a move.
    auto* Drag = new QDrag(this);
    auto* Data = new QMimeData;
    Data->setData(LanguageDragFormat, QByteArray());
    Drag->setMimeData(Data);
    // Reset before exec, so a drag that ends anywhere but this list reports a null target.
    FDropTarget = nullptr;
    // exec blocks until the drag ends; dropEvent on this list runs during it and sets FDropTarget
    // and FDropPoint.
    Drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (OnEndDrag)
        OnEndDrag(FDropTarget, FDropPoint.x(), FDropPoint.y());
    FDropTarget = nullptr;
}

void TLanguageListBox::dragEnterEvent(QDragEnterEvent* Event) {
    // Acceptance is the behaviour's decision through OnDragOver. With no handler set, every drag
    // is refused.
    if (OnDragOver && OnDragOver(Event->source())) {
        Event->setDropAction(Qt::MoveAction);
        Event->accept();
    } else {
        Event->ignore();
    }
}

// Qt asks again on each move, so the same test repeats here.
void TLanguageListBox::dragMoveEvent(QDragMoveEvent* Event) {
    if (OnDragOver && OnDragOver(Event->source())) {
        Event->setDropAction(Qt::MoveAction);
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TLanguageListBox::dropEvent(QDropEvent* Event) {
    if (!(OnDragOver && OnDragOver(Event->source()))) {
        Event->ignore();
        return;
    }
    // The reorder runs when the drag ends, on the side that started it.
    FDropTarget = this;
    // The drop position is relative to the viewport, the same space that indexAt in ItemAtPos
    // expects.
    FDropPoint = Event->position().toPoint();
    Event->setDropAction(Qt::MoveAction);
    Event->accept();
}

// ---------------------------------------------------------------------------------------------

TOpenForm::TOpenForm(QWidget* Parent, TLogSink& Log)
    : QDialog(Parent), FDialog(static_cast<TOpenDialogView&>(*this), Log) {
    setObjectName("OpenForm");
    setWindowTitle(OpenDialogCaption);
    setFont(DesignFont());
    // Only title, system menu and close button appear; the size is fixed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(320, 200);

    OpenFile = new QAction("&Open", this);
    OpenFile->setObjectName("OpenFile");
    BrowseFile = new QAction("&Browse", this);
    BrowseFile->setObjectName("BrowseFile");
    AddLanguage = new QAction("&Add", this);
    AddLanguage->setObjectName("AddLanguage");
    RemoveLanguage = new QAction("&Remove", this);
    RemoveLanguage->setObjectName("RemoveLanguage");

    Label2 = new QLabel("Program File", this);
    Label2->setObjectName("Label2");
    Label2->setGeometry(8, 8, 58, 13);

    ProgramFileName = new QLineEdit(this);
    ProgramFileName->setObjectName("ProgramFileName");
    ProgramFileName->setGeometry(8, 24, 233, 21);

    btnBrowse = ActionButton(BrowseFile, QRect(248, 24, 67, 21), "btnBrowse");

    Label5 = new QLabel("Languages (optional)", this);
    Label5->setObjectName("Label5");
    Label5->setGeometry(8, 48, 99, 13);

    LanguageList = new TLanguageListBox(this);
    LanguageList->setObjectName("LanguageList");
    LanguageList->setGeometry(8, 64, 233, 97);
    // The list passes itself as Sender, so LanguageListDragOver can tell the behaviour whether the
    // drag comes from this same list.
    LanguageList->OnDragOver = [this](QObject* Source) {
        return LanguageListDragOver(LanguageList, Source);
    };
    LanguageList->OnEndDrag = [this](QObject* Target, int X, int Y) {
        LanguageListEndDrag(LanguageList, Target, X, Y);
    };

    btnAddLanguage = ActionButton(AddLanguage, QRect(248, 64, 67, 21), "btnAddLanguage");
    btnRemoveLanguage = ActionButton(RemoveLanguage, QRect(248, 88, 67, 21), "btnRemoveLanguage");
    btnOpen = ActionButton(OpenFile, QRect(176, 168, 67, 25), "btnOpen");
    // btnOpen is wired to its action first (in ActionButton) and to accept second, and slots run
    // in connection order. So OpenFileExecute runs before the dialog closes.
    connect(btnOpen, &QPushButton::clicked, this, [this] { accept(); });

    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(248, 168, 67, 25);
    // Without auto-default, pressing Enter in the file field does not press Cancel.
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

    // Labels are sized for the original font; let them grow rather than cut their text.
    for (QLabel* Label : {Label2, Label5})
        Label->resize(std::max(Label->width(), Label->sizeHint().width()), Label->height());

    // Tab goes through the field and the buttons; the language list comes last.
    setTabOrder(ProgramFileName, btnBrowse);
    setTabOrder(btnBrowse, btnAddLanguage);
    setTabOrder(btnAddLanguage, btnRemoveLanguage);
    setTabOrder(btnRemoveLanguage, btnOpen);
    setTabOrder(btnOpen, btnCancel);
    setTabOrder(btnCancel, LanguageList);

    connect(OpenFile, &QAction::triggered, this, [this] { OpenFileExecute(OpenFile); });
    connect(BrowseFile, &QAction::triggered, this, [this] { BrowseFileExecute(BrowseFile); });
    connect(AddLanguage, &QAction::triggered, this, [this] { AddLanguageExecute(AddLanguage); });
    connect(RemoveLanguage, &QAction::triggered, this,
            [this] { RemoveLanguageExecute(RemoveLanguage); });

    // aboutToBlock fires each time the event loop runs out of events, so the enabled states are
    // recomputed after every batch. The direct call sets the initial states.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { UpdateActions(); });
    UpdateActions();
}

// The button copies the action's text at creation and follows its changed signal for both text and
// enabled state. A click triggers the action. Each connection has the action or the button as its
// context, so it is dropped when either is destroyed.
QPushButton* TOpenForm::ActionButton(QAction* Action, const QRect& Geometry, const char* Name) {
    auto* Button = new QPushButton(Action->text(), this);
    Button->setObjectName(Name);
    Button->setGeometry(Geometry);
    Button->setAutoDefault(false);
    connect(Button, &QPushButton::clicked, Action, [Action] { Action->trigger(); });
    connect(Action, &QAction::changed, Button, [Button, Action] {
        Button->setEnabled(Action->isEnabled());
        Button->setText(Action->text());
    });
    return Button;
}

void TOpenForm::UpdateActions() {
    FDialog.UpdateActions();
}

// Maps the behaviour's result to QDialog's Accepted or Rejected codes.
int TOpenForm::Execute(std::unique_ptr<TBinaryImage>* Image) {
    return FDialog.Execute(Image) ? QDialog::Accepted : QDialog::Rejected;
}

void TOpenForm::LoadImage() {
    FDialog.LoadImage();
}

// ----- handlers: each the behaviour's of the same name ----------------------------------------

void TOpenForm::OpenFileExecute(TObject*) {
    FDialog.OpenFileExecute();
}

// The update handlers act only when Sender is their own action; any other sender is ignored.
void TOpenForm::OpenFileUpdate(TObject* Sender) {
    if (Sender == OpenFile)
        FDialog.OpenFileUpdate();
}

void TOpenForm::BrowseFileExecute(TObject*) {
    FDialog.BrowseFileExecute();
}

void TOpenForm::AddLanguageExecute(TObject*) {
    FDialog.AddLanguageExecute();
}

void TOpenForm::AddLanguageUpdate(TObject* Sender) {
    if (Sender == AddLanguage)
        FDialog.AddLanguageUpdate();
}

void TOpenForm::RemoveLanguageExecute(TObject*) {
    FDialog.RemoveLanguageExecute();
}

void TOpenForm::RemoveLanguageUpdate(TObject* Sender) {
    if (Sender == RemoveLanguage)
        FDialog.RemoveLanguageUpdate();
}

bool TOpenForm::LanguageListDragOver(TObject* Sender, TObject* Source) {
    return FDialog.LanguageListDragOver(Source == Sender);
}

void TOpenForm::LanguageListEndDrag(TObject* Sender, TObject* Target, int X, int Y) {
    // A drag that ended on nothing, or on another widget, reorders nothing.
    if (Target != Sender)
        return;
    // The point becomes a row index, which is past the end when the point is below the last item.
    FDialog.LanguageListEndDrag(true, LanguageList->ItemAtPos(QPoint(X, Y)));
}

void TOpenForm::MoveSelectedItems(int DropIndex) {
    FDialog.MoveSelectedItems(DropIndex);
}

// ----- the view -------------------------------------------------------------------------------

std::string TOpenForm::ProgramFile() const {
    return ProgramFileName->text().toStdString();
}

void TOpenForm::SetProgramFile(const std::string& Name) {
    ProgramFileName->setText(QString::fromStdString(Name));
}

int TOpenForm::LanguageCount() const {
    return LanguageList->count();
}

std::string TOpenForm::Language(int Index) const {
    return LanguageList->item(Index)->text().toStdString();
}

void TOpenForm::AppendLanguage(const std::string& Name) {
    LanguageList->addItem(QString::fromStdString(Name));
}

void TOpenForm::DeleteLanguage(int Index) {
    // takeItem hands over the item, so it is deleted here.
    delete LanguageList->takeItem(Index);
}

// To counts after the removal. Example: moving From 0 To 2 in [a, b, c] takes a, leaving [b, c],
// then inserts at 2, giving [b, c, a].
void TOpenForm::MoveLanguage(int From, int To) {
    QListWidgetItem* Item = LanguageList->takeItem(From);
    LanguageList->insertItem(To, Item);
}

bool TOpenForm::LanguageSelected(int Index) const {
    return LanguageList->item(Index)->isSelected();
}

void TOpenForm::SetLanguageSelected(int Index, bool Selected) {
    // An out-of-range index has no item and is ignored.
    if (QListWidgetItem* Item = LanguageList->item(Index))
        Item->setSelected(Selected);
}

int TOpenForm::CurrentLanguage() const {
    return LanguageList->currentRow();
}

void TOpenForm::SetCurrentLanguage(int Index) {
    // NoUpdate moves the current row without touching the selection.
    LanguageList->setCurrentRow(Index, QItemSelectionModel::NoUpdate);
}

void TOpenForm::SetActionEnabled(TOpenAction Action, bool Enabled) {
    // The TOpenAction value indexes this array, so its order must follow the enum's values.
    QAction* Actions[] = {OpenFile, BrowseFile, AddLanguage, RemoveLanguage};
    Actions[Action]->setEnabled(Enabled);
}

bool TOpenForm::ShowModal() {
    return exec() == QDialog::Accepted;
}

std::vector<std::string> TOpenForm::ChooseFiles(const std::string& Title, bool MultiSelect) {
    // Goes through Dialogs(), so a replacement set by SetDialogs answers instead of the real file
    // chooser.
    return Dialogs().OpenFiles(this, Title, MultiSelect);
}
