/*
 * Keeps a text screen in memory, reached by two routes that share the cells but not the cursor.
 * Console printing follows the cursor and the current attribute; filling column 80 leaves the
 * cursor at 81, and the line end happens only when more text or an explicit line end comes. Direct
 * writes bring their own position and attribute. Colour writes replace a DAC entry and also add to
 * its running sums.
 */
#include "pc/text_screen.h"

#include <algorithm>

namespace keldora {

namespace {

std::size_t cellIndex(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
}

// Rows 1..24 move up one row; row 24 becomes blanks in the current attribute; row 25 stays.
void scrollUp(TextScreen& screen) {
    auto first = screen.cells.begin();
    // The ranges overlap, which a forward copy allows because the target starts first. It must run
    // before the fill, or row 24's text would be lost instead of reaching row 23.
    std::copy(first + kScreenColumns, first + kScrollRows * kScreenColumns, first);
    std::fill(first + (kScrollRows - 1) * kScreenColumns, first + kScrollRows * kScreenColumns,
              Cell{0x20, screen.attr});
}

void lineEnd(TextScreen& screen) {
    // Row 25 takes the other branch as well: rows 1..24 scroll and the cursor goes back to row 24.
    if (screen.cursorRow < kScrollRows) {
        ++screen.cursorRow;
    } else {
        scrollUp(screen);
        screen.cursorRow = kScrollRows;
    }
    screen.cursorColumn = 1;
}

}  // namespace

Rgb6 standardDacEntry(int index) {
    // EGA colour bits: 5 red low, 4 green low, 3 blue low, 2 red, 1 green, 0 blue.
    const int e = index & 63;
    auto channel = [e](int high, int low) {
        // The high bit weighs 42 and the low bit 21, so a channel is 0, 21, 42 or 63. Index 20 has
        // bits 4 and 2 set: red 42, green 21, blue 0.
        return static_cast<std::uint8_t>(((e >> high) & 1) * 42 + ((e >> low) & 1) * 21);
    };
    return Rgb6{channel(2, 5), channel(1, 4), channel(0, 3)};
}

TextScreen::TextScreen() : paletteRegisters(kStandardPaletteRegisters) {
    for (int i = 0; i < 256; ++i) {
        dac[static_cast<std::size_t>(i)] = standardDacEntry(i);
    }
}

void clearScreen(TextScreen& screen) {
    screen.cells.fill(Cell{0x20, screen.attr});
    screen.cursorRow = 1;
    screen.cursorColumn = 1;
}

void setColour(TextScreen& screen, int foreground, int background) {
    int attr = (background % 8) * 16 + (foreground % 16);
    // Foregrounds 16..31 repeat 0..15 with bit 7 set: foreground 30 on background 1 gives 16 + 14
    // + 128 = 158.
    if (foreground >= 16) {
        attr += 0x80;
    }
    screen.attr = static_cast<std::uint8_t>(attr);
}

void moveCursor(TextScreen& screen, int row, int column) {
    screen.cursorRow = std::clamp(row, 1, kScreenRows);
    // Stopping at 80 also cancels a pending line end.
    screen.cursorColumn = std::clamp(column, 1, kScreenColumns);
}

void printText(TextScreen& screen, std::string_view text) {
    if (text.empty()) {
        return;
    }
    // Text that does not fit in the rest of the row starts on a new one: at column 70 there are 11
    // cells left, so 12 characters move down whole. With a line end pending, nothing is left and
    // any text moves.
    const auto left = static_cast<std::size_t>(kScreenColumns + 1 - screen.cursorColumn);
    if (text.size() > left && screen.cursorColumn != 1) {
        lineEnd(screen);
    }
    for (const char ch : text) {
        if (screen.cursorColumn > kScreenColumns) {
            lineEnd(screen);
        }
        screen.cells[cellIndex(screen.cursorRow, screen.cursorColumn)] =
            Cell{static_cast<std::uint8_t>(ch), screen.attr};
        ++screen.cursorColumn;
    }
}

void printLine(TextScreen& screen, std::string_view text) {
    printText(screen, text);
    lineEnd(screen);
}

int currentRow(const TextScreen& screen) {
    if (screen.cursorColumn > kScreenColumns) {
        // Reports the row where the next character would land; from rows 24 and 25 that is 24,
        // after the scroll.
        return std::min(screen.cursorRow + 1, kScrollRows);
    }
    return screen.cursorRow;
}

CursorPosition getCursor(const TextScreen& screen) {
    return CursorPosition{static_cast<std::int16_t>(screen.cursorRow),
                          static_cast<std::int16_t>(screen.cursorColumn)};
}

void paintAttr(TextScreen& screen, int topRow, int leftColumn, int bottomRow, int rightColumn,
               int attr) {
    if (!screen.displayFound) {
        findDisplay(screen);
    }
    const auto value = static_cast<std::uint8_t>(attr & 0xFF);
    for (int row = std::max(topRow, 1); row <= std::min(bottomRow, kScreenRows); ++row) {
        for (int column = std::max(leftColumn, 1); column <= std::min(rightColumn, kScreenColumns);
             ++column) {
            screen.cells[cellIndex(row, column)].attr = value;
        }
    }
}

void printAt(TextScreen& screen, std::string_view text, int row, int column, int attr) {
    if (!screen.displayFound) {
        findDisplay(screen);
    }
    const auto value = static_cast<std::uint8_t>(attr & 0xFF);
    // Attribute 0xFF keeps each cell's colours; paintAttr stores it like any other value.
    const bool charactersOnly = value == 0xFF;
    // A linear index lets text run on into the next row.
    long index = static_cast<long>(row - 1) * kScreenColumns + (column - 1);
    for (const char ch : text) {
        if (index >= 0 && index < static_cast<long>(screen.cells.size())) {
            Cell& cell = screen.cells[static_cast<std::size_t>(index)];
            cell.ch = static_cast<std::uint8_t>(ch);
            if (!charactersOnly) {
                cell.attr = value;
            }
        }
        ++index;
    }
}

int findDisplay(TextScreen& screen) {
    screen.displayFound = true;
    return 7;
}

void setDacEntry(TextScreen& screen, int index, int red, int green, int blue) {
    const auto i = static_cast<std::size_t>(index & 0xFF);
    const Rgb6 colour{static_cast<std::uint8_t>(red & 63), static_cast<std::uint8_t>(green & 63),
                      static_cast<std::uint8_t>(blue & 63)};
    screen.dac[i] = colour;
    // Sums take the masked values, so dividing them by the count gives the mean colour.
    DacWrites& w = screen.dacWrites[i];
    w.r += colour.r;
    w.g += colour.g;
    w.b += colour.b;
    ++w.count;
}

}  // namespace keldora
