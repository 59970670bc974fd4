#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// A table at the foot of standard error on a terminal, redrawn in place under the lines that
// are written above it. Not locked: its owner's lock guards it.
class TRedrawnTable {
public:
    // Something in the table changed.
    void Changed() { FDirty = true; }
    // A change waits and the last drawing is old enough, or a second went by (a clock column
    // moves); at most a few drawings a second, so that nobody waits for the terminal.
    bool Due() const;
    // Takes the table away; the cursor then stands where its first row was.
    void Hide();
    // Writes Text (whole lines) to Stream in one write, so that a reader of a pipe never sees
    // two writers' lines mixed, with the table taken away first; the owner draws it again.
    void WriteAbove(std::FILE* Stream, const std::string& Text);
    // Draws Rows, each cut to the terminal's width.
    void Draw(std::vector<std::string> Rows);

    // A bar of BarWidth cells, "[#####---...]", for Percent.
    static std::string BarText(int Percent);
    // Text padded with spaces to Width.
    static std::string Padded(const std::string& Text, std::size_t Width);

private:
    bool FDirty = true;
    std::size_t FDrawnRows = 0; // rows of the table on the terminal now
    std::chrono::steady_clock::time_point FLastDraw;
    long long FLastSecond = -1;
};
