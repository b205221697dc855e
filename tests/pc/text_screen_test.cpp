/*
 * Checks the 80 by 25 text screen, its palette, the reading of a sound port setting and the sample
 * reader. Console output goes through a cursor and the current attribute, and a full row leaves
 * its line end pending, shown as column 81, until more text arrives. Direct writes address cells
 * by row and column and leave cursor, current attribute and scrolling alone. Samples come from a
 * source in blocks, and the tests count its reads as well as checking the values.
 */
#include "pc/text_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/sampler.h"
#include "support/memory_source.h"

namespace keldora {
namespace {

using test::MemorySource;

// Collects the characters of one row, numbered from 1, and ignores attributes, so colours need
// checks of their own.
std::string rowText(const TextScreen& screen, int row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
        text.push_back(static_cast<char>(cellAt(screen, row, column).ch));
    }
    return text;
}

// A screen whose row r is filled with the letter 'A' + r - 1 in attribute r, so that any
// scroll or stray write shows.
TextScreen markedScreen() {
    TextScreen screen;
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            cellAt(screen, row, column) =
                Cell{static_cast<std::uint8_t>('A' + row - 1), static_cast<std::uint8_t>(row)};
        }
    }
    return screen;
}

// The text markedScreen gave this row. After a scroll by one, row r must equal marked(r + 1).
std::string marked(int row) {
    return std::string(kScreenColumns, static_cast<char>('A' + row - 1));
}

// Column 81 is a valid expectation here: it means that column 80 was written and the line end is
// still pending.
void expectCursor(const TextScreen& screen, int row, int column) {
    const CursorPosition at = getCursor(screen);
    EXPECT_EQ(at.row, row);
    EXPECT_EQ(at.column, column);
}

TEST(Console, SetColourComposesTheAttribute) {
    struct Case {
        int foreground;
        int background;
        std::uint8_t attr;
    };
    // The foreground's low four bits are kept, its 16 moves to bit 7, and the background gives
    // three bits from bit 4 on. 14 on 9 is 0x0E + (1 << 4) = 0x1E; 20 on 0 is 0x80 + 4 = 0x84.
    for (const Case& c :
         {Case{14, 9, 0x1E}, Case{11, 1, 0x1B}, Case{14, 0, 0x0E}, Case{20, 0, 0x84},
          Case{7, 0, 0x07}, Case{31, 15, 0xFF}, Case{16, 8, 0x80}, Case{0, 7, 0x70}}) {
        SCOPED_TRACE(std::to_string(c.foreground) + " on " + std::to_string(c.background));
        TextScreen screen;
        setColour(screen, c.foreground, c.background);
        EXPECT_EQ(screen.attr, c.attr);
    }
}

TEST(Console, ClearScreenBlanksEveryCellInTheCurrentColourAndHomesTheCursor) {
    TextScreen screen = markedScreen();
    setColour(screen, 14, 0);
    moveCursor(screen, 10, 1);
    printText(screen, std::string(80, 'x'));  // a pending line end, dropped by the clear
    clearScreen(screen);
    for (const Cell& cell : screen.cells) {
        ASSERT_EQ(cell, (Cell{0x20, 0x0E}));
    }
    expectCursor(screen, 1, 1);
    EXPECT_EQ(screen.attr, 0x0E);
    // Had the clear kept the pending line end, this character would land in row 2.
    printText(screen, "y");
    EXPECT_EQ(cellAt(screen, 1, 1).ch, 'y');
}

TEST(Console, Row25FillsUpWithoutScrollingAndTheNextCharacterScrollsRows1To24) {
    TextScreen screen = markedScreen();
    moveCursor(screen, 25, 1);
    printText(screen, kBlanks79);  // the row but its last cell: no line end pending
    expectCursor(screen, 25, 80);
    // Fills the last cell of the screen. The cursor stays on row 25 with the line end pending, so
    // nothing scrolls yet.
    printText(screen, " ");
    expectCursor(screen, 25, 81);
    for (int row = 1; row <= 24; ++row) {
        ASSERT_EQ(rowText(screen, row), marked(row));
    }
    // Now the pending line end is carried out: rows 1 to 24 move up by one, the cursor goes to row
    // 24, and z is written in its column 1.
    printText(screen, "z");
    expectCursor(screen, 24, 2);
    for (int row = 1; row <= 23; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rowText(screen, row), marked(row + 1));
        // Attributes travel with their characters: row r now shows the attribute r + 1.
        EXPECT_EQ(cellAt(screen, row, 1).attr, row + 1);
    }
    EXPECT_EQ(rowText(screen, 24), "z" + std::string(79, ' '));
    // Row 25 takes no part in the scroll, so it still holds the 80 blanks printed there.
    EXPECT_EQ(rowText(screen, 25), std::string(80, ' '));
}

TEST(Console, AScrollBlanksRow24InTheCurrentAttributeAndLeavesRow25) {
    TextScreen screen = markedScreen();
    setColour(screen, 11, 1);
    moveCursor(screen, 24, 5);
    // Even with nothing to print, the line end on row 24 has no lower row to go to and makes the
    // scroll.
    printLine(screen, "");
    expectCursor(screen, 24, 1);
    EXPECT_EQ(rowText(screen, 1), marked(2));
    EXPECT_EQ(rowText(screen, 23), marked(24));
    for (int column = 1; column <= kScreenColumns; ++column) {
        ASSERT_EQ(cellAt(screen, 24, column), (Cell{0x20, 0x1B}));
    }
    // Row 24's old content went up to row 23; row 25 keeps both its letters and its attribute.
    EXPECT_EQ(rowText(screen, 25), marked(25));
    EXPECT_EQ(cellAt(screen, 25, 1).attr, 25);
}

// A text that does not fit on the rest of the row gets a line end first, unless the cursor is
// in column 1; a text that fits up to column 80 gets none.
TEST(Console, PrintTextBreaksBeforeATextThatDoesNotFit) {
    struct Case {
        const char* name;
        int column;
        std::size_t length;
        int firstRow;
        int firstColumn;
        int endRow;
        int endColumn;
    };
    // A text fits when column + length - 1 is at most 80: 71 + 10 - 1 = 80 fits, 72 + 10 - 1 = 81
    // breaks first. From column 1 a break would gain nothing, so 81 characters fill row 5 and put
    // one in row 6.
    for (const Case& c :
         {Case{"10 at 71 fit", 71, 10, 5, 71, 5, 81},
          Case{"10 at 72 break first", 72, 10, 6, 1, 6, 11},
          Case{"81 at 1 wrap inside", 1, 81, 5, 1, 6, 2}, Case{"1 at 80 fits", 80, 1, 5, 80, 5, 81},
          Case{"2 at 80 break first", 80, 2, 6, 1, 6, 3}, Case{"160 at 1", 1, 160, 5, 1, 6, 81}}) {
        SCOPED_TRACE(c.name);
        TextScreen screen = markedScreen();
        moveCursor(screen, 5, c.column);
        std::string text(c.length, 'x');
        // A distinct first character shows where the text began, apart from where it ended.
        text.front() = '<';
        printText(screen, text);
        EXPECT_EQ(cellAt(screen, c.firstRow, c.firstColumn).ch, '<');
        expectCursor(screen, c.endRow, c.endColumn);
        if (c.firstRow == 6) {
            // The row left behind keeps what it held from the cursor on.
            EXPECT_EQ(cellAt(screen, 5, c.column).ch, 'E');
        }
    }
}

TEST(Console, APendingLineEndComesBeforeTheNextText) {
    TextScreen screen = markedScreen();
    moveCursor(screen, 5, 1);
    printText(screen, std::string(80, 'x'));
    expectCursor(screen, 5, 81);
    // The full row has not touched row 6 yet; F is still its marker.
    EXPECT_EQ(cellAt(screen, 6, 1).ch, 'F');
    // The line end is carried out first, so both characters go to row 6 and the cursor stops at
    // column 3.
    printText(screen, "ab");
    EXPECT_EQ(rowText(screen, 6).substr(0, 3), "abF");
    expectCursor(screen, 6, 3);
}

TEST(Console, PrintTextWritesEveryByteAsACharacter) {
    TextScreen screen;
    setColour(screen, 14, 9);
    moveCursor(screen, 3, 3);
    const std::string bytes = "\x1A\x1B\x85\xFA\x00\xFF";
    printText(screen, std::string_view(bytes.data(), 6));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cellAt(screen, 3, 3 + i),
                  (Cell{static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]), 0x1E}));
    }
    // An empty text moves nothing; the cursor stays behind the six characters just written.
    printText(screen, "");
    expectCursor(screen, 3, 9);
}

TEST(Console, PrintLineScrollsOnlyFromRows24And25) {
    struct Case {
        int row;
        int endRow;
        bool scrolls;
    };
    // From row 24 the screen scrolls and the cursor stays on 24. From row 25 it scrolls too, and
    // the cursor goes back up to 24.
    for (const Case& c :
         {Case{2, 3, false}, Case{23, 24, false}, Case{24, 24, true}, Case{25, 24, true}}) {
        SCOPED_TRACE(c.row);
        TextScreen screen = markedScreen();
        moveCursor(screen, c.row, 7);
        printLine(screen, "ab");
        expectCursor(screen, c.endRow, 1);
        EXPECT_EQ(rowText(screen, 1), c.scrolls ? marked(2) : marked(1));
        // Index 6 is column 7, where the text began. Row 25 does not scroll, so "ab" stays there;
        // in the other cases it still shows its marker Y.
        EXPECT_EQ(rowText(screen, 25).substr(6, 2), c.row == 25 ? "ab" : "YY");
    }
}

TEST(Console, AnEmptyPrintLineIsABareLineEnd) {
    TextScreen screen = markedScreen();
    moveCursor(screen, 4, 10);
    printLine(screen, "");
    expectCursor(screen, 5, 1);
    // The rest of the row is not cleared when the line ends.
    EXPECT_EQ(rowText(screen, 4), marked(4));
}

// While a line end is pending, currentRow answers the row it leads to.
TEST(Console, CurrentRowLooksPastAPendingLineEnd) {
    struct Case {
        int row;
        int current;
    };
    // From 5 the line end leads to 6. From 24 and 25 it would scroll and end on 24, so that is the
    // answer for both.
    for (const Case& c : {Case{5, 6}, Case{23, 24}, Case{24, 24}, Case{25, 24}}) {
        SCOPED_TRACE(c.row);
        TextScreen screen;
        moveCursor(screen, c.row, 1);
        printText(screen, std::string(80, 'x'));
        EXPECT_EQ(currentRow(screen), c.current);
        // currentRow only reports: the line end stays pending and the cursor's own row is
        // unchanged.
        EXPECT_EQ(getCursor(screen).row, c.row);
    }
    TextScreen screen;
    // With nothing pending, row 25 is answered as it is, not as 24.
    moveCursor(screen, 25, 1);
    EXPECT_EQ(currentRow(screen), 25);
}

TEST(Console, MoveCursorTakesTheCornersAndDropsAPendingLineEnd) {
    TextScreen screen = markedScreen();
    moveCursor(screen, 25, 1);
    expectCursor(screen, 25, 1);
    moveCursor(screen, 1, 80);
    expectCursor(screen, 1, 80);
    printText(screen, "q");
    expectCursor(screen, 1, 81);
    // The character at column 80 left a line end pending. Column 80 rather than 81 after this move
    // shows that it was dropped.
    moveCursor(screen, 3, 80);
    expectCursor(screen, 3, 80);
    printText(screen, "r");  // fits exactly: no line end first
    EXPECT_EQ(cellAt(screen, 3, 80).ch, 'r');
    EXPECT_EQ(cellAt(screen, 4, 1).ch, 'D');
    moveCursor(screen, 7, 1);
    // 79 characters stop one short of the edge, so column 80 is a real position here and no line
    // end is pending.
    printText(screen, std::string(79, 'x'));
    expectCursor(screen, 7, 80);
}

TEST(DirectWrites, PaintAttrChangesTheRectanglesAttributesOnly) {
    TextScreen screen = markedScreen();
    setColour(screen, 14, 0);
    moveCursor(screen, 3, 4);
    // Both corners belong to the rectangle: rows 18 to 24 and columns 27 to 52 make 7 * 26 = 182
    // cells.
    paintAttr(screen, 18, 27, 24, 52, 0xF7);
    int changed = 0;
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            const Cell& cell = cellAt(screen, row, column);
            ASSERT_EQ(cell.ch, 'A' + row - 1);
            const bool inside = row >= 18 && row <= 24 && column >= 27 && column <= 52;
            ASSERT_EQ(cell.attr, inside ? 0xF7 : row);
            changed += inside ? 1 : 0;
        }
    }
    EXPECT_EQ(changed, 182);
    // Painting goes around the console: neither the cursor nor the attribute for later printing
    // changes.
    expectCursor(screen, 3, 4);
    EXPECT_EQ(screen.attr, 0x0E);
}

TEST(DirectWrites, PaintAttrUsesTheLowByteAndClipsToTheScreen) {
    TextScreen screen = markedScreen();
    // The rectangle is cut to rows 24 and 25 and columns 79 and 80, and 0x1234 is cut to 0x34.
    paintAttr(screen, 24, 79, 30, 90, 0x1234);
    EXPECT_EQ(cellAt(screen, 24, 79).attr, 0x34);
    EXPECT_EQ(cellAt(screen, 25, 80).attr, 0x34);
    EXPECT_EQ(cellAt(screen, 24, 78).attr, 24);
    // Of this rectangle only cell (1, 1) is on the screen; its neighbour keeps the marker
    // attribute 1.
    paintAttr(screen, -3, -3, 1, 1, 0x55);
    EXPECT_EQ(cellAt(screen, 1, 1).attr, 0x55);
    EXPECT_EQ(cellAt(screen, 1, 2).attr, 1);
}

TEST(DirectWrites, PrintAtWithAttributeMinusOneKeepsTheAttributes) {
    TextScreen screen;
    paintAttr(screen, 5, 1, 5, 80, 0x27);
    // The low byte of -1 is 0xFF, which printAt takes as "keep what is there". It follows that
    // printAt cannot set the attribute 0xFF itself.
    printAt(screen, "abc", 5, 10, -1);
    EXPECT_EQ(rowText(screen, 5).substr(9, 3), "abc");
    EXPECT_EQ(cellAt(screen, 5, 10).attr, 0x27);
    EXPECT_EQ(cellAt(screen, 5, 12).attr, 0x27);
    printAt(screen, "de", 5, 10, 0xF6);
    EXPECT_EQ(cellAt(screen, 5, 10), (Cell{'d', 0xF6}));
    EXPECT_EQ(cellAt(screen, 5, 11), (Cell{'e', 0xF6}));
    EXPECT_EQ(cellAt(screen, 5, 12), (Cell{'c', 0x27}));
    printAt(screen, "fg", 5, 10, 0x1FF);  // low byte 0xFF: characters only
    // 0xF6 is left from the print before; only the character changed.
    EXPECT_EQ(cellAt(screen, 5, 10), (Cell{'f', 0xF6}));
}

TEST(DirectWrites, PrintAtRunsIntoTheNextRowWithoutScrollingOrMovingTheCursor) {
    TextScreen screen = markedScreen();
    setColour(screen, 11, 1);
    moveCursor(screen, 9, 9);
    // The literal is split because c, d and e are hexadecimal digits and would be read as part of
    // the escape \x1B. From column 78, three characters end row 1 and "de" goes on in row 2.
    printAt(screen,
            "\x1A\x1B"
            "cde",
            1, 78, 0x70);
    EXPECT_EQ(rowText(screen, 1).substr(77),
              "\x1A\x1B"
              "c");
    EXPECT_EQ(rowText(screen, 2).substr(0, 3), "deB");
    EXPECT_EQ(cellAt(screen, 2, 2).attr, 0x70);
    EXPECT_EQ(cellAt(screen, 2, 3).attr, 2);
    expectCursor(screen, 9, 9);
    EXPECT_EQ(screen.attr, 0x1B);
    for (int row = 3; row <= kScreenRows; ++row) {
        ASSERT_EQ(rowText(screen, row), marked(row));
    }
}

TEST(DirectWrites, PrintAtDropsWhatFallsOffTheScreenAndAnEmptyTextWritesNothing) {
    TextScreen screen = markedScreen();
    const TextScreen before = screen;
    printAt(screen, "", 3, 3, 0x70);
    EXPECT_EQ(screen.cells, before.cells);
    // A, B and C reach the last cell; D and E are dropped and do not come round to row 1.
    printAt(screen, "ABCDE", 25, 78, 0x70);
    EXPECT_EQ(rowText(screen, 25).substr(77), "ABC");
    EXPECT_EQ(rowText(screen, 1), marked(1));
    // Cells are counted on through the rows, so row 0, column 80 is the place just before the
    // first cell. x falls there and is dropped, while y lands on (1, 1).
    printAt(screen, "xy", 0, 80, 0x70);  // the cell before (1, 1) does not exist
    EXPECT_EQ(cellAt(screen, 1, 1), (Cell{'y', 0x70}));
    EXPECT_EQ(cellAt(screen, 1, 2), (Cell{'A', 1}));
}

TEST(DirectWrites, TheDisplayIsFoundOnceAsAColourVga) {
    TextScreen screen;
    EXPECT_FALSE(screen.displayFound);
    // The first direct write looks for the display and sets the flag; a new screen has not done so
    // yet.
    paintAttr(screen, 1, 1, 1, 1, 0x07);
    EXPECT_TRUE(screen.displayFound);
    EXPECT_EQ(findDisplay(screen), 7);
    TextScreen other;
    // Even an empty text, which writes no cell, triggers the search.
    printAt(other, "", 1, 1, 0x07);
    EXPECT_TRUE(other.displayFound);
}

TEST(Palette, StartsWithTheStandardTextModeColours) {
    const TextScreen screen;
    EXPECT_EQ(screen.paletteRegisters, kStandardPaletteRegisters);
    struct Case {
        int index;
        Rgb6 colour;
    };
    // In the first 64 entries bits 0 to 2 add 42 to blue, green and red, and bits 3 to 5 add 21 in
    // the same order. 20 is 16 + 4: green 21, red 42. After 63 the pattern repeats, so 84 equals
    // 20 and 255 equals 63.
    for (const Case& c : {Case{0, {0, 0, 0}}, Case{1, {0, 0, 42}}, Case{4, {42, 0, 0}},
                          Case{7, {42, 42, 42}}, Case{20, {42, 21, 0}}, Case{56, {21, 21, 21}},
                          Case{57, {21, 21, 63}}, Case{62, {63, 63, 21}}, Case{63, {63, 63, 63}},
                          Case{64 + 20, {42, 21, 0}}, Case{255, {63, 63, 63}}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(screen.dac[static_cast<std::size_t>(c.index)], c.colour);
    }
}

TEST(Palette, ADacWriteKeepsSixBitsAndIsSummedForThePresenter) {
    TextScreen screen;
    // The index keeps its low byte, 0x105 becoming 5, and the colours their low six bits: 74 gives
    // 10 and 255 gives 63.
    setDacEntry(screen, 0x105, 64 + 10, 20, 255);
    setDacEntry(screen, 5, 2, 0, 0);
    EXPECT_EQ(screen.dac[5], (Rgb6{2, 0, 0}));
    // The entry itself holds the last write, but the sums run over both: red is 10 + 2 = 12. With
    // the count of 2 a mean can be formed.
    EXPECT_EQ(screen.dacWrites[5].r, 12u);
    EXPECT_EQ(screen.dacWrites[5].g, 20u);
    EXPECT_EQ(screen.dacWrites[5].b, 63u);
    EXPECT_EQ(screen.dacWrites[5].count, 2u);
}

TEST(Blaster, ThePortIsTheHexadecimalNumberAfterTheAField) {
    struct Case {
        const char* value;
        std::optional<std::uint16_t> port;
    };
    // 0 means that the setting is there but holds no usable A field; an unset one (null) gives no
    // value at all. A field starts at the front or after a blank, so the A in IA220 is passed
    // over.
    for (const Case& c : {
             Case{"A220 I5 D1 H5 P330 T6", 0x220},
             Case{"A220", 0x220},
             Case{"a220", 0x220},  // the field's letter in either case
             Case{"T3 A220 I5", 0x220},
             Case{"I7 A240 D3", 0x240},
             Case{"  A2aF  ", 0x2AF},
             Case{"A220I5", 0x220},   // the digits end at the first non-digit
             Case{"A12345", 0x2345},  // wraps in 16 bits
             Case{"AFFFFF", 0xFFFF},
             Case{"I5 D1", 0},  // no A field
             Case{"A", 0},      // no digit after the A
             Case{"AG20", 0},
             Case{"IA220 A300", 0x300},  // an A inside another field is not the A field
             Case{"A220 A330", 0x220},   // the first A field
             Case{" ", 0},
             Case{"", std::nullopt},
             Case{nullptr, std::nullopt},
         }) {
        // A null pointer must not be printed as text, so the unset case gets a label.
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(readBlasterPort(c.value), c.port);
    }
}

TEST(Sampler, ReadSampleHandsOutEveryByteMinus128AcrossRefills) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) {
        // 37 is odd, so the low byte runs through all 256 values before it repeats, and a byte
        // lost or doubled at a refill shows up.
        bytes.push_back(static_cast<std::uint8_t>((i * 37) & 0xFF));
    }
    bytes.insert(bytes.end(), {0x80, 0x00, 0xFF});
    struct Case {
        std::size_t blockSamples;
        std::size_t piece;
    };
    // A block size of 0 must act as 1 and one above the maximum as the maximum. The piece caps
    // what the source gives per read, so short reads are covered too.
    for (const Case& c : {Case{1, 1000}, Case{7, 1000}, Case{64, 5}, Case{kMaxBlockSamples, 300},
                          Case{0, 1000}, Case{kMaxBlockSamples * 2, 100000}}) {
        SCOPED_TRACE(std::to_string(c.blockSamples) + " / " + std::to_string(c.piece));
        MemorySource source(bytes, c.piece);
        Sampler sampler;
        sampler.source = &source;
        sampler.blockSamples = c.blockSamples;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_EQ(readSample(sampler, 0x220), static_cast<int>(bytes[i]) - 128) << i;
        }
        // Handing out the last byte does not set the flag; it takes a further request that finds
        // nothing.
        EXPECT_FALSE(sampler.ended);
        const std::size_t readsBeforeEnd = source.reads();
        // The end gives 0, as a byte of 0x80 does, so a caller has to look at ended to tell
        // silence from the end.
        EXPECT_EQ(readSample(sampler, 0x220), 0);
        EXPECT_TRUE(sampler.ended);
        EXPECT_EQ(readSample(sampler, 0x220), 0);
        EXPECT_EQ(source.reads(), readsBeforeEnd + 1);  // the end is asked for once
        // Refills never ask for more than a block, so the reads follow the smaller size.
        const std::size_t block = std::clamp<std::size_t>(c.blockSamples, 1, kMaxBlockSamples);
        const std::size_t each = std::min(block, c.piece);
        // Division rounding up: 1003 bytes in blocks of 7 take (1003 + 6) / 7 = 144 reads, the
        // last one short.
        EXPECT_EQ(readsBeforeEnd, (bytes.size() + each - 1) / each);
    }
}

TEST(Sampler, EdgeBytesGiveTheirSamples) {
    const std::vector<std::uint8_t> bytes{0x80, 0x00, 0xFF, 0x7F, 0x81};
    MemorySource source(bytes, 100);
    Sampler sampler;
    sampler.source = &source;
    // 0x80 is the middle and gives 0; the ends of the byte range give -128 and 127. The port
    // passed is 0 here, and the samples do not depend on it.
    for (const int expected : {0, -128, 127, -1, 1}) {
        EXPECT_EQ(readSample(sampler, 0), expected);
    }
}

TEST(Sampler, NoSourceIsAnEndOfInput) {
    // The sampler has no source yet, and that must read as the end of input rather than as a
    // failure.
    Sampler sampler;
    EXPECT_EQ(readSample(sampler, 0), 0);
    EXPECT_TRUE(sampler.ended);
    MemorySource empty({}, 10);
    Sampler second;
    second.source = &empty;
    // Called directly, the refill reports an empty source by its result and sets ended itself.
    EXPECT_FALSE(refillSamples(second));
    EXPECT_TRUE(second.ended);
}

}  // namespace
}  // namespace keldora
