#pragma once

#include <memory>
#include <string>

// The keys typed on the console while a command watches something: each key as it is typed,
// without Enter and without echo; the stop keys still stop. Standard input is put back as it
// was when this object goes. Where standard input is no console (a pipe, a file, a terminal
// this program runs in the background of) nothing is read. One file a system
// (ConsoleKeysPosix.cpp, ConsoleKeysWin32.cpp).
class TConsoleKeys {
public:
    TConsoleKeys();
    ~TConsoleKeys();
    TConsoleKeys(const TConsoleKeys&) = delete;
    TConsoleKeys& operator=(const TConsoleKeys&) = delete;

    // Keys are read: standard input is a console.
    bool Active() const;
    // The keys typed since the last call, without waiting; empty when none (or not Active).
    std::string Take();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
