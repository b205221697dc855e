// The presenter's bytes fed through a real terminal emulator (libvterm) and read back cell by
// cell: glyphs, colours through the palette registers and the DAC, and only changed cells sent.
#include "terminal/terminal_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/cp437.h"
#include "pc/text_screen.h"
#include "support/vterm_screen.h"

namespace keldora {
namespace {

using test::CellColour;
using test::EmulatedTerminal;

CellColour rgb(std::uint32_t value) { return CellColour{false, false, value}; }
CellColour indexed(std::uint32_t value) { return CellColour{true, false, value}; }

// Builds the next frame and feeds it to the emulator; answers the bytes.
std::string present(TerminalFrame& frame, TextScreen& screen, EmulatedTerminal& terminal) {
    buildFrame(frame, screen);
    terminal.feed(frame.bytes);
    return frame.bytes;
}

TextScreen blankScreen(std::uint8_t attr) {
    TextScreen screen;
    screen.attr = attr;
    clearScreen(screen);
    return screen;
}

TEST(TerminalFrame, EveryByteShowsItsCodePage437Glyph) {
    TextScreen screen = blankScreen(0x07);
    for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
        screen.cells[static_cast<std::size_t>(i)].ch = static_cast<std::uint8_t>(i % 256);
    }
    TerminalFrame frame;
    EmulatedTerminal terminal;
    present(frame, screen, terminal);
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            const std::uint8_t ch = cellAt(screen, row, column).ch;
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column) +
                         " byte " + std::to_string(ch));
            // Byte 0 is an empty cell, which the emulator reads back as a blank.
            const char32_t expected = ch == 0 ? U' ' : cp437ToUnicode(ch);
            ASSERT_EQ(terminal.cell(row, column).glyph, expected);
        }
    }
}

TEST(TerminalFrame, TheGlyphsTheScreenDependsOn) {
    struct Case {
        const char* name;
        std::uint8_t byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {"0x1A right arrow", 0x1A, U'\u2192'},
        {"0x1B left arrow", 0x1B, U'\u2190'},
        {"0xFA space glyph", 0xFA, U'\u00B7'},
        {"0x8A e grave", 0x8A, U'\u00E8'},
        {"0x00 blank", 0x00, U' '},
        {"0x07 bullet, not a bell", 0x07, U'\u2022'},
        {"0x0D note, not a CR", 0x0D, U'\u266A'},
        {"0x7F house", 0x7F, U'\u2302'},
        {"0x9B cent, not CSI", 0x9B, U'\u00A2'},
        {"0xFF no-break space", 0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen = blankScreen(0x0E);
        const char text[] = {'<', static_cast<char>(c.byte), '>'};
        printAt(screen, std::string_view(text, 3), 24, 10, 0x0E);
        TerminalFrame frame;
        EmulatedTerminal terminal;
        present(frame, screen, terminal);
        EXPECT_EQ(terminal.cell(24, 10).glyph, U'<');
        EXPECT_EQ(terminal.cell(24, 11).glyph, c.glyph);
        EXPECT_EQ(terminal.cell(24, 12).glyph, U'>') << "the glyph took exactly one cell";
        EXPECT_EQ(terminal.cell(25, 1).glyph, U' ') << "nothing scrolled or moved";
    }
}

TEST(TerminalFrame, ColoursGoThroughThePaletteRegistersAndTheDac) {
    struct Case {
        const char* name;
        std::uint8_t attr;
        CellColour foreground;
        CellColour background;
    };
    // The standard VGA text colours: 1 blue (0,0,42), 2 green, 4 red, 6 brown through DAC entry
    // 20 (42,21,0), 7 light grey, 9 light blue, 11 light cyan, 14 yellow, 15 white.
    const Case cases[] = {
        {"ticker 11 on 1", 0x1B, rgb(0x55FFFF), rgb(0x0000AA)},
        {"trace 14 on 0", 0x0E, rgb(0xFFFF55), rgb(0x000000)},
        {"left panel 7 on 2", 0x27, rgb(0xAAAAAA), rgb(0x00AA00)},
        {"right panel 7 on 4", 0x47, rgb(0xAAAAAA), rgb(0xAA0000)},
        {"middle panel: bit 7 is background 15", 0xF7, rgb(0xAAAAAA), rgb(0xFFFFFF)},
        {"title 6 on 15: brown through entry 20", 0xF6, rgb(0xAA5500), rgb(0xFFFFFF)},
        {"bit 7 with blue: background 9", 0x97, rgb(0xAAAAAA), rgb(0x5555FF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen = blankScreen(c.attr);
        TerminalFrame frame;
        EmulatedTerminal terminal;
        present(frame, screen, terminal);
        for (const auto& [row, column] : {std::pair{1, 1}, std::pair{13, 40}, std::pair{25, 80}}) {
            const test::EmulatedCell cell = terminal.cell(row, column);
            EXPECT_EQ(cell.foreground, c.foreground);
            EXPECT_EQ(cell.background, c.background);
            EXPECT_FALSE(cell.blink) << "bit 7 never blinks";
            EXPECT_FALSE(cell.bold);
        }
    }
}

TEST(TerminalFrame, APaletteChangeRecoloursExactlyTheCellsOfThatColour) {
    // The panels as the frame draws them: 7 on 2, 7 on 15 (bit 7), 7 on 4; the ticker 11 on 1.
    TextScreen screen = blankScreen(0x0E);
    paintAttr(screen, 18, 1, 24, 26, 0x27);
    paintAttr(screen, 18, 27, 24, 52, 0xF7);
    paintAttr(screen, 18, 53, 24, 80, 0x47);
    printAt(screen, "TICKER", 1, 1, 0x1B);
    TerminalFrame frame;
    EmulatedTerminal terminal;
    present(frame, screen, terminal);

    // The flag meter at full scale: entry 2 white, 63 black, 4 white.
    setDacEntry(screen, 2, 63, 63, 63);
    setDacEntry(screen, 63, 0, 0, 0);
    setDacEntry(screen, 4, 63, 63, 63);
    present(frame, screen, terminal);
    EXPECT_EQ(terminal.cell(20, 1).background, rgb(0xFFFFFF));
    EXPECT_EQ(terminal.cell(20, 40).background, rgb(0x000000));
    EXPECT_EQ(terminal.cell(24, 80).background, rgb(0xFFFFFF));
    EXPECT_EQ(terminal.cell(1, 1).background, rgb(0x0000AA)) << "colour 1 untouched";
    EXPECT_EQ(terminal.cell(10, 1).foreground, rgb(0xFFFF55)) << "colour 14 untouched";

    // Many writes between two frames: the frame shows their mean per channel.
    for (int i = 0; i < 3; ++i) {
        setDacEntry(screen, 63, 63, 0, 30);
    }
    setDacEntry(screen, 63, 3, 0, 10);
    present(frame, screen, terminal);
    // (63*3+3)/4 = 48, (30*3+10)/4 = 25: 48 -> 194, 25 -> 101 in eight bits.
    EXPECT_EQ(terminal.cell(18, 27).background, rgb(0xC20065));
    EXPECT_EQ(terminal.cell(24, 52).background, rgb(0xC20065));
    EXPECT_EQ(terminal.cell(18, 26).background, rgb(0xFFFFFF)) << "left panel as before";

    // A palette register moves a colour to another DAC entry.
    screen.paletteRegisters[1] = 4;
    present(frame, screen, terminal);
    EXPECT_EQ(terminal.cell(1, 3).background, rgb(0xFFFFFF)) << "colour 1 now shows entry 4";
    EXPECT_EQ(terminal.cell(1, 3).glyph, U'C');
}

// What a frame prints, without its escape sequences.
std::string printedPart(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b') {
            while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~' && bytes[i] != '[')) {
                ++i;
            }
            continue;
        }
        out.push_back(bytes[i]);
    }
    return out;
}

TEST(TerminalFrame, OnlyChangedCellsAreSent) {
    TextScreen screen = blankScreen(0x07);
    printAt(screen, "HELLO", 3, 10, 0x0E);
    TerminalFrame frame;
    EmulatedTerminal terminal;
    const std::string first = present(frame, screen, terminal);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u) << "the first frame starts from a clear";

    buildFrame(frame, screen);
    EXPECT_TRUE(frame.bytes.empty()) << "nothing changed, nothing sent";

    // Scribble over the emulator: whatever the next frame leaves alone keeps the scribble.
    const std::string scribble = "\x1b[H" + std::string(kScreenRows * kScreenColumns - 1, 'X');
    terminal.feed(scribble);
    cellAt(screen, 3, 12).ch = 'x';
    cellAt(screen, 25, 80).ch = '!';
    setDacEntry(screen, 62, 0, 63, 0);  // colour 14, that of HELLO only, turns green
    present(frame, screen, terminal);
    EXPECT_EQ(terminal.rowText(3).substr(9, 5), "HExLO") << "recoloured or changed: re-sent";
    EXPECT_EQ(terminal.cell(3, 10).foreground, rgb(0x00FF00));
    EXPECT_EQ(terminal.cell(25, 80).glyph, U'!');
    EXPECT_EQ(terminal.cell(3, 9).glyph, U'X') << "unchanged: not sent";
    EXPECT_EQ(terminal.cell(3, 15).glyph, U'X');
    EXPECT_EQ(terminal.cell(1, 1).glyph, U'X');

    // No DAC write since: the entry stays as written and nothing is re-sent for it.
    buildFrame(frame, screen);
    EXPECT_TRUE(frame.bytes.empty());
    cellAt(screen, 7, 7).ch = 'Q';
    const std::string one = present(frame, screen, terminal);
    EXPECT_EQ(printedPart(one), "Q") << one;
    EXPECT_EQ(terminal.cell(7, 7).glyph, U'Q');
}

TEST(TerminalFrame, InvalidatingRedrawsEveryCell) {
    TextScreen screen = blankScreen(0x1B);
    printAt(screen, "ROW ONE", 1, 1, 0x1B);
    TerminalFrame frame;
    EmulatedTerminal terminal;
    present(frame, screen, terminal);
    terminal.feed("\x1b[H" + std::string(kScreenRows * kScreenColumns - 1, 'X'));
    invalidateFrame(frame);
    present(frame, screen, terminal);
    EXPECT_EQ(terminal.rowText(1).substr(0, 7), "ROW ONE");
    for (int row = 1; row <= kScreenRows; ++row) {
        EXPECT_EQ(terminal.rowText(row).find('X'), std::string::npos) << "row " << row;
    }
}

TEST(TerminalFrame, TheFallbackUsesThe256ColourPalette) {
    struct Case {
        const char* name;
        std::uint8_t attr;
        std::uint32_t foreground;
        std::uint32_t background;
    };
    // Cube index 16 + 36r + 6g + b over the levels 0, 95, 135, 175, 215, 255; greys 232-255.
    const Case cases[] = {
        {"14 on 0: yellow (255,255,85) on black", 0x0E, 227, 16},
        {"11 on 1: cyan (85,255,255) on blue (0,0,170)", 0x1B, 87, 19},
        {"7 on 15: grey 170 is a ramp grey, white the cube's", 0xF7, 248, 231},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen = blankScreen(c.attr);
        TerminalFrame frame;
        frame.depth = ColourDepth::palette256;
        EmulatedTerminal terminal;
        const std::string bytes = present(frame, screen, terminal);
        EXPECT_EQ(bytes.find("38;2;"), std::string::npos) << "no 24-bit colour at all";
        EXPECT_EQ(terminal.cell(5, 5).foreground, indexed(c.foreground));
        EXPECT_EQ(terminal.cell(5, 5).background, indexed(c.background));
    }
}

// Checks that `bytes` holds nothing the terminal acts on but cursor moves, SGR colours and the
// clear of a full redraw: every other byte is part of a printable UTF-8 glyph. Answers the
// first offence, or an empty string.
std::string findForeignControl(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b == 0x1B) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                return "ESC without [ at " + std::to_string(i);
            }
            std::size_t j = i + 2;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                ++j;
            }
            if (j >= bytes.size()) {
                return "unfinished CSI at " + std::to_string(i);
            }
            const char final = bytes[j];
            const std::string_view whole = bytes.substr(i, j + 1 - i);
            const bool allowed = final == 'H' || final == 'C' || final == 'm' ||
                                 (final == 'J' && whole == "\x1b[2J");
            if (!allowed) {
                return "CSI ending in " + std::string(1, final) + " at " + std::to_string(i);
            }
            i = j + 1;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            return "C0 control " + std::to_string(b) + " at " + std::to_string(i);
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A UTF-8 sequence: well formed, and not a C1 control (U+0080-U+009F).
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
            return "bad UTF-8 lead at " + std::to_string(i);
        }
        char32_t cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                return "bad UTF-8 continuation at " + std::to_string(i);
            }
            cp = cp << 6 | (c & 0x3F);
        }
        if (cp >= 0x80 && cp <= 0x9F) {
            return "C1 control at " + std::to_string(i);
        }
        i += static_cast<std::size_t>(length);
    }
    return "";
}

TEST(TerminalFrame, NoByteOfTheScreenReachesTheTerminalAsAControl) {
    TerminalFrame frame;
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE("byte " + std::to_string(byte));
        // Every cell holds the byte, in attributes that change along the screen.
        TextScreen screen;
        for (std::size_t i = 0; i < screen.cells.size(); ++i) {
            screen.cells[i] = Cell{static_cast<std::uint8_t>(byte), static_cast<std::uint8_t>(i)};
        }
        buildFrame(frame, screen);
        ASSERT_EQ(findForeignControl(frame.bytes), "");
    }

    // All 256 bytes as ticker text through printAt and printText, over frames that only send
    // what changed.
    TextScreen screen = blankScreen(0x0E);
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    invalidateFrame(frame);
    buildFrame(frame, screen);
    for (std::size_t start = 0; start < all.size(); start += 79) {
        printAt(screen, std::string_view(all).substr(start, 79), 1, 1, 0x1B);
        moveCursor(screen, 5, 1);
        printText(screen, std::string_view(all).substr(start, 79));
        buildFrame(frame, screen);
        ASSERT_EQ(findForeignControl(frame.bytes), "") << "from byte " << start;
        EmulatedTerminal terminal;
        invalidateFrame(frame);
        present(frame, screen, terminal);
        for (std::size_t k = 0; k < 79 && start + k < all.size(); ++k) {
            const auto ch = static_cast<std::uint8_t>(all[start + k]);
            const char32_t glyph = ch == 0 ? U' ' : cp437ToUnicode(ch);
            ASSERT_EQ(terminal.cell(1, static_cast<int>(k) + 1).glyph, glyph) << int(ch);
            ASSERT_EQ(terminal.cell(5, static_cast<int>(k) + 1).glyph, glyph) << int(ch);
        }
    }
}

}  // namespace
}  // namespace keldora
