#pragma once

#include <cstddef>

// The command line's standard streams and the console they show in. One file a system
// (StandardStreamsPosix.cpp, StandardStreamsWin32.cpp).

// Sets the standard streams up for the program: a reader that goes away must not end a download
// half way (writes just fail then); bytes go out as they are, line ends included; the console
// shows the progress bars' control sequences.
void PrepareStandardStreams();

// Whether standard error is a console, where progress bars are redrawn in place.
bool StderrIsTerminal();

// Columns of the console that standard error shows in; 80 when it cannot tell.
std::size_t TerminalWidth();
