// Any bytes printed at any cursor position, in any colour: the cursor stays on the screen
// (rows 1 to 25, columns 1 to 81), the last byte printed lands just left of the cursor, and
// row 25 changes only where a text is written into it, never by a scroll.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "services/text_screen.h"

namespace {

using keldora::Cell;
using keldora::TextScreen;
using keldora::fuzz::require;
using keldora::kScreenColumns;
using keldora::kScreenRows;
using keldora::kScrollRows;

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
    const int expectedRow =
        screen.cursorColumn > kScreenColumns ? pendingRow : screen.cursorRow;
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
        TextScreen apart = screen;
        keldora::printText(apart, text);
        keldora::printLine(apart, {});
        keldora::printLine(screen, text);
        require(apart.cells == screen.cells && apart.cursorRow == screen.cursorRow &&
                    apart.cursorColumn == screen.cursorColumn,
                "printLine is printText followed by a line end");
    } else {
        keldora::printText(screen, text);
    }
    checkCursor(screen);

    // Only a print that starts on row 25 without a line end first writes into row 25, and only
    // into the columns from the cursor to the end of the row.
    Row expected = before;
    const bool lineEndFirst = text.size() > left && startColumn != 1;
    if (startRow == kScreenRows && !lineEndFirst) {
        for (std::size_t i = 0; i < text.size() && startColumn + static_cast<int>(i) <= kScreenColumns;
             ++i) {
            expected[static_cast<std::size_t>(startColumn - 1) + i] =
                Cell{static_cast<std::uint8_t>(text[i]), screen.attr};
        }
    }
    require(lastRow(screen) == expected, "row 25 never scrolls");

    if (line) {
        require(screen.cursorColumn == 1 && screen.cursorRow >= 2 && screen.cursorRow <= kScrollRows,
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
    // Row 25 starts distinct from anything a scroll brings in.
    keldora::printAt(screen, std::string_view("row 25 row 25 row 25 row 25 row 25 row 25 row 25 "
                                              "row 25 row 25 row 25 row 25 row 2"),
                     kScreenRows, 1, 0x4F);
    keldora::moveCursor(screen, 1 + in.next() % kScreenRows, 1 + in.next() % kScreenColumns);
    checkCursor(screen);

    while (!in.done()) {
        const std::uint8_t op = in.next();
        switch (op % 8) {
            case 0:
                keldora::moveCursor(screen, 1 + in.next() % kScreenRows,
                                    1 + in.next() % kScreenColumns);
                checkCursor(screen);
                break;
            case 1:
                keldora::setColour(screen, in.next() % 32, in.next() % 16);
                break;
            case 2:
                keldora::clearScreen(screen);
                checkCursor(screen);
                require(screen.cursorRow == 1 && screen.cursorColumn == 1, "clear homes the cursor");
                break;
            case 3:
                print(screen, in.take(in.next() % 200u), true);
                break;
            default:  // most operations print: texts from empty to more than two rows long
                print(screen, in.take(in.next() % 200u), false);
                break;
        }
    }
    return 0;
}
