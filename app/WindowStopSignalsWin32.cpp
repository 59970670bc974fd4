#include "app/WindowStopSignals.h"

// A window program on Windows has no console, so no Ctrl-C, Ctrl-Break or console close reaches
// it; its stops are the window's own (Stop, closing it).

struct TWindowStopSignals::TState {};

TWindowStopSignals::TWindowStopSignals(std::function<void()>) {}

TWindowStopSignals::~TWindowStopSignals() = default;
