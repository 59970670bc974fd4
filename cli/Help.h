#pragma once

#include <string>

// A command's help, defined in the command's own file beside the options it declares, so that
// an option and its help line are added together. CommandUsage and CommandHelp (Commands.h)
// find it by the command's name; a subcommand ("job create") shares its command's help unless
// it has one of its own ("job show").
struct TCommandHelp {
    const char* Name;
    // The usage lines, shown above the help and after a usage error.
    const char* Usage;
    // The text after the usage lines and a blank line.
    std::string (*Text)();
    // False: the common exit codes follow the text.
    bool OwnExitCodes = false;
};

extern const TCommandHelp InfoHelp;
extern const TCommandHelp BuildHelp;
extern const TCommandHelp PortsHelp;
extern const TCommandHelp FlashHelp;
extern const TCommandHelp StationHelp;
extern const TCommandHelp VerifyHelp;
extern const TCommandHelp ReadHelp;
extern const TCommandHelp BackupsHelp;
extern const TCommandHelp DoctorHelp;
extern const TCommandHelp JobHelp;
extern const TCommandHelp JobShowHelp;
extern const TCommandHelp ReportHelp;
extern const TCommandHelp RecordsHelp;
extern const TCommandHelp RecordsInitHelp;
extern const TCommandHelp RecordsImportHelp;
extern const TCommandHelp RecordsExportHelp;
extern const TCommandHelp RecordsSyncHelp;
extern const TCommandHelp RecordsPoolHelp;

// Pieces that several commands' help texts share.
namespace HelpText {

extern const char* const HelpOption;
extern const char* const FastOption;
// --no-program, taken only to say why it is refused.
extern const char* const NoProgramOption;
// Several --port at once, for flash and verify; Example is a log line of the command ("Erasing
// flash program area...Erase complete").
std::string Gang(const std::string& Example);
// --job JOB; the options allowed beside it follow.
extern const char* const Job;
// How an output file is written.
extern const char* const Outputs;
// --port, --baud and the line sequences, with where the settings file is. PortNote: lines of
// the options' indent that follow --port's own.
std::string PortOptions(const std::string& PortNote = {});
// Words appended to Line, wrapped onto lines of the options' indent; Line ends with the last.
std::string Wrapped(std::string Line, const std::string& Words);

} // namespace HelpText
