// The 80x25 colour text screen as memory: cells, console cursor, palette registers and DAC.
// Console operations print at the cursor and scroll; direct writes put cells anywhere.
// Nothing here knows about terminals: a presenter reads this record and draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace keldora {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScrollRows = 24;  // rows 1..24 scroll; row 25 never does

// A row of blanks but its last cell: printed from column 1 it clears the row and leaves the
// cursor on it, with no line end pending (row 25 does not scroll).
inline constexpr std::string_view kBlanks79 =
    "                                                                               ";
static_assert(kBlanks79.size() == kScreenColumns - 1);

struct Cell {
    std::uint8_t ch = 0x20;    // code page 437 byte
    std::uint8_t attr = 0x07;  // bits 0-3 foreground, 4-6 background, 7 bright background
    bool operator==(const Cell&) const = default;
};

// One DAC entry: six bits each of red, green and blue.
struct Rgb6 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb6&) const = default;
};

// Sum of the colours written to one DAC entry since a presenter last took them, so that a
// frame can show what the eye would have seen of many writes between two frames.
struct DacWrites {
    std::uint64_t r = 0;
    std::uint64_t g = 0;
    std::uint64_t b = 0;
    std::uint64_t count = 0;
};

struct CursorPosition {
    std::int16_t row = 1;
    std::int16_t column = 1;
};

struct TextScreen {
    std::array<Cell, kScreenRows * kScreenColumns> cells{};
    int cursorRow = 1;     // 1..25
    int cursorColumn = 1;  // 1..81; 81 means a line end is pending
    std::uint8_t attr = 0x07;
    std::array<std::uint8_t, 16> paletteRegisters{};  // text colour -> DAC entry
    std::array<Rgb6, 256> dac{};
    std::array<DacWrites, 256> dacWrites{};
    bool displayFound = false;  // set by findDisplay at the first direct write

    TextScreen();
};

// Cell (row, column), both counted from 1.
inline Cell& cellAt(TextScreen& screen, int row, int column) {
    return screen.cells[static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1))];
}
inline const Cell& cellAt(const TextScreen& screen, int row, int column) {
    return screen.cells[static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1))];
}

// The standard VGA text-mode DAC contents (the 64 EGA colours, repeated over 256 entries).
Rgb6 standardDacEntry(int index);
// The standard mapping of the 16 text colours onto DAC entries.
inline constexpr std::array<std::uint8_t, 16> kStandardPaletteRegisters{
    0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// Console.
void clearScreen(TextScreen& screen);
void setColour(TextScreen& screen, int foreground, int background);
void moveCursor(TextScreen& screen, int row, int column);
void printText(TextScreen& screen, std::string_view text);
void printLine(TextScreen& screen, std::string_view text);
int currentRow(const TextScreen& screen);
CursorPosition getCursor(const TextScreen& screen);

// Direct writes: no cursor move, no colour change, no scrolling. Bytes beyond the last
// cell of the screen are dropped.
void paintAttr(TextScreen& screen, int topRow, int leftColumn, int bottomRow, int rightColumn,
               int attr);
void printAt(TextScreen& screen, std::string_view text, int row, int column, int attr);
// The display is always the colour VGA of the screen model: adapter code 7.
int findDisplay(TextScreen& screen);

// One DAC write: only the low six bits of each intensity count.
void setDacEntry(TextScreen& screen, int index, int red, int green, int blue);

}  // namespace keldora
