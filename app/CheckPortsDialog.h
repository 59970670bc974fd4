#pragma once

#include "doctor/Doctor.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

// Help > Check Ports...: the doctor's findings for every port the settings' [Ports] section maps
// and every serial device found, with the udev rules for the USB adapters among them. The
// checks open no port; a port is opened only when its Probe button is pressed, and never the
// port that the window's download runs on.
class TCheckPortsDialog : public QDialog {
public:
    // The device the window's download runs on now; empty when none runs.
    using TBusyDevice = std::function<std::string()>;

    // SettingsFile: the window's settings file. System: where the facts come from (the machine
    // itself when null).
    TCheckPortsDialog(QWidget* Parent, std::string SettingsFile, TBusyDevice BusyDevice,
                      std::unique_ptr<TDoctorSystem> System = nullptr);
    ~TCheckPortsDialog() override; // ends a probe under way first

    // Checks everything again and shows it; nothing while a probe runs.
    void Check();

    // The port rows, in order: the mapped ports, then the devices found.
    std::size_t PortCount() const { return FRows.size(); }
    const TDoctorPort& Port(std::size_t Index) const { return FRows.at(Index).Port; }
    QPushButton* ProbeButton(std::size_t Index) const { return FRows.at(Index).Probe; }
    // Why the port's Probe button is greyed (or that the probe runs); empty when it is not.
    std::string ProbeReason(std::size_t Index) const;
    // The row of a port by its name as shown in the settings or found ("COM3", "/dev/ttyUSB0").
    std::size_t PortIndex(const std::string& Name) const;

    // The findings as the dialog shows them, one a line: "FAIL: text: advice". The settings'
    // and the system's, and a port's (its probe's included).
    std::vector<std::string> ShownGeneralFindings() const;
    std::vector<std::string> ShownPortFindings(std::size_t Index) const;
    // The udev rule lines shown.
    std::vector<std::string> UdevLines() const { return FUdevLines; }

    // Probes the port as its button does; false when refused (a download runs on it, it is not
    // there, or a probe runs already).
    bool Probe(std::size_t Index);
    bool Probing() const { return FProbing >= 0; }

    QPushButton* CopyButton = nullptr;
    QPlainTextEdit* UdevRules = nullptr;

private:
    struct TRow {
        TDoctorPort Port;
        bool Present = false;
        QGroupBox* Box = nullptr;
        QGridLayout* Findings = nullptr;
        QPushButton* Probe = nullptr;
        QLabel* Reason = nullptr;
    };

    void AddFindings(QGridLayout* Grid, const std::vector<TFinding>& Findings);
    static std::vector<std::string> ShownFindings(const QGridLayout* Grid);
    // Probe buttons enabled as the ports, the window's download and a probe under way allow.
    void UpdateProbeButtons();
    std::string Refusal(const TRow& Row) const;
    void ProbeFinished(std::size_t Index, const std::vector<TFinding>& Findings);
    void CopyRules();

    std::string FSettingsFile;
    TBusyDevice FBusyDevice;
    TDoctor FDoctor;
    QScrollArea* FScroll = nullptr;
    QGridLayout* FGeneral = nullptr;
    QLabel* FRulesPlace = nullptr;
    std::vector<TRow> FRows;
    std::vector<std::string> FUdevLines;
    QTimer* FWatch = nullptr;
    int FProbing = -1; // the row whose probe runs
    std::thread FProbeThread;
    std::atomic<bool> FClosing{false};
};
