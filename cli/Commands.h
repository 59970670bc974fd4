#pragma once

#include "cli/Help.h"

#include <string>
#include <vector>

// The commands of px80flash-cli. Each takes its own arguments (the command name first, as a
// program name) and returns the exit code; a TUsageError thrown by one of them ends the run
// with exit code 2.
using TArguments = std::vector<std::string>;
int RunInfo(const TArguments& Arguments);
int RunBuild(const TArguments& Arguments);
int RunPorts(const TArguments& Arguments);
int RunFlash(const TArguments& Arguments);
int RunRead(const TArguments& Arguments);
int RunVerify(const TArguments& Arguments);
int RunBackups(const TArguments& Arguments);
int RunDoctor(const TArguments& Arguments);
int RunStation(const TArguments& Arguments);
int RunJob(const TArguments& Arguments);
int RunReport(const TArguments& Arguments);
int RunRecords(const TArguments& Arguments);

// The program as it was started (argv[0]), for command lines it prints for the operator to
// run: absolute when it was given with a folder, else as it was (found on the PATH).
const std::string& ProgramPath();
void SetProgramPath(const std::string& Argv0);

// The whole program: arguments as main gets them, the exit code as main returns it.
int CliMain(int argc, char** argv);

// Each command defines its help in its own file (Help.h).
// Usage lines of a command ("Usage: px80flash-cli info ..."), for its help and its errors.
std::string CommandUsage(const std::string& Command);
// Full help text of a command, or of the program when Command is empty.
std::string CommandHelp(const std::string& Command);
