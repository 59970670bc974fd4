#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The operating system's side of the command line that is not a serial port, a stop or an
// output file: the standard streams, the console, the serial devices present. One file a system
// (CliSystemPosix.cpp, CliSystemWin32.cpp).

// Sets the standard streams up for the program: a reader that goes away must not end a download
// half way (writes just fail then); bytes go out as they are, line ends included; the console
// shows the progress bars' control sequences.
void PrepareStandardStreams();

// Whether standard error is a terminal, where a progress bar can be drawn.
bool StderrIsTerminal();

// Columns of the console that standard error shows in; 80 when it cannot tell.
std::size_t TerminalWidth();

// The serial devices present on this computer, each as the name that --port takes (with where a
// stable alias leads, as "alias -> device").
std::vector<std::string> SerialDevicesPresent();
