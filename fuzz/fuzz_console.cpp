// Any bytes printed at any cursor position, in any colour: the cursor stays on the screen
// (rows 1 to 25, columns 1 to 81), the last byte printed lands just left of the cursor, and
// row 25 changes only where a text is written into it, never by a scroll. After every
// operation the whole screen must also equal that of a plain model of the console, kept as a
// list of rows that a scroll pops at the top.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "fuzz_check.h"
#include "pc/text_screen.h"

namespace {

using keldora::Cell;
using keldora::kScreenColumns;
using keldora::kScreenRows;
using keldora::kScrollRows;
using keldora::TextScreen;
using keldora::fuzz::require;

using Row = std::array<Cell, kScreenColumns>;

// Reads the fuzz input front to back; zeros once it runs out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
    std::string_view take(std::size_t n) {
        n = std::min(n, size - std::min(at, size));
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return bytes;
    }
};

// The console told as plainly as it can be: rows 1 to 24 scroll as a queue, row 25 stands apart.
struct ConsoleModel {
    std::deque<Row> scrolling = std::deque<Row>(kScrollRows, blankRow(0x07));
    Row bottom = blankRow(0x07);
    int row = 1;
    int column = 1;
    std::uint8_t attr = 0x07;

    static Row blankRow(std::uint8_t a) {
        Row r;
        r.fill(Cell{' ', a});
        return r;
    }
    Row& rowAt(int r) {
        return r == kScreenRows ? bottom : scrolling[static_cast<std::size_t>(r - 1)];
    }

    void lineEnd() {
        if (row >= kScrollRows) {
            scrolling.pop_front();
            scrolling.push_back(blankRow(attr));
            row = kScrollRows;
        } else {
            ++row;
        }
        column = 1;
    }
    void print(std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (column != 1 && static_cast<int>(text.size()) > kScreenColumns + 1 - column) {
            lineEnd();
        }
        for (const char ch : text) {
            if (column == kScreenColumns + 1) {
                lineEnd();
            }
            rowAt(row)[static_cast<std::size_t>(column - 1)] =
                Cell{static_cast<std::uint8_t>(ch), attr};
            ++column;
        }
    }
    void colour(int foreground, int background) {
        attr = static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) | (background & 7) << 4 |
                                         (foreground & 15));
    }
    void clear() {
        for (Row& r : scrolling) {
            r = blankRow(attr);
        }
        bottom = blankRow(attr);
        row = 1;
        column = 1;
    }
};

void compare(const TextScreen& screen, ConsoleModel& model) {
    for (int r = 1; r <= kScreenRows; ++r) {
        const Row& expected = model.rowAt(r);
        require(std::equal(expected.begin(), expected.end(), &keldora::cellAt(screen, r, 1)),
                "the screen equals the plain console model");
    }
    require(screen.cursorRow == model.row && screen.cursorColumn == model.column,
            "the cursor equals the model's");
    require(screen.attr == model.attr, "the current attribute equals the model's");
}

Row lastRow(const TextScreen& screen) {
    Row row;
    std::copy_n(&keldora::cellAt(screen, kScreenRows, 1), kScreenColumns, row.begin());
    return row;
}

void checkCursor(const TextScreen& screen) {
    require(screen.cursorRow >= 1 && screen.cursorRow <= kScreenRows, "cursor row in 1..25");
    require(screen.cursorColumn >= 1 && screen.cursorColumn <= kScreenColumns + 1,
            "cursor column in 1..81");
    const int pendingRow = std::min(screen.cursorRow + 1, kScrollRows);
    const int expectedRow = screen.cursorColumn > kScreenColumns ? pendingRow : screen.cursorRow;
    require(keldora::currentRow(screen) == expectedRow, "currentRow follows a pending line end");
    const keldora::CursorPosition cursor = keldora::getCursor(screen);
    require(cursor.row == screen.cursorRow && cursor.column == screen.cursorColumn,
            "getCursor reads the cursor");
}

// Prints `text` (and a line end when `line`), checking what the print may do to row 25.
void print(TextScreen& screen, std::string_view text, bool line) {
    const Row before = lastRow(screen);
    const int startRow = screen.cursorRow;
    const int startColumn = screen.cursorColumn;
    const auto left = static_cast<std::size_t>(kScreenColumns + 1 - startColumn);
    if (line) {
        keldora::printLine(screen, text);
    } else {
        keldora::printText(screen, text);
    }
    checkCursor(screen);

    // Only a print that starts on row 25 without a line end first writes into row 25, and only
    // into the columns from the cursor to the end of the row.
    Row expected = before;
    const bool lineEndFirst = text.size() > left && startColumn != 1;
    if (startRow == kScreenRows && !lineEndFirst) {
        for (std::size_t i = 0;
             i < text.size() && startColumn + static_cast<int>(i) <= kScreenColumns; ++i) {
            expected[static_cast<std::size_t>(startColumn - 1) + i] =
                Cell{static_cast<std::uint8_t>(text[i]), screen.attr};
        }
    }
    require(lastRow(screen) == expected, "row 25 never scrolls");

    if (line) {
        require(
            screen.cursorColumn == 1 && screen.cursorRow >= 2 && screen.cursorRow <= kScrollRows,
            "a line end leads to column 1 of a row of the scrolling region");
    } else if (!text.empty()) {
        const Cell last = keldora::cellAt(screen, screen.cursorRow, screen.cursorColumn - 1);
        require(last == Cell{static_cast<std::uint8_t>(text.back()), screen.attr},
                "the last byte printed is left of the cursor in the current colour");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    TextScreen screen;
    ConsoleModel model;
    // Row 25 starts distinct from anything a scroll brings in.
    for (std::size_t i = 0; i < model.bottom.size(); ++i) {
        model.bottom[i] = Cell{static_cast<std::uint8_t>('0' + i % 10), 0x4F};
        keldora::printAt(screen,
                         std::string_view(reinterpret_cast<const char*>(&model.bottom[i].ch), 1),
                         kScreenRows, static_cast<int>(i) + 1, 0x4F);
    }
    auto move = [&](std::uint8_t r, std::uint8_t c) {
        keldora::moveCursor(screen, 1 + r % kScreenRows, 1 + c % kScreenColumns);
        model.row = 1 + r % kScreenRows;
        model.column = 1 + c % kScreenColumns;
        checkCursor(screen);
    };
    const std::uint8_t firstRow = in.next();
    move(firstRow, in.next());
    compare(screen, model);

    while (!in.done()) {
        const std::uint8_t op = in.next();
        switch (op % 8) {
            case 0: {
                const std::uint8_t r = in.next();
                move(r, in.next());
                break;
            }
            case 1: {
                const int foreground = in.next() % 32;
                const int background = in.next() % 16;
                keldora::setColour(screen, foreground, background);
                model.colour(foreground, background);
                break;
            }
            case 2:
                keldora::clearScreen(screen);
                model.clear();
                checkCursor(screen);
                break;
            case 3: {
                const std::string_view text = in.take(in.next() % 200u);
                print(screen, text, true);
                model.print(text);
                model.lineEnd();
                break;
            }
            default: {  // most operations print: texts from empty to more than two rows long
                const std::string_view text = in.take(in.next() % 200u);
                print(screen, text, false);
                model.print(text);
                break;
            }
        }
        compare(screen, model);
    }
    return 0;
}
