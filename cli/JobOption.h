#pragma once

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/console/Console.h"

#include "job/Job.h"
#include "line/DownloadPreparation.h"

#include <functional>
#include <string>
#include <vector>

// --job, as the commands that run a job take it: the job opened, its inputs checked against
// their hashes, and the arguments it stands for.

// The job of --job. Raises TUsageError when Line holds anything beside --job but the options
// named in Overrides, or a file argument, and when the job is malformed.
TJobFile OpenJob(const TCommandLine& Line, const std::vector<std::string>& Overrides);

// Whether each input of the job is there and holds what the job pins. Each one that is not is
// written to Output as an error naming the job, the file and both hashes.
bool CheckJobInputs(const TJobFile& Job, TSessionOutput& Output);

// The arguments of Command (its name first) that the job stands for: the job's own values,
// its paths resolved, then the options of Line named in Overrides in place of the job's.
TArguments JobArguments(const TJobFile& Job, const std::string& Command, const TCommandLine& Line,
                        const std::vector<std::string>& Overrides);

// Runs a command given --job in Line: the job opened (only the options named in Overrides may
// stand beside it), its inputs checked before any port is touched (ExitFailed when one has
// changed), then Run on the command line the job stands for, whose options AddOptions adds.
// A usage error names the job.
int RunWithJob(const TCommandLine& Line, const std::vector<std::string>& Overrides,
               const std::function<void(TCommandLine&)>& AddOptions,
               const std::function<int(const TCommandLine&, const TJobFile&)>& Run);
