/*
 * Implements the records command. RunRecords sends init, import, export, sync and pool to their
 * own functions, and each of those declares the database option, parses its arguments, picks the
 * target with ChosenDatabase and opens it through PreparedDatabase. Import and export move records
 * between JSON-lines files or standard output and the database. Sync sends the spool to the
 * database and then settles the unit-data reservations left in the reservation log, and pool
 * reports on a unit-data pool or releases one of its values by hand. Database failures are written
 * to standard error and end with ExitFailed, while argument problems are thrown as TUsageError.
 */
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/RecordsOptions.h"
#include "store/RecordImport.h"
#include "store/RecordRow.h"
#include "store/RecordSpool.h"
#include "store/ReservationLog.h"
#include "store/UnitPool.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const char* const DatabaseLine =
    "  --database URL    the records database: sqlite:PATH or a PostgreSQL URI\n"
    "                    postgresql://user@host:port/dbname (default: [Records]\n"
    "                    Database= of the settings file, else records.db in the state\n"
    "                    folder)\n";

const char* const ImportText =
    "'records import' loads JSON-lines record files (--record) into the database. A line\n"
    "already there is left out: the same record_id, or for a line without one the same\n"
    "start time, host, port and unit. A line that is no record is named on standard\n"
    "error as FILE:LINE: reason, and the rest is still loaded. A summary ends it. Exit\n"
    "code 0 when every line was loaded or already there, 1 when a line was malformed, a\n"
    "file could not be read or the database failed, 2 bad arguments.\n";

const char* const ExportText =
    "'records export' writes the records as JSON lines on standard output, oldest first,\n"
    "in the --record file's form (--json asks for the same). Exit code 0, 1 when the\n"
    "database could not be read, 2 bad arguments.\n";

const char* const InitText =
    "'records init' makes the database's tables, or brings them to this program's version,\n"
    "for a plant whose stations' database user may not create tables: run it once as the\n"
    "database's owner. Exit code 0, 1 when the database refused or did not answer, 2 bad\n"
    "arguments.\n";

const char* const SyncText =
    "'records sync' sends the records that wait in the spool (kept while the database could\n"
    "not be reached) to the database now, and says how many were sent and how many still\n"
    "wait. Then it settles the unit data that a station of this PC reserved and left behind\n"
    "when it stopped (a crash, a power cut): used when the panel passed, void when the\n"
    "value's page was programmed, released otherwise; a download still under way is left\n"
    "to its station. Exit code 0 when none wait, 1 when some still do or the unit data\n"
    "could not be settled, 2 bad arguments.\n";

const char* const PoolText =
    "'records pool NAME' shows a pool of unit data (UnitData.Counter of a job): its\n"
    "definition, the value the next panel gets (the lowest released value, else the next\n"
    "new one), and how many values are used, reserved, released and void.\n"
    "'records pool NAME --release VALUE' releases a reserved value by hand: for a\n"
    "reservation of a PC that never comes back, after someone has checked that no panel\n"
    "holds it. Only a reserved value can be released: a void value's page was programmed\n"
    "and a panel may hold it, a used one is in a panel that passed. Exit code 0, 1 when\n"
    "the pool or value is unknown, the value is not reserved or the database failed, 2\n"
    "bad arguments.\n";

const char* const ReleaseLine =
    "  --release VALUE   release this reserved value, as the records write it\n";

const char* const SelectionLines =
    "  --since TIME      only records that started at TIME or later: ISO 8601\n"
    "                    (2026-05-04, 2026-05-04T09:30, 2026-05-04T09:30:00+02:00),\n"
    "                    today, yesterday (their midnight), or -8h, -30m, -2d (that\n"
    "                    long before now)\n"
    "  --until TIME      only records that started before TIME\n"
    "  --utc             times without an offset in UTC, else in local time\n"
    "  --job NAME        only the records of this job\n"
    "  --station NAME    only the records of this station\n"
    "  --port P          only the records of this port\n"
    "  --json            JSON lines (the one form of the export)\n";

// Example: OptionsText(true) gives the database line, the selection lines and the help line;
// Release adds the --release line just before the help line.
std::string OptionsText(bool Selection, bool Release = false) {
    return std::string("Options:\n") + DatabaseLine + (Selection ? SelectionLines : "") +
           (Release ? ReleaseLine : "") + HelpText::HelpOption;
}

// The records command's line with its database and nothing else.
TDatabaseTarget OnlyDatabase(const TCommandLine& Line) {
    // Used by init and sync, neither of which takes positional arguments.
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    return ChosenDatabase(Line);
}

int Init(const TArguments& Arguments) {
    TCommandLine Line("records init");
    AddDatabaseOption(Line);
    if (Line.Parse(Arguments))
        return ExitSuccess;
    const TDatabaseTarget Target = OnlyDatabase(Line);
    try {
        // The database returned here is dropped at once; init needs only the preparation, which
        // either succeeds or throws.
        PreparedDatabase(Target);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    PrintOut("Records database ready: " + Target.Name() + "\n");
    return ExitSuccess;
}

int Import(const TArguments& Arguments) {
    TCommandLine Line("records import");
    AddDatabaseOption(Line);
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (Line.Positional().empty())
        throw TUsageError("records import needs the record files to load");
    const TDatabaseTarget Target = ChosenDatabase(Line);

    std::unique_ptr<TRecordsDatabase> Database;
    try {
        Database = PreparedDatabase(Target);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    TImportCounts Counts;
    bool Failed = false;
    // Reported counts the malformed lines printed so far. Counts.Malformed grows across all files,
    // so each file prints only the entries it added.
    std::size_t Reported = 0;
    for (const std::string& File : Line.Positional()) {
        bool Stop = false;
        try {
            // A TDatabaseError stops the loop once this file's malformed lines are printed. Any
            // other error, such as an unreadable file, marks the run as failed and moves on to the
            // next file.
            ImportRecordFile(*Database, File, Counts);
        } catch (const TDatabaseError& Error) {
            // The database stopped taking records: the files after this one would fail too.
            std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
            Failed = Stop = true;
        } catch (const std::exception& Error) {
            std::fprintf(stderr, "%s\n", Error.what());
            Failed = true;
        }
        for (; Reported < Counts.Malformed.size(); ++Reported)
            std::fprintf(stderr, "%s\n", Counts.Malformed[Reported].c_str());
        if (Stop)
            break;
    }
    PrintOut("Imported " + Counted(Counts.Imported, "record", "records") + ", " +
             std::to_string(Counts.Present) + " already present, " +
             Counted(Counts.Malformed.size(), "malformed line", "malformed lines") + "\n");
    // Malformed lines alone make the exit ExitFailed, even when every other line was loaded.
    return Failed || !Counts.Malformed.empty() ? ExitFailed : ExitSuccess;
}

int Export(const TArguments& Arguments) {
    TCommandLine Line("records export");
    AddDatabaseOption(Line);
    AddSelectionOptions(Line);
    Line.AddOption({"json"});
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (!Line.Positional().empty())
        throw TUsageError("unexpected argument '" + Line.Positional().front() + "'");
    // The query is fixed against one instant, so relative times such as -8h are measured from that
    // moment.
    const TRecordQuery Query = SelectionQuery(Line, std::chrono::system_clock::now());
    const TDatabaseTarget Target = ChosenDatabase(Line);

    std::vector<TRecordRow> Rows;
    try {
        // The prepared database is destroyed at the end of this statement; only the returned rows
        // are kept.
        Rows = PreparedDatabase(Target)->Records(Query);
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    for (const TRecordRow& Row : Rows)
        PrintOut(RecordRowLine(Row));
    // Write errors on standard output may show only at the flush, so a full disk or a closed pipe
    // is caught here instead of passing as success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Cannot write the records: %s\n", std::strerror(errno));
        return ExitFailed;
    }
    return ExitSuccess;
}

int Sync(const TArguments& Arguments) {
    TCommandLine Line("records sync");
    AddDatabaseOption(Line);
    if (Line.Parse(Arguments))
        return ExitSuccess;
    const TDatabaseTarget Target = OnlyDatabase(Line);

    TRecordSpool Spool(DefaultSpoolFile());
    std::size_t Sent = 0;
    try {
        // A failed send is reported but does not end the command; the waiting count and the
        // settling below still run.
        Sent = Spool.SendTo(*PreparedDatabase(Target));
    } catch (const std::exception& Error) {
        // Whatever was not sent waits on; how many, the count below says.
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
    }
    std::size_t Waiting = 0;
    try {
        // Only the records waiting for this target's name are counted.
        Waiting = Spool.Count(Target.Name());
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return ExitFailed;
    }
    PrintOut(
        "Sent " + Counted(Sent, "record", "records") + " to " + Target.Name() + "; " +
        (Waiting == 0 ? std::string("none waiting") : std::to_string(Waiting) + " still waiting") +
        "\n");
    bool Settled = true;
    try {
        // The reservation log is opened on the same DefaultSpoolFile() as the spool, and the
        // database is prepared a second time for settling.
        TReservationLog Log(DefaultSpoolFile());
        const TSettleCounts Counts = Log.Settle(*PreparedDatabase(Target), Spool);
        if (Counts.Total() > 0)
            PrintOut("Settled " +
                     Counted(Counts.Total(), "unit-data reservation", "unit-data reservations") +
                     " left by a stopped station: " + std::to_string(Counts.Used) + " used, " +
                     std::to_string(Counts.Void) + " void, " + std::to_string(Counts.Released) +
                     " released, " + std::to_string(Counts.Settled) + " settled already\n");
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        Settled = false;
    }
    // Records still waiting, or settling that failed, each give ExitFailed. A failed send that
    // leaves nothing waiting still ends in success.
    return Waiting == 0 && Settled ? ExitSuccess : ExitFailed;
}

// "counter from 1 by 1 to 1000", "list of 12 values".
std::string PoolDescription(const TPoolStatus& Status) {
    const TPoolDefinition& D = Status.Definition;
    if (D.Kind == TPoolKind::List)
        return "list of " + Counted(static_cast<std::size_t>(Status.ListSize), "value", "values");
    return "counter from " + std::to_string(D.Start) + " by " + std::to_string(D.Step) +
           (D.End ? " to " + std::to_string(*D.End) : std::string(", no end"));
}

std::string NextText(const TPoolStatus& Status) {
    // With no next value, the text says the pool has none left.
    if (!Status.Next)
        return "none: " + NoUnitDataLeftText(Status.Definition.Name);
    const TUnitValue& Next = *Status.Next;
    std::string Text = Next.Text;
    if (Text.empty()) // a list's new value: its line is in the file, not the database
        Text = "entry " + std::to_string(Next.Seq + 1) + " of the list";
    return Text + (Status.NextIsReleased ? " (released, goes out before new values)" : " (new)");
}

int Pool(const TArguments& Arguments) {
    TCommandLine Line("records pool");
    AddDatabaseOption(Line);
    Line.AddOption({"release"}, "VALUE");
    if (Line.Parse(Arguments))
        return ExitSuccess;
    if (Line.Positional().empty())
        throw TUsageError("records pool needs the pool's name");
    // The command takes exactly one positional argument, the pool's name, and names the first
    // extra one it finds.
    if (Line.Positional().size() > 1)
        throw TUsageError("unexpected argument '" + Line.Positional()[1] + "'");
    const std::string Name = Line.Positional().front();
    const TDatabaseTarget Target = ChosenDatabase(Line);
    try {
        // Database is kept in a named variable for the whole block, because Pools is reached
        // through it.
        const auto Database = PreparedDatabase(Target);
        TUnitPools& Pools = UnitPools(*Database);
        // With --release, only the released value is printed and the status report is skipped.
        if (Line.IsSet("release")) {
            const TUnitValue Value = Pools.ReleaseByHand(Name, Line.Value("release"));
            PrintOut("Released " + Value.Text + " of the pool " + Name +
                     ": it goes out again before new values\n");
            return ExitSuccess;
        }
        const TPoolStatus Status = Pools.PoolStatus(Name);
        PrintOut("Pool " + Name + " (" + PoolDescription(Status) + ") in " + Target.Name() +
                 "\nNext value: " + NextText(Status) + "\nUsed: " + std::to_string(Status.Used) +
                 "\nReserved: " + std::to_string(Status.Reserved) + "\nReleased: " +
                 std::to_string(Status.Released) + "\nVoid: " + std::to_string(Status.Void) + "\n");
    } catch (const TUnitValueRefused& Error) {
        // A refused pool or value prints its own message, not the database-error wording of the
        // general catch below.
        std::fprintf(stderr, "%s\n", Error.what());
        return ExitFailed;
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", DatabaseErrorText(Target, Error).c_str());
        return ExitFailed;
    }
    return ExitSuccess;
}

} // namespace

// records's help, beside the options its subcommands declare: a new option gets its line here.
const TCommandHelp RecordsHelp = {
    "records",
    "Usage: px80flash-cli records init [--database URL]\n"
    "       px80flash-cli records import [--database URL] FILE.jsonl...\n"
    "       px80flash-cli records export [--database URL] [--since TIME] [--until TIME] "
    "[--utc] [--job NAME] [--station NAME] [--port P] [--json]\n"
    "       px80flash-cli records sync [--database URL]\n"
    "       px80flash-cli records pool NAME [--database URL] [--release VALUE]\n",
    [] {
        // The full records help joins every subcommand's text and then lists all the options,
        // selection and --release included.
        return std::string("The records database, where every download's record goes: a SQLite\n"
                           "file (records.db in the state folder) unless --database, a job's\n"
                           "Database= or the settings' [Records] Database= names another.\n\n") +
               InitText + "\n" + ImportText + "\n" + ExportText + "\n" + SyncText + "\n" +
               PoolText + "\n" + OptionsText(true, true);
    },
    true};

// Each subcommand's help joins its shared text with OptionsText; only export lists the selection
// options, and only pool lists the --release line.
const TCommandHelp RecordsInitHelp = {
    "records init", "Usage: px80flash-cli records init [--database URL]\n",
    [] { return std::string(InitText) + "\n" + OptionsText(false); }, true};

const TCommandHelp RecordsImportHelp = {
    "records import", "Usage: px80flash-cli records import [--database URL] FILE.jsonl...\n",
    [] { return std::string(ImportText) + "\n" + OptionsText(false); }, true};

const TCommandHelp RecordsExportHelp = {
    "records export",
    "Usage: px80flash-cli records export [--database URL] [--since TIME] [--until TIME] [--utc] "
    "[--job NAME] [--station NAME] [--port P] [--json]\n",
    [] { return std::string(ExportText) + "\n" + OptionsText(true); }, true};

const TCommandHelp RecordsSyncHelp = {
    "records sync", "Usage: px80flash-cli records sync [--database URL]\n",
    [] { return std::string(SyncText) + "\n" + OptionsText(false); }, true};

const TCommandHelp RecordsPoolHelp = {
    "records pool", "Usage: px80flash-cli records pool NAME [--database URL] [--release VALUE]\n",
    [] { return std::string(PoolText) + "\n" + OptionsText(false, true); }, true};

// The records database: make its tables, load record files into it, write its records out,
// send the spool to it.
int RunRecords(const TArguments& Arguments) {
    // Arguments[0] is treated as the command word, so Arguments[1] names the subcommand.
    const std::string Sub = Arguments.size() > 1 ? Arguments[1] : std::string();
    if (Sub == "--help" || Sub == "-h") {
        PrintOut(CommandHelp("records"));
        return ExitSuccess;
    }
    // Rest drops only the first argument, so each subcommand function sees its own word first.
    const TArguments Rest(Arguments.begin() + (Arguments.size() > 1 ? 1 : 0), Arguments.end());
    if (Sub == "init")
        return Init(Rest);
    if (Sub == "import")
        return Import(Rest);
    if (Sub == "export")
        return Export(Rest);
    if (Sub == "sync")
        return Sync(Rest);
    if (Sub == "pool")
        return Pool(Rest);
    throw TUsageError(Sub.empty() ? "records needs init, import, export, sync or pool"
                                  : "unknown records command '" + Sub + "'");
}
