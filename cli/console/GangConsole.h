#pragma once

#include "cli/console/Console.h"
#include "cli/console/RedrawnTable.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The console of a gang: several panels' sessions at once, each named by its port as the
// operator gave it.
//
// Off a terminal every line carries its panel's name: "COM3: Erasing flash program
// area...Erase complete" on standard output, failures and hints on standard error. On a
// terminal (standard error is one) the same lines are written above a table on standard error,
// one row per panel (port, bar with the whole session's percent, elapsed time, what it is doing,
// time left), which is redrawn
// in place. At the end, a summary on standard error: port, result, time.
class TGangConsole {
public:
    TGangConsole(const std::vector<std::string>& Names, bool Table);
    ~TGangConsole();
    TGangConsole(const TGangConsole&) = delete;
    TGangConsole& operator=(const TGangConsole&) = delete;

    // Where panel Index's session writes.
    TSessionOutput& Row(std::size_t Index);

    // Main thread: redraws the table when something in it changed or a second went by, at most
    // a few times a second, so that the sessions never wait for the terminal to take a table.
    void Refresh();
    // Panel Index has ended with Result ("OK" or why not), after Elapsed.
    void SetResult(std::size_t Index, const std::string& Result,
                   std::chrono::steady_clock::duration Elapsed);
    // Takes the table away and writes the summary.
    void WriteSummary();

    // "mm:ss", as the bar shows it.
    static std::string ClockText(std::chrono::steady_clock::duration Elapsed);

private:
    class TRow;
    friend class TRow;

    struct TState {
        std::string Name;
        std::string Stage;
        std::string Result; // set once ended
        bool Ended = false;
        bool Started = false;
        int Percent = 0; // of the whole session once Overall, else of its stage
        bool Overall = false;
        std::string Left; // "01:12 left" while it runs
        std::chrono::steady_clock::time_point Start;
        std::chrono::steady_clock::duration Elapsed{};
    };

    void Write(std::FILE* Stream, std::size_t Index, const std::string& Line);
    void Changed();
    void DrawTableLocked();
    std::string RowText(const TState& State, std::chrono::steady_clock::time_point Now) const;

    const bool FTable;
    std::size_t FNameWidth = 0;
    std::vector<std::unique_ptr<TRow>> FRows;
    std::mutex FLock; // guards everything below; lines come from every worker
    std::vector<TState> FStates;
    TRedrawnTable FTableView;
};
