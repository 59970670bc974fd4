#pragma once

#include "serial/MessageClient.h"

#include <QObject>

#include <map>

class QTimer;

// The message window of the serial layer on Qt's event loop: posted messages arrive as queued
// calls on the GUI thread, timers are QTimers.
class TQtMessageClient : public TMessageClient {
public:
    TQtMessageClient();
    ~TQtMessageClient() override;

    void PostMessage(unsigned Message) override;
    unsigned SetTimer(unsigned PeriodMs) override;
    void KillTimer(unsigned Id) override;

private:
    QObject FReceiver; // posted calls die with it
    std::map<unsigned, QTimer*> FTimers;
    unsigned FNextTimerId = 1;
};
