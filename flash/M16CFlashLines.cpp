#include "flash/M16CFlashThread.h"

// A fixture's line sequences around a session.

TLineSequence TM16CFlashThread::BeforeLines() const {
    std::lock_guard Lock(FLock);
    return FBeforeLines;
}

void TM16CFlashThread::SetBeforeLines(const TLineSequence& Value) {
    std::lock_guard Lock(FLock);
    FBeforeLines = Value;
}

TLineSequence TM16CFlashThread::AfterLines() const {
    std::lock_guard Lock(FLock);
    return FAfterLines;
}

void TM16CFlashThread::SetAfterLines(const TLineSequence& Value) {
    std::lock_guard Lock(FLock);
    FAfterLines = Value;
}

std::string TM16CFlashThread::LinesFailure() const {
    std::lock_guard Lock(FLock);
    return FLinesFailure;
}

void TM16CFlashThread::RunBeforeLines() {
    const TLineSequence Sequence = BeforeLines();
    if (Sequence.Empty())
        return;
    try {
        // A stop cuts the pauses short, the lines are still set as the sequence leaves them,
        // and the session then ends as any stopped one does.
        Sequence.Run(*FComms, [this] { return FAbortRequested.load(); });
    } catch (const std::exception& E) {
        {
            std::lock_guard Lock(FLock);
            FLinesFailure = E.what();
        }
        Fail(fePortOpen);
    }
    if (FAbortRequested.load())
        Abort();
}

void TM16CFlashThread::RunAfterLines() noexcept {
    if (!FComms->IsOpen())
        return;
    try {
        const TLineSequence Sequence = AfterLines();
        // Lines that could not be set before the session will not be set now.
        if (Sequence.Empty() || !LinesFailure().empty())
            return;
        // Whatever ended the session, the fixture's lines end as the sequence leaves them; a
        // stop only cuts its pauses short, as a stop must not wait on a fixture for a minute.
        Sequence.Run(*FComms, [this] { return FAbortRequested.load(); });
    } catch (const std::exception& E) {
        std::lock_guard Lock(FLock);
        FLinesFailure = E.what();
    } catch (...) {
        PrintSwallowed("the lines after the session", "unknown exception");
    }
}
