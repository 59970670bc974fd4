/*
 * Builds the main Qt window and serves as the view of TMainWindow (FWindow), which holds the
 * behaviour: most handlers and view methods here only forward to FWindow, or draw what it asks for
 * on the memo, the progress bar and the menus. The constructor lays out a fixed-size client area,
 * creates the menus, then has the behaviour read the settings before the first action update. Menu
 * actions are addressed by TMenuItem values that index FItems, whose order CreateMenus fixes.
 * Enabling and check marks are refreshed whenever the event loop is about to block, after every
 * command, and by a 50 ms timer while the behaviour's update reports a session. Calls from the
 * controller's worker reach the GUI thread through FCalls, which the destructor shuts down before
 * it stops the session.
 */
#include "app/MainForm.h"

#include "app/AboutBox.h"
#include "app/CheckPortsDialog.h"
#include "app/FileOpen.h"
#include "app/HistoryDialog.h"
#include "app/Style.h"
#include "core/SettingsPath.h"
#include "core/SystemInfo.h"
#include "serial/SerialComms.h"
#include "window/OpenDialog.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// Client area of the window; the memo and the bar are wider and are clipped by it.
constexpr int ClientWidth = 312;
// The memo is 169 high and the bar starts at y 171 and is 22 high, so the bar ends at 193 and its
// last 7 pixels fall outside the 186-pixel client height; both are 345 wide against 312, hiding 33
// pixels on the right.
constexpr int ClientHeight = 186;

// The log's memo; its viewport can be narrowed to the part of it that the window shows.
class TMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
};

// fromStdString reads the std::string's bytes as UTF-8.
QString QStr(const std::string& S) {
    return QString::fromStdString(S);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TForm1::TForm1(const std::string& ExecutablePath)
    : QMainWindow(nullptr), TComponent(nullptr),
      FWindow(std::make_unique<TMainWindow>(static_cast<TMainView&>(*this))),
      LoadedImage(FWindow->LoadedImage) {
    // LoadedImage is bound to a member of FWindow in the initializer list, which needs FWindow to
    // be constructed first, so FWindow must be declared before LoadedImage.
    setObjectName("Form1");
    setWindowTitle(ApplicationTitle);
    setFont(DesignFont());
    // Single border: system menu and minimise only, never resized or maximised.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The client widget's fixed size, together with the layout's fixed size constraint set after
    // the menus, keeps the window from being resized.
    auto* Client = new QWidget(this);
    Client->setObjectName("ClientArea");
    Client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(Client);

    ProgressBar1 = new QProgressBar(Client);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(0, 171, 345, 22);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    auto* Memo = new TMemo(Client);
    InfoBox = Memo;
    InfoBox->setObjectName("InfoBox");
    InfoBox->setGeometry(0, 0, 345, 169);
    InfoBox->setReadOnly(true);
    InfoBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    InfoBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Long lines wrap, and they wrap inside the part of the memo the window shows: the memo
    // reaches past the client area's right edge, scroll bar included.
    InfoBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The right viewport margin is 345 − 312 minus the scroll bar's width; e.g. with a 17-pixel
    // bar 16 pixels come off the viewport's right side, and a bar wider than 33 pixels gives 0.
    int Hidden = 345 - ClientWidth - InfoBox->verticalScrollBar()->sizeHint().width();
    Memo->setViewportMargins(0, 0, std::max(0, Hidden), 0);

    for (const std::string& Line : FWindow->SupportedSwIDs)
        SupportedSwIDs << QStr(Line);

    CreateMenus();
    // Set after the menu bar exists, so the fixed size covers the menu bar as well as the client
    // area.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // An empty path means the running executable's; the settings file name is derived from it and
    // then passed to ChooseSettingsFile.
    std::string Exe = ExecutablePath.empty() ? QCoreApplication::applicationFilePath().toStdString()
                                             : ExecutablePath;
    const std::string SettingsFile = ChooseSettingsFile(SettingsFileName(Exe));

    // Polls UpdateActions every 50 ms; only UpdateActions starts and stops it.
    FSessionWatch = new QTimer(this);
    FSessionWatch->setInterval(50);
    connect(FSessionWatch, &QTimer::timeout, this, [this] { UpdateActions(); });

    // The idle-time update cycle: whenever the loop is about to wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] { UpdateActions(); });

    // The controller's worker reaches the window through the behaviour, which reads the
    // settings into it (FormCreate).
    FWindow->Create(SettingsFile);
    // The controller exists only after Create, and UpdateActions does nothing while M16CFlash1 is
    // null, so the first real update comes after this copy.
    M16CFlash1 = FWindow->M16CFlash1;
    UpdateActions();
}

TForm1::~TForm1() {
    // A worker still in a session must never wait for us while we wait for it: release it,
    // refuse its further calls, and ask it to stop.
    FCalls.Shutdown();
    // A probe under way ends before the window it asks about.
    delete FCheckPorts;
    // Cleared so that nothing later reaches the deleted dialog.
    FCheckPorts = nullptr;
    // Stops a session under way, writes the settings and frees the controller.
    FWindow->Destroy();
    // Nulled after Destroy freed the controller, so any UpdateActions call from here on returns at
    // once.
    M16CFlash1 = nullptr;
}

void TForm1::ConnectAction(QAction* Action, void (TForm1::*Handler)(TObject*)) {
    // Each trigger runs the handler through Guarded with the action itself as Sender, so handlers
    // such as CommsSelectClick can map it back to its menu item.
    connect(Action, &QAction::triggered, this, [this, Action, Handler] {
        Guarded([this, Action, Handler] { (this->*Handler)(Action); });
        // Check marks and enabling follow the state the command left at once.
        UpdateActions();
    });
}

void TForm1::CreateMenus() {
    QMenuBar* MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    // Keeps the menu bar inside the window rather than in a platform menu bar.
    MainMenu1->setNativeMenuBar(false);

    FileOpen = new QAction("Open...", this);
    FileOpen->setObjectName("FileOpen");
    FlashStart = new QAction("Start", this);
    FlashStart->setObjectName("FlashStart");
    FlashStop = new QAction("Stop", this);
    FlashStop->setObjectName("FlashStop");
    // Stop and Close Job start hidden; they appear only through SetMenuVisible.
    FlashStop->setVisible(false);
    FlashOptionsProgram = new QAction("Program", this);
    FlashOptionsProgram->setObjectName("FlashOptionsProgram");
    FlashOptionsProgram->setCheckable(true);
    FlashOptionsProgram->setChecked(true);
    FlashOptionsVerify = new QAction("Verify", this);
    FlashOptionsVerify->setObjectName("FlashOptionsVerify");
    FlashOptionsVerify->setCheckable(true);
    FlashOptionsVerify->setChecked(true);
    HelpAbout = new QAction("About", this);
    HelpAbout->setObjectName("HelpAbout");
    HelpCheckPorts = new QAction("Check Ports...", this);
    HelpCheckPorts->setObjectName("HelpCheckPorts");
    FileOpenJob = new QAction("Open Job...", this);
    FileOpenJob->setObjectName("FileOpenJob");
    FileCloseJob = new QAction("Close Job", this);
    FileCloseJob->setObjectName("FileCloseJob");
    FileCloseJob->setVisible(false);
    ViewHistory = new QAction("History", this);
    ViewHistory->setObjectName("ViewHistory");

    MenuFile = MainMenu1->addMenu("File");
    MenuFile->setObjectName("MenuFile");
    MenuFile->addAction(FileOpen);
    MenuFile->addAction(FileOpenJob);
    MenuFile->addAction(FileCloseJob);

    MenuFlash = MainMenu1->addMenu("Fl&ash");
    MenuFlash->setObjectName("MenuFlash");
    MenuFlash->addAction(FlashStart);
    MenuFlash->addAction(FlashStop);
    MenuOptions = MenuFlash->addMenu("Options");
    MenuOptions->setObjectName("MenuOptions");
    // The Options submenu's own action stands for the Options item, so it can be enabled and
    // updated like the other items.
    FlashOptions = MenuOptions->menuAction();
    FlashOptions->setObjectName("FlashOptions");
    MenuOptions->addAction(FlashOptionsProgram);
    MenuOptions->addAction(FlashOptionsVerify);

    MenuComms = MainMenu1->addMenu("Comms");
    MenuComms->setObjectName("MenuComms");
    Comms = MenuComms->menuAction();
    Comms->setObjectName("Comms");
    CommPort = MenuComms->addMenu("Port");
    CommPort->setObjectName("CommPort");
    PortGroup = new QActionGroup(this);
    PortGroup->setExclusive(true);
    // One item per tag from 0 to CommPortCount − 1, each carrying its tag as data; the & makes the
    // digit the mnemonic, e.g. tag 0 gives the caption "COM&1" and the name "COM1".
    for (int Tag = 0; Tag < CommPortCount; ++Tag) {
        QAction* Item = new QAction(QString("COM&%1").arg(Tag + 1), PortGroup);
        Item->setObjectName(QString("COM%1").arg(Tag + 1));
        Item->setCheckable(true);
        Item->setData(Tag);
        CommPort->addAction(Item);
        COM[Tag] = Item;
        ConnectAction(Item, &TForm1::CommsSelectClick);
    }
    // COM1 and 38400 are checked at start, before the behaviour checks any other item.
    COM[0]->setChecked(true);

    CommSpeed = MenuComms->addMenu("Speed");
    CommSpeed->setObjectName("CommSpeed");
    SpeedGroup = new QActionGroup(this);
    SpeedGroup->setExclusive(true);
    // Speed items carry their cb constant as data, and the exclusive group keeps one of them
    // checked.
    auto AddSpeed = [this](const char* Name, const char* Caption, int Tag) {
        QAction* Item = new QAction(Caption, SpeedGroup);
        Item->setObjectName(Name);
        Item->setCheckable(true);
        Item->setData(Tag);
        CommSpeed->addAction(Item);
        ConnectAction(Item, &TForm1::CommSpeedSelectClick);
        return Item;
    };
    Spd9600 = AddSpeed("Spd9600", "&9600", cb9600);
    Spd19200 = AddSpeed("Spd19200", "&19200", cb19200);
    Spd38400 = AddSpeed("Spd38400", "&38400", cb38400);
    Spd57600 = AddSpeed("Spd57600", "&57600", cb57600);
    Spd38400->setChecked(true);

    MenuView = MainMenu1->addMenu("View");
    MenuView->setObjectName("MenuView");
    MenuView->addAction(ViewHistory);

    MenuHelp = MainMenu1->addMenu("Help");
    MenuHelp->setObjectName("MenuHelp");
    MenuHelp->addAction(HelpAbout);
    MenuHelp->addAction(HelpCheckPorts);

    ConnectAction(FileOpen, &TForm1::FileOpenExecute);
    ConnectAction(FlashStart, &TForm1::FlashStartExecute);
    ConnectAction(FlashStop, &TForm1::FlashStopExecute);
    ConnectAction(FlashOptions, &TForm1::NullActionExecute);
    ConnectAction(FlashOptionsProgram, &TForm1::FlashOptionsProgramExecute);
    ConnectAction(FlashOptionsVerify, &TForm1::FlashOptionsVerifyExecute);
    ConnectAction(HelpAbout, &TForm1::HelpAboutExecute);
    ConnectAction(HelpCheckPorts, &TForm1::HelpCheckPortsExecute);
    ConnectAction(ViewHistory, &TForm1::ViewHistoryExecute);
    ConnectAction(Comms, &TForm1::NullActionExecute);
    ConnectAction(FileOpenJob, &TForm1::FileOpenJobExecute);
    ConnectAction(FileCloseJob, &TForm1::FileCloseJobExecute);

    // Listed in TMenuItem order: ItemAction and ActionItem convert between enum values and actions
    // by position in this array, so a new item has to go at its enum position.
    FItems = {FileOpen,
              FileOpenJob,
              FileCloseJob,
              FlashStart,
              FlashStop,
              FlashOptions,
              FlashOptionsProgram,
              FlashOptionsVerify,
              Comms,
              COM[0],
              COM[1],
              COM[2],
              COM[3],
              COM[4],
              COM[5],
              COM[6],
              COM[7],
              Spd9600,
              Spd19200,
              Spd38400,
              Spd57600,
              HelpAbout,
              HelpCheckPorts,
              ViewHistory};
}

QAction* TForm1::ItemAction(TMenuItem Item) const {
    // Any item outside 0 to MenuItemCount − 1 gives null, which the SetMenu methods and
    // CheckRadioItem treat as no item.
    return Item >= 0 && Item < MenuItemCount ? FItems[Item] : nullptr;
}

TMenuItem TForm1::ActionItem(TObject* Sender) const {
    // A linear search by pointer; a null Sender or an action not in FItems gives miNone.
    for (int Item = 0; Item < MenuItemCount; ++Item)
        if (Sender && FItems[Item] == Sender)
            return static_cast<TMenuItem>(Item);
    return miNone;
}

void TForm1::SetOpenForm(TOpenForm* Form) {
    // Links the behaviour to the form's TOpenDialog, or unlinks it when Form is null.
    OpenForm = Form;
    FWindow->SetOpenDialog(Form ? &Form->Dialog() : nullptr);
}

void TForm1::Guarded(const std::function<void()>& Handler) {
    FWindow->Guarded(Handler);
}

void TForm1::UpdateActions() {
    // Does nothing before the constructor has set M16CFlash1 or after the destructor has nulled
    // it.
    if (!M16CFlash1 || !FSessionWatch)
        return;
    // Nothing tells the window that a session has ended: look again until a whole update has
    // seen no session.
    if (!FWindow->UpdateActions())
        FSessionWatch->stop();
    else if (!FSessionWatch->isActive())
        FSessionWatch->start();
}

// ----- the view's menus -----------------------------------------------------------------------

void TForm1::SetMenuEnabled(TMenuItem Item, bool Enabled) {
    if (QAction* Action = ItemAction(Item))
        Action->setEnabled(Enabled);
}

void TForm1::SetMenuVisible(TMenuItem Item, bool Visible) {
    if (QAction* Action = ItemAction(Item))
        Action->setVisible(Visible);
}

void TForm1::SetMenuChecked(TMenuItem Item, bool Checked) {
    if (QAction* Action = ItemAction(Item))
        Action->setChecked(Checked);
}

void TForm1::CheckRadioItem(TMenuGroup Group, TMenuItem Item) {
    // Any group other than mgPort means the speed group.
    QActionGroup* Items = Group == mgPort ? PortGroup : SpeedGroup;
    QAction* Action = ItemAction(Item);
    // An item that belongs to the other group counts as no item.
    if (Action && !Items->actions().contains(Action))
        Action = nullptr;
    // No item of the menu stands for what a job uses: none is checked.
    Items->setExclusionPolicy(Action ? QActionGroup::ExclusionPolicy::Exclusive
                                     : QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // With no matching item the group is first made ExclusiveOptional, then its checked action, if
    // any, is unchecked, leaving the menu with nothing checked.
    if (Action)
        Action->setChecked(true);
    else if (QAction* Checked = Items->checkedAction())
        Checked->setChecked(false);
}

void TForm1::SetMenuCaption(TMenuItem Item, const std::string& Caption) {
    if (QAction* Action = ItemAction(Item))
        Action->setText(QStr(Caption));
}

void TForm1::SetTitle(const std::string& Title) {
    setWindowTitle(QStr(Title));
}

// ----- log ------------------------------------------------------------------------------------

std::vector<std::string> TForm1::LogLines() const {
    std::vector<std::string> Lines;
    const QTextDocument* Document = InfoBox->document();
    // A document always has at least one block, so an empty log would otherwise give one empty
    // line; here it gives none.
    if (Document->isEmpty())
        return Lines;
    for (QTextBlock Block = Document->begin(); Block.isValid(); Block = Block.next())
        Lines.push_back(Block.text().toStdString());
    return Lines;
}

void TForm1::AppendLine(const std::string& Line) {
    // AppendLine and ExtendLastLine go through the behaviour; AppendLogLine and ExtendLogLine
    // below are the ones that change the memo.
    FWindow->AppendLine(Line);
}

void TForm1::ExtendLastLine(const std::string& Text) {
    FWindow->ExtendLastLine(Text);
}

void TForm1::ClearLog() {
    InfoBox->clear();
}

void TForm1::AppendLogLine(const std::string& Line) {
    // The first line is set as the whole text so the log does not begin with an empty block; e.g.
    // appending "a" then "b" gives the blocks "a" and "b", not "", "a", "b".
    if (InfoBox->document()->isEmpty()) {
        InfoBox->setPlainText(QStr(Line));
    } else {
        QTextCursor Cursor(InfoBox->document());
        Cursor.movePosition(QTextCursor::End);
        Cursor.insertBlock();
        Cursor.insertText(QStr(Line));
    }
    // Moving the cursor to the end and making it visible scrolls the memo to the newest text.
    InfoBox->moveCursor(QTextCursor::End);
    InfoBox->ensureCursorVisible();
}

void TForm1::ExtendLogLine(const std::string& Text) {
    ExtendInfoBox(QStr(Text));
}

void TForm1::ExtendInfoBox(const QString& Text) {
    // The text joins the last block with no new line; on an empty log it becomes the first line.
    QTextCursor Cursor(InfoBox->document());
    Cursor.movePosition(QTextCursor::End);
    Cursor.insertText(Text);
    InfoBox->moveCursor(QTextCursor::End);
    InfoBox->ensureCursorVisible();
}

void TForm1::SetProgress(int Position) {
    ProgressBar1->setValue(Position);
}

void TForm1::Repaint() {
    // repaint paints at once instead of scheduling a paint, so the window shows changes while a
    // handler is still busy on the GUI thread.
    repaint();
}

// ----- the view's boxes and windows -----------------------------------------------------------

void TForm1::ShowException(const std::string& Message) {
    Dialogs().ShowException(this, Message);
}

void TForm1::MessageBox(const std::string& Text, const std::string& Caption) {
    Dialogs().MessageBox(this, Text, Caption);
}

bool TForm1::Confirm(const std::string& Text) {
    return Dialogs().Confirm(this, Text);
}

std::string TForm1::AskJobFile() {
    return Dialogs().OpenJobFile(this);
}

void TForm1::RunOnGuiThread(const std::function<void()>& Call) {
    // From another thread this blocks until the GUI thread has run Call; after the destructor's
    // Shutdown it returns without running it.
    FCalls.Run(Call);
}

void TForm1::CentreOpenDialog() {
    if (!OpenForm)
        return;
    // Centres the dialog on the main window's frame without showing it; e.g. a 300-high window at
    // top 100 and a 200-high dialog put its top at 100 + 150 − 100 = 150.
    QRect Main = frameGeometry();
    QRect Dialog = OpenForm->frameGeometry();
    int Top = Main.top() + Main.height() / 2 - Dialog.height() / 2;
    int Left = Main.left() + Main.width() / 2 - Dialog.width() / 2;
    OpenForm->move(Left, Top);
}

void TForm1::ShowAbout() {
    // Without an AboutBox nothing is shown; otherwise it is centred and run modally by exec.
    if (!AboutBox)
        return;
    QRect Main = frameGeometry();
    QRect Box = AboutBox->frameGeometry();
    int Top = Main.top() + (Main.height() - Box.height()) / 2;
    int Left = Main.left() + (Main.width() - Box.width()) / 2;
    AboutBox->move(Left, Top);
    AboutBox->exec();
}

void TForm1::ShowCheckPorts() {
    // Checked afresh each time it is opened; a probe under way is left to finish.
    if (!FCheckPorts)
        FCheckPorts =
            new TCheckPortsDialog(this, SettingsFile(), [this] { return DownloadDevice(); });
    else
        FCheckPorts->Check();
    FCheckPorts->show();
    FCheckPorts->raise();
    FCheckPorts->activateWindow();
}

void TForm1::ShowHistory() {
    if (!FHistory)
        FHistory = new THistoryDialog(this);
    // The database the next download would go to; read afresh each time it is opened.
    try {
        // A database value that cannot become a target raises TDatabaseTargetError; its text then
        // stands in for the table.
        FHistory->Load(Records().Database(), HostName());
    } catch (const TDatabaseTargetError& E) {
        FHistory->ShowMessage(E.what());
    }
    FHistory->show();
    FHistory->raise();
    FHistory->activateWindow();
}

// ----- window events --------------------------------------------------------------------------

void TForm1::closeEvent(QCloseEvent* Event) {
    bool CanClose = true;
    // CanClose starts true, and the close is refused only if FormCloseQuery clears it.
    Guarded([&] { FormCloseQuery(this, CanClose); });
    if (CanClose)
        Event->accept();
    else
        Event->ignore();
}

void TForm1::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // Centres on the screen only on the first show; later shows keep the window where it was
    // moved.
    if (FCentred)
        return;
    FCentred = true;
    if (QScreen* Screen = screen()) {
        QRect Area = Screen->geometry();
        QRect Frame = frameGeometry();
        move(Area.x() + (Area.width() - Frame.width()) / 2,
             Area.y() + (Area.height() - Frame.height()) / 2);
    }
}

// ----- handlers: each the behaviour's of the same name ----------------------------------------

void TForm1::FormCreate(TObject*) {
    FWindow->FormCreate();
}

void TForm1::FormDestroy(TObject*) {
    FWindow->FormDestroy();
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
    FWindow->FormCloseQuery(CanClose);
}

void TForm1::FileOpenExecute(TObject*) {
    FWindow->FileOpenExecute();
}

void TForm1::FlashStartExecute(TObject*) {
    FWindow->FlashStartExecute();
}

void TForm1::FlashStopExecute(TObject*) {
    FWindow->FlashStopExecute();
}

void TForm1::FlashOptionsProgramExecute(TObject*) {
    FWindow->FlashOptionsProgramExecute();
}

void TForm1::FlashOptionsVerifyExecute(TObject*) {
    FWindow->FlashOptionsVerifyExecute();
}

void TForm1::CommsSelectClick(TObject* Sender) {
    // The clicked action is turned back into its menu item, so the behaviour learns which COM item
    // was chosen.
    FWindow->CommsSelectClick(ActionItem(Sender));
}

void TForm1::CommSpeedSelectClick(TObject* Sender) {
    // The same mapping of the clicked action to its speed item.
    FWindow->CommSpeedSelectClick(ActionItem(Sender));
}

void TForm1::HelpAboutExecute(TObject*) {
    FWindow->HelpAboutExecute();
}

void TForm1::HelpCheckPortsExecute(TObject*) {
    FWindow->HelpCheckPortsExecute();
}

void TForm1::ViewHistoryExecute(TObject*) {
    FWindow->ViewHistoryExecute();
}

void TForm1::FileOpenJobExecute(TObject*) {
    FWindow->FileOpenJobExecute();
}

void TForm1::FileCloseJobExecute(TObject*) {
    FWindow->FileCloseJobExecute();
}

void TForm1::NullActionExecute(TObject*) {
    FWindow->NullActionExecute();
}

void TForm1::FlashInProgressUpdate(TObject* Sender) {
    // The update handlers map their Sender to a menu item the same way before the behaviour
    // decides its state.
    FWindow->FlashInProgressUpdate(ActionItem(Sender));
}

void TForm1::FlashStartUpdate(TObject* Sender) {
    FWindow->FlashStartUpdate(ActionItem(Sender));
}

void TForm1::FlashStopUpdate(TObject* Sender) {
    FWindow->FlashStopUpdate(ActionItem(Sender));
}

void TForm1::FlashOptionsProgramUpdate(TObject* Sender) {
    FWindow->FlashOptionsProgramUpdate(ActionItem(Sender));
}

void TForm1::FlashOptionsVerifyUpdate(TObject* Sender) {
    FWindow->FlashOptionsVerifyUpdate(ActionItem(Sender));
}

void TForm1::M16CFlash1FlashProgressEvent(TComponent* Sender, TFlashProgress Progress) {
    FWindow->M16CFlash1FlashProgressEvent(Sender, Progress);
}

void TForm1::SelectSoftwareIDs() {
    FWindow->SelectSoftwareIDs();
}

std::string TForm1::DownloadDevice() const {
    return FWindow->DownloadDevice();
}

void TForm1::OpenJob(const std::string& FileName) {
    FWindow->OpenJob(FileName);
}

void TForm1::CloseJob() {
    FWindow->CloseJob();
}
