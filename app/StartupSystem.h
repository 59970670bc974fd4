#pragma once

// What start-up needs to know of its surroundings before the window system is opened: one
// implementation a system.

// A window system to show a box on: on Linux a DISPLAY or WAYLAND_DISPLAY, or a platform that
// QT_QPA_PLATFORM names (not the offscreen and minimal ones, where nobody sees a box).
bool StartupDisplayPresent();

// Standard error is a terminal: someone reads what goes there.
bool StartupStderrIsTerminal();
