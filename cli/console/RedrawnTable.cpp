#include "cli/console/RedrawnTable.h"

#include "cli/system/StandardStreams.h"

#include <cstdio>

namespace {

constexpr int BarWidth = 20;
// A changed table is drawn at most this often; a clock column ticks once a second anyway.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);

long long SecondOf(std::chrono::steady_clock::time_point Time) {
    return std::chrono::duration_cast<std::chrono::seconds>(Time.time_since_epoch()).count();
}

} // namespace

bool TRedrawnTable::Due() const {
    const auto Now = std::chrono::steady_clock::now();
    return (FDirty && Now - FLastDraw >= RedrawInterval) || SecondOf(Now) != FLastSecond;
}

void TRedrawnTable::Hide() {
    if (FDrawnRows == 0)
        return;
    // Back to the table's first row, then clear to the end of the screen.
    std::fprintf(stderr, "\033[%zuA\r\033[J", FDrawnRows);
    std::fflush(stderr);
    FDrawnRows = 0;
}

void TRedrawnTable::WriteAbove(std::FILE* Stream, const std::string& Text) {
    Hide();
    std::fwrite(Text.data(), 1, Text.size(), Stream);
    std::fflush(Stream);
}

void TRedrawnTable::Draw(std::vector<std::string> Rows) {
    // A row longer than the terminal would wrap, and the redraw would then miss its start.
    const std::size_t Width = TerminalWidth() - 1;
    std::string Text;
    for (std::string& Row : Rows) {
        if (Row.size() > Width)
            Row.resize(Width);
        Text += Row;
        Text += "\033[K\n";
    }
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
    FDrawnRows = Rows.size();
    FDirty = false;
    FLastDraw = std::chrono::steady_clock::now();
    FLastSecond = SecondOf(FLastDraw);
}

std::string TRedrawnTable::BarText(int Percent) {
    const int Filled = Percent * BarWidth / 100;
    std::string Text = "[";
    Text.append(static_cast<std::size_t>(Filled), '#');
    Text.append(static_cast<std::size_t>(BarWidth - Filled), '-');
    Text += ']';
    return Text;
}

std::string TRedrawnTable::Padded(const std::string& Text, std::size_t Width) {
    std::string Result = Text;
    if (Result.size() < Width)
        Result.append(Width - Result.size(), ' ');
    return Result;
}
