/*
 * Carries the serial layer's messages on Qt's event loop: posted messages and timer expiries both
 * reach Dispatch later, through the receiver object, and each timer is kept under a numeric Id.
 */
#include "app/QtMessageClient.h"

#include <QMetaObject>
#include <QTimer>

TQtMessageClient::TQtMessageClient() = default;

TQtMessageClient::~TQtMessageClient() {
    for (auto& [Id, Timer] : FTimers)
        delete Timer;
}

void TQtMessageClient::PostMessage(unsigned Message) {
    // Queued even on the receiver's own thread, so Dispatch never runs inside PostMessage itself.
    QMetaObject::invokeMethod(
        &FReceiver, [this, Message] { Dispatch(Message); }, Qt::QueuedConnection);
}

unsigned TQtMessageClient::SetTimer(unsigned PeriodMs) {
    // Ids start at 1 and this counter never hands one out twice.
    unsigned Id = FNextTimerId++;
    auto* Timer = new QTimer(&FReceiver);
    Timer->setInterval(static_cast<int>(PeriodMs));
    QObject::connect(Timer, &QTimer::timeout, &FReceiver, [this] { Dispatch(WM_TIMER); });
    Timer->start();
    FTimers[Id] = Timer;
    return Id;
}

void TQtMessageClient::KillTimer(unsigned Id) {
    auto It = FTimers.find(Id);
    if (It == FTimers.end())
        return;
    // May be called from the timer's own expiry: stop it now, free it once the call is over.
    It->second->stop();
    It->second->deleteLater();
    FTimers.erase(It);
}
