#include "app/FileOpen.h"

#include "app/Style.h"
#include "line/DownloadPreparation.h"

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

constexpr int MaxLanguages = 7;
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
    FDropTarget = nullptr;
    Drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (OnEndDrag)
        OnEndDrag(FDropTarget, FDropPoint.x(), FDropPoint.y());
    FDropTarget = nullptr;
}

void TLanguageListBox::dragEnterEvent(QDragEnterEvent* Event) {
    if (OnDragOver && OnDragOver(Event->source())) {
        Event->setDropAction(Qt::MoveAction);
        Event->accept();
    } else {
        Event->ignore();
    }
}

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
    FDropPoint = Event->position().toPoint();
    Event->setDropAction(Qt::MoveAction);
    Event->accept();
}

// ---------------------------------------------------------------------------------------------

TOpenForm::TOpenForm(QWidget* Parent, TLogSink& Log) : QDialog(Parent), FLog(Log) {
    setObjectName("OpenForm");
    setWindowTitle("Select Files...");
    setFont(DesignFont());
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
    LanguageList->OnDragOver = [this](QObject* Source) {
        return LanguageListDragOver(LanguageList, Source);
    };
    LanguageList->OnEndDrag = [this](QObject* Target, int X, int Y) {
        LanguageListEndDrag(LanguageList, Target, X, Y);
    };

    btnAddLanguage = ActionButton(AddLanguage, QRect(248, 64, 67, 21), "btnAddLanguage");
    btnRemoveLanguage = ActionButton(RemoveLanguage, QRect(248, 88, 67, 21), "btnRemoveLanguage");
    btnOpen = ActionButton(OpenFile, QRect(176, 168, 67, 25), "btnOpen");
    connect(btnOpen, &QPushButton::clicked, this, [this] { accept(); });

    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(248, 168, 67, 25);
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

    // Labels are sized for the original font; let them grow rather than cut their text.
    for (QLabel* Label : {Label2, Label5})
        Label->resize(std::max(Label->width(), Label->sizeHint().width()), Label->height());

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

    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { UpdateActions(); });
    UpdateActions();
}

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
    OpenFileUpdate(OpenFile);
    AddLanguageUpdate(AddLanguage);
    RemoveLanguageUpdate(RemoveLanguage);
}

int TOpenForm::Execute(std::unique_ptr<TBinaryImage>* Image) {
    FImage = Image;
    UpdateActions();
    int Result = exec();
    if (Result == QDialog::Accepted)
        LoadImage();
    return Result;
}

void TOpenForm::LoadImage() {
    // Built as every download's image is; the software IDs are the window's to choose, from its
    // own table of supported IDs.
    TDownloadRequest Request;
    Request.Files = {ProgramFileName->text().toStdString()};
    for (int Index = 0; Index < LanguageList->count(); ++Index)
        Request.Files.push_back(LanguageList->item(Index)->text().toStdString());
    FImage->reset();
    std::unique_ptr<TPreparedDownload> Prepared = PrepareForDownload(Request, FLog);
    if (Prepared->Error)
        std::rethrow_exception(Prepared->Error);
    *FImage = std::move(Prepared->Image);
}

void TOpenForm::OpenFileExecute(TObject*) {
    // The button's OK result closes the dialog.
}

void TOpenForm::OpenFileUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setEnabled(!ProgramFileName->text().isEmpty());
}

void TOpenForm::BrowseFileExecute(TObject*) {
    std::vector<std::string> Names = Dialogs().OpenFiles(this, "Select Program File", false);
    if (!Names.empty())
        ProgramFileName->setText(QString::fromStdString(Names.front()));
}

void TOpenForm::AddLanguageExecute(TObject*) {
    std::vector<std::string> Names = Dialogs().OpenFiles(this, "Add Language File(s)...", true);
    for (const std::string& Name : Names)
        if (LanguageList->count() < MaxLanguages)
            LanguageList->addItem(QString::fromStdString(Name));
}

void TOpenForm::AddLanguageUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setEnabled(LanguageList->count() < MaxLanguages);
}

void TOpenForm::RemoveLanguageExecute(TObject*) {
    int Current = LanguageList->currentRow();
    for (int Index = LanguageList->count() - 1; Index >= 0; --Index)
        if (LanguageList->item(Index)->isSelected())
            delete LanguageList->takeItem(Index);
    if (Current >= LanguageList->count())
        Current = LanguageList->count() - 1;
    LanguageList->setCurrentRow(Current, QItemSelectionModel::NoUpdate);
    if (LanguageList->count() > 0 && Current >= 0)
        LanguageList->item(Current)->setSelected(true);
}

void TOpenForm::RemoveLanguageUpdate(TObject* Sender) {
    if (auto* Action = qobject_cast<QAction*>(Sender))
        Action->setEnabled(LanguageList->count() > 0);
}

bool TOpenForm::LanguageListDragOver(TObject* Sender, TObject* Source) {
    return Source == Sender && LanguageList->currentRow() >= 0 && LanguageList->count() > 0;
}

void TOpenForm::LanguageListEndDrag(TObject* Sender, TObject* Target, int X, int Y) {
    if (Target != Sender || LanguageList->count() < 1)
        return;
    MoveSelectedItems(LanguageList->ItemAtPos(QPoint(X, Y)));
}

void TOpenForm::MoveSelectedItems(int DropIndex) {
    int Count = LanguageList->count();
    if (Count < 1)
        return;
    // Dropping below the end means dropping on the last item.
    int D = DropIndex >= Count || DropIndex < 0 ? Count - 1 : DropIndex;
    int First = D;
    int Moved = 0;
    for (int I = 0; I < LanguageList->count(); ++I) {
        QListWidgetItem* Item = LanguageList->item(I);
        if (!Item->isSelected())
            continue;
        Item->setSelected(false);
        LanguageList->takeItem(I);
        LanguageList->insertItem(D, Item);
        Item->setSelected(false);
        if (I <= D) {
            --I;
            if (Moved > 0)
                --First;
        }
        if (I > D)
            ++D;
        ++Moved;
    }
    for (int I = First; I < First + Moved; ++I)
        if (QListWidgetItem* Item = LanguageList->item(I))
            Item->setSelected(true);
}
