/*
 * Builds a dialog that lists the doctor's findings in a scroll area: one group for the settings
 * and the system, and one group per port. Below them are the udev rule lines and a Copy button.
 * Check rebuilds all content from MappedPorts, FDoctor.SerialDevices and the doctor's checks. A
 * 200 ms timer keeps each row's Probe button and reason label in step with the busy device. Probe
 * runs ProbePort on FProbeThread and sends its findings to the GUI thread through a queued call to
 * ProbeFinished. FProbing marks the one row under probe, and FClosing lets the destructor cut a
 * probe short before joining.
 */
#include "app/CheckPortsDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace {

QString QStr(const std::string& Text) {
    return QString::fromStdString(Text);
}

// The default branch covers every level other than Warn and Fail.
const char* LevelColour(TFindingLevel Level) {
    switch (Level) {
    case TFindingLevel::Warn:
        return "#a05a00";
    case TFindingLevel::Fail:
        return "#b00000";
    default:
        return "#1a7a1a";
    }
}

// A link and the device it leads to are one port.
bool SameDevice(const std::string& A, const std::string& B) {
    // A path that does not exist sets Error and counts as a different device; the error_code
    // overload reports failures instead of throwing.
    if (A == B)
        return true;
    std::error_code Error;
    return std::filesystem::equivalent(A, B, Error) && !Error;
}

// These texts go beside a Probe button, and ProbeReason returns them exactly as shown.
constexpr const char* BusyReason = "The download runs on this port";
constexpr const char* AbsentReason = "No device to probe";
constexpr const char* ProbingReason = "Probing...";

} // namespace

TCheckPortsDialog::TCheckPortsDialog(QWidget* Parent, std::string SettingsFile,
                                     TBusyDevice BusyDevice, std::unique_ptr<TDoctorSystem> System)
    : QDialog(Parent), FSettingsFile(std::move(SettingsFile)), FBusyDevice(std::move(BusyDevice)),
      FDoctor(std::move(System)) {
    setObjectName("CheckPorts");
    setWindowTitle("Check Ports");
    setSizeGripEnabled(true);

    auto* Layout = new QVBoxLayout(this);
    FScroll = new QScrollArea(this);
    FScroll->setObjectName("Findings");
    FScroll->setWidgetResizable(true);
    FScroll->setFrameShape(QFrame::NoFrame);
    Layout->addWidget(FScroll, 1);

    auto* Rules = new QGroupBox("udev rules", this);
    Rules->setObjectName("UdevGroup");
    auto* RulesLayout = new QVBoxLayout(Rules);
    FRulesPlace = new QLabel(Rules);
    FRulesPlace->setWordWrap(true);
    RulesLayout->addWidget(FRulesPlace);
    UdevRules = new QPlainTextEdit(Rules);
    UdevRules->setObjectName("UdevRules");
    UdevRules->setReadOnly(true);
    UdevRules->setLineWrapMode(QPlainTextEdit::NoWrap);
    UdevRules->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Four text lines tall, plus 12 pixels for the frame and margins.
    UdevRules->setFixedHeight(UdevRules->fontMetrics().lineSpacing() * 4 + 12);
    RulesLayout->addWidget(UdevRules);
    auto* CopyRow = new QHBoxLayout;
    CopyButton = new QPushButton("Copy", Rules);
    CopyButton->setObjectName("Copy");
    CopyRow->addWidget(CopyButton);
    CopyRow->addStretch(1);
    RulesLayout->addLayout(CopyRow);
    Layout->addWidget(Rules);
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyRules(); });

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Layout->addWidget(Buttons);

    // A download may start or end while the dialog is open.
    FWatch = new QTimer(this);
    FWatch->setInterval(200);
    connect(FWatch, &QTimer::timeout, this, [this] { UpdateProbeButtons(); });
    FWatch->start();

    resize(760, 560);
    // The checks run at construction, so the dialog opens with findings already in place.
    Check();
}

TCheckPortsDialog::~TCheckPortsDialog() {
    FClosing = true;
    if (FProbeThread.joinable())
        FProbeThread.join();
}

void TCheckPortsDialog::Check() {
    // A rebuild now would replace the rows, and the running probe's result is added to its row by
    // index.
    if (Probing())
        return;
    FRows.clear();
    auto* Content = new QWidget;
    auto* Layout = new QVBoxLayout(Content);

    auto* General = new QGroupBox("Settings and system", Content);
    General->setObjectName("General");
    FGeneral = new QGridLayout(General);
    Layout->addWidget(General);

    // The mapped ports first, then each device found that no mapping leads to already.
    std::vector<TDoctorPort> Ports = MappedPorts(FSettingsFile);
    // Found devices are compared only against the mapped ports, not against each other. Example:
    // mapping COM3 and finding COM3 and COM4 gives the rows COM3 and COM4, in that order. A link
    // mapped in the settings also matches the device it points to.
    const std::size_t Mapped = Ports.size();
    const std::vector<TDoctorPort> Found = FDoctor.SerialDevices();
    for (const TDoctorPort& Device : Found) {
        bool Known = false;
        for (std::size_t I = 0; I < Mapped; ++I)
            Known = Known || SameDevice(Ports[I].Device, Device.Device);
        if (!Known)
            Ports.push_back(Device);
    }
    AddFindings(FGeneral, FDoctor.CheckSettings(FSettingsFile));
    // The no-device finding goes to the general group whenever the scan finds nothing, even if
    // ports are mapped.
    if (Found.empty())
        AddFindings(FGeneral, {FDoctor.NoSerialDevice("map its port in the settings' [Ports]")});

    std::vector<TDoctorPortFacts> Adapters;
    for (const TDoctorPort& Port : Ports) {
        const TPortFindings Checked = FDoctor.CheckPort(Port);
        // Only ports that report an adapter add to Adapters, and only those adapters get udev
        // rules.
        if (Checked.Adapter)
            Adapters.push_back(*Checked.Adapter);
        TRow Row;
        Row.Port = Port;
        Row.Present = Checked.Present;
        Row.Box = new QGroupBox(QStr(Port.Shown()), Content);
        // Object names count from 1 in row order: "Port1", "Port2"…
        Row.Box->setObjectName(QStr("Port" + std::to_string(FRows.size() + 1)));
        auto* Box = new QVBoxLayout(Row.Box);
        Row.Findings = new QGridLayout;
        Box->addLayout(Row.Findings);
        AddFindings(Row.Findings, Checked.Findings);
        auto* ProbeRow = new QHBoxLayout;
        Row.Probe = new QPushButton("Probe", Row.Box);
        Row.Probe->setObjectName("Probe");
        Row.Probe->setToolTip("Open the port: every speed, then the boot loader at 9600 bit/s");
        Row.Reason = new QLabel(Row.Box);
        Row.Reason->setObjectName("ProbeReason");
        ProbeRow->addWidget(Row.Probe);
        ProbeRow->addWidget(Row.Reason, 1);
        Box->addLayout(ProbeRow);
        // The captured Index is the row's position in FRows. It stays valid until the next Check
        // clears the rows and builds new buttons with new connections.
        const std::size_t Index = FRows.size();
        connect(Row.Probe, &QPushButton::clicked, this, [this, Index] { Probe(Index); });
        Layout->addWidget(Row.Box);
        FRows.push_back(Row);
    }
    // The general group ends up in this order: settings findings, the no-device finding, then the
    // system findings.
    AddFindings(FGeneral, FDoctor.CheckSystem());
    Layout->addStretch(1);
    FScroll->setWidget(Content); // deletes the previous content

    FUdevLines = UdevRuleLines(Adapters);
    std::string Rules;
    for (const std::string& Line : FUdevLines)
        Rules += Line + "\n";
    UdevRules->setPlainText(QStr(Rules));
    FRulesPlace->setText(FUdevLines.empty() ? QString("No USB serial adapter found.")
                                            : QStr("For the USB adapters found, " +
                                                   std::string(UdevRulesPlace) + ":"));
    // With no rules there is nothing to copy, so Copy is greyed.
    CopyButton->setEnabled(!FUdevLines.empty());
    // Sets the buttons at once instead of waiting up to 200 ms for the timer.
    UpdateProbeButtons();
}

// Each finding starts at the grid's current rowCount, with the level in column 0 and the text in
// column 1. Advice goes on the next row in column 1 only, with column 0 left empty, which
// ShownFindings uses to join it to the line above. Labels are made without a parent; addWidget
// reparents them.
void TCheckPortsDialog::AddFindings(QGridLayout* Grid, const std::vector<TFinding>& Findings) {
    for (const TFinding& Finding : Findings) {
        int Row = Grid->rowCount();
        auto* Level = new QLabel(FindingLevelText(Finding.Level));
        Level->setObjectName("Level");
        Level->setStyleSheet(
            QString("font-weight: bold; color: %1").arg(LevelColour(Finding.Level)));
        Level->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* Text = new QLabel(QStr(Finding.Text));
        Text->setObjectName("Text");
        Text->setWordWrap(true);
        Text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Grid->addWidget(Level, Row, 0);
        Grid->addWidget(Text, Row, 1);
        if (!Finding.Advice.empty()) {
            auto* Advice = new QLabel(QStr(Finding.Advice));
            Advice->setObjectName("Advice");
            Advice->setWordWrap(true);
            Advice->setTextInteractionFlags(Qt::TextSelectableByMouse);
            Advice->setStyleSheet("color: #505050");
            Grid->addWidget(Advice, Row + 1, 1);
        }
    }
    Grid->setColumnStretch(1, 1);
    Grid->setColumnMinimumWidth(0, 40);
}

// Reads the grid back. A row with both columns starts a line "LEVEL: text", and a row with column
// 1 alone is advice appended to the last line. Example: the rows (FAIL, "x") and (empty, "y") give
// "FAIL: x: y". Empty rows are skipped.
std::vector<std::string> TCheckPortsDialog::ShownFindings(const QGridLayout* Grid) {
    std::vector<std::string> Lines;
    for (int Row = 0; Row < Grid->rowCount(); ++Row) {
        const QLayoutItem* Level = Grid->itemAtPosition(Row, 0);
        const QLayoutItem* Text = Grid->itemAtPosition(Row, 1);
        if (Level && Text) {
            Lines.push_back(qobject_cast<QLabel*>(Level->widget())->text().toStdString() + ": " +
                            qobject_cast<QLabel*>(Text->widget())->text().toStdString());
        } else if (Text && !Lines.empty()) {
            Lines.back() += ": " + qobject_cast<QLabel*>(Text->widget())->text().toStdString();
        }
    }
    return Lines;
}

std::vector<std::string> TCheckPortsDialog::ShownGeneralFindings() const {
    return ShownFindings(FGeneral);
}

std::vector<std::string> TCheckPortsDialog::ShownPortFindings(std::size_t Index) const {
    return ShownFindings(FRows.at(Index).Findings);
}

// Returns FRows.size() when no row has that name, an index that the at()-based accessors reject.
std::size_t TCheckPortsDialog::PortIndex(const std::string& Name) const {
    for (std::size_t I = 0; I < FRows.size(); ++I)
        if (FRows[I].Port.Name == Name)
            return I;
    return FRows.size();
}

std::string TCheckPortsDialog::ProbeReason(std::size_t Index) const {
    return FRows.at(Index).Reason->text().toStdString();
}

// Absence is checked first, so an absent port shows AbsentReason even when it matches the busy
// device. A TBusyDevice left empty counts as no download.
std::string TCheckPortsDialog::Refusal(const TRow& Row) const {
    if (!Row.Present)
        return AbsentReason;
    const std::string Busy = FBusyDevice ? FBusyDevice() : std::string();
    if (!Busy.empty() && SameDevice(Busy, Row.Port.Device))
        return BusyReason;
    return {};
}

void TCheckPortsDialog::UpdateProbeButtons() {
    for (std::size_t I = 0; I < FRows.size(); ++I) {
        const TRow& Row = FRows[I];
        // The row under probe shows ProbingReason instead of its refusal.
        const std::string Reason =
            static_cast<int>(I) == FProbing ? std::string(ProbingReason) : Refusal(Row);
        // While any probe runs, every button is greyed, including those of rows with no refusal.
        Row.Probe->setEnabled(Reason.empty() && !Probing());
        // This runs every 200 ms, so the label is set only when its text changes.
        if (Row.Reason->text() != QStr(Reason))
            Row.Reason->setText(QStr(Reason));
    }
}

bool TCheckPortsDialog::Probe(std::size_t Index) {
    // The refusal is checked again here, because Probe can be called directly and the busy device
    // may have changed since the timer last ran.
    if (Index >= FRows.size() || Probing() || !Refusal(FRows[Index]).empty()) {
        UpdateProbeButtons();
        return false;
    }
    // Assigning to a std::thread that is still joinable calls std::terminate, so any earlier
    // thread is joined first.
    if (FProbeThread.joinable())
        FProbeThread.join();
    FProbing = static_cast<int>(Index);
    UpdateProbeButtons();
    // The thread works on a copy of the port and never reads FRows.
    const TDoctorPort Port = FRows[Index].Port;
    FProbeThread = std::thread([this, Port, Index] {
        // Without a boot loader the synchronisation waits for its time-outs: not on the GUI
        // thread.
        const TProbeFindings Probed = ProbePort(Port, [this] { return FClosing.load(); });
        // When closing, nothing is posted: the destructor is waiting in join and the dialog is
        // about to go.
        if (FClosing)
            return;
        // The queued call runs ProbeFinished on the GUI thread, with the findings moved into the
        // lambda.
        QMetaObject::invokeMethod(
            this, [this, Index, Findings = Probed.Findings] { ProbeFinished(Index, Findings); },
            Qt::QueuedConnection);
    });
    return true;
}

void TCheckPortsDialog::ProbeFinished(std::size_t Index, const std::vector<TFinding>& Findings) {
    // The probe thread has posted this call and is at or past its end, so the join returns
    // promptly.
    if (FProbeThread.joinable())
        FProbeThread.join();
    FProbing = -1;
    if (Index < FRows.size())
        AddFindings(FRows[Index].Findings, Findings);
    UpdateProbeButtons();
}

// The same text the box shows: each line ends in a newline, the last one included.
void TCheckPortsDialog::CopyRules() {
    std::string Text;
    for (const std::string& Line : FUdevLines)
        Text += Line + "\n";
    QApplication::clipboard()->setText(QStr(Text));
}
