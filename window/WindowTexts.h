#pragma once

#include <string>

// The texts the main window and the file dialog show, whichever toolkit draws them.

// The application title: the general error box's caption and the main window's.
extern const char* const ApplicationTitle;

// The general error box's text: a full stop is added when the last character comes after "."
// in character order (a letter or a digit); ".", "!" or a blank at the end stay as they are.
std::string ErrorBoxText(const std::string& Message);

// Flash > Stop, and closing the window during a download.
extern const char* const AbortQuestion;
// The box that refuses a job file.
extern const char* const JobErrorCaption;

// The file dialog's caption, and the titles of its two file choosers.
extern const char* const OpenDialogCaption;
extern const char* const BrowseProgramTitle;
extern const char* const AddLanguagesTitle;

// The progress log's stage lines and their endings.
extern const char* const InitialisingLine;
extern const char* const SynchronisedEnding;
extern const char* const VersionLine;
extern const char* const VerifyingIDLine;
extern const char* const IDMatchedEnding;
extern const char* const ErasingLine;
extern const char* const ErasedEnding;
extern const char* const ProgrammingLine;
extern const char* const ProgrammedEnding;
extern const char* const VerifyingLine;
extern const char* const VerifiedEnding;

// A Port menu item's caption: "COM&n", and the device beside it when the settings map it
// elsewhere than the system's default.
std::string PortCaption(int Tag, const std::string& Device, const std::string& DefaultDevice);

// Eight-bit text as UTF-8, one character a byte (the boot loader's version bytes are never
// decoded as UTF-8).
std::string Latin1ToUtf8(const std::string& Text);
