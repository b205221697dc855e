/*
 * Turns the text screen into the escape sequences and UTF-8 that bring a terminal up to date,
 * writing just the cells whose glyph or resolved colours differ from those last sent. buildFrame
 * resolves the 16 attribute colours, then takes each changed cell through moveTo, setPen and the
 * glyph itself. The frame remembers the shown cells, the cursor and the pen from call to call, so
 * its bytes must reach the terminal whole and in order; after a loss, fullRedraw starts again from
 * a cleared terminal.
 */
#include "terminal/terminal_frame.h"

#include "pc/cp437.h"

namespace keldora {

namespace {

// Resets the pen and clears the terminal in its default background.
constexpr std::string_view kClearTerminal = "\x1b[0m\x1b[2J";

// Digits come out lowest first, so they are buffered and written backwards; ten hold the largest
// 32-bit value. The do loop makes 0 print as "0".
void appendNumber(std::string& out, unsigned value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}

unsigned digitCount(unsigned value) {
    unsigned count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// The result is a palette index or a packed 0xRRGGBB, so values made at different depths can't be
// compared.
TerminalColour terminalColour(ColourDepth depth, Rgb6 colour) {
    const std::uint8_t r = dacTo8Bit(colour.r);
    const std::uint8_t g = dacTo8Bit(colour.g);
    const std::uint8_t b = dacTo8Bit(colour.b);
    if (depth == ColourDepth::palette256) {
        return nearest256Colour(r, g, b);
    }
    return static_cast<TerminalColour>(r) << 16 | static_cast<TerminalColour>(g) << 8 | b;
}

// "38;2;r;g;b" or "38;5;n" (with 48 for the background).
void appendColour(std::string& out, ColourDepth depth, bool background, TerminalColour colour) {
    out.append(background ? "48;" : "38;");
    if (depth == ColourDepth::palette256) {
        out.append("5;");
        appendNumber(out, colour);
        return;
    }
    out.append("2;");
    appendNumber(out, colour >> 16 & 0xFF);
    out.push_back(';');
    appendNumber(out, colour >> 8 & 0xFF);
    out.push_back(';');
    appendNumber(out, colour & 0xFF);
}

// Sends just the colours that change, both in one sequence: "38;5;1;48;5;2" between the introducer
// and the "m".
void setPen(TerminalFrame& frame, TerminalColour foreground, TerminalColour background) {
    const bool newForeground = foreground != frame.penForeground;
    const bool newBackground = background != frame.penBackground;
    if (!newForeground && !newBackground) {
        return;
    }
    std::string& out = frame.bytes;
    out.append("\x1b[");
    if (newForeground) {
        appendColour(out, frame.depth, false, foreground);
    }
    if (newBackground) {
        if (newForeground) {
            out.push_back(';');
        }
        appendColour(out, frame.depth, true, background);
    }
    out.push_back('m');
    frame.penForeground = foreground;
    frame.penBackground = background;
}

// The bytes appendCp437AsUtf8 spends on a character; no CP437 character lies beyond the three-byte
// range.
unsigned glyphLength(std::uint8_t ch) {
    const char32_t c = cp437ToUnicode(ch);
    return c < 0x80 ? 1u : c < 0x800 ? 2u : 3u;
}

// Puts the terminal's cursor at (row, column) in the fewest bytes: nothing when it is there,
// a rewrite of up to a few unchanged cells in the pen's colours, a cursor-forward, or a
// cursor position.
void moveTo(TerminalFrame& frame, int row, int column) {
    if (frame.cursorRow == row && frame.cursorColumn == column) {
        return;
    }
    std::string& out = frame.bytes;
    // Column 0 stands for an unknown place, as after the last column, and rules out relative
    // moves.
    if (frame.cursorRow == row && frame.cursorColumn != 0 && frame.cursorColumn < column) {
        const auto gap = static_cast<unsigned>(column - frame.cursorColumn);
        // Introducer and "C" take three bytes, and a count of 1 is left out: a gap of 12 costs 5.
        const unsigned forwardCost = gap == 1 ? 3 : 3 + digitCount(gap);
        const std::size_t first =
            static_cast<std::size_t>((row - 1) * kScreenColumns + frame.cursorColumn - 1);
        unsigned rewriteCost = 0;
        // Stops once rewriting can't win; a tie goes to cursor-forward. Three ASCII cells cost 3
        // against 4 and are rewritten, four cost 4 against 4 and are skipped.
        for (std::size_t i = first; i < first + gap && rewriteCost < forwardCost; ++i) {
            const ShownCell& cell = frame.shown[i];
            // A cell in other colours would need a pen change, which costs more than the move
            // saves.
            if (cell.foreground != frame.penForeground || cell.background != frame.penBackground) {
                rewriteCost = forwardCost;
                break;
            }
            rewriteCost += glyphLength(cell.ch);
        }
        if (rewriteCost < forwardCost) {
            for (std::size_t i = first; i < first + gap; ++i) {
                appendCp437AsUtf8(out, frame.shown[i].ch);
            }
        } else {
            out.append("\x1b[");
            if (gap != 1) {
                appendNumber(out, gap);
            }
            out.push_back('C');
        }
    } else {
        out.append("\x1b[");
        appendNumber(out, static_cast<unsigned>(row));
        if (column != 1) {
            out.push_back(';');
            appendNumber(out, static_cast<unsigned>(column));
        }
        out.push_back('H');
    }
    frame.cursorRow = row;
    frame.cursorColumn = column;
}

}  // namespace

ColourDepth colourDepthFromColorterm(std::string_view colorterm) {
    return colorterm == "truecolor" || colorterm == "24bit" ? ColourDepth::trueColour
                                                            : ColourDepth::palette256;
}

std::optional<ColourDepth> parseColourDepth(std::string_view name) {
    if (name == "24bit" || name == "truecolor") {
        return ColourDepth::trueColour;
    }
    if (name == "256") {
        return ColourDepth::palette256;
    }
    return std::nullopt;
}

// Tries the nearest cube colour and the nearest grey, and keeps the cube on a tie. For 128, 128,
// 128 the cube offers 135 at distance 147, the ramp 128 at distance 0, so the answer is 232 + 12 =
// 244.
std::uint8_t nearest256Colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Cube levels 0, 95, 135, 175, 215, 255; grey ramp 8, 18, ..., 238.
    auto cubeStep = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    auto cubeLevel = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
    const int r = cubeStep(red);
    const int g = cubeStep(green);
    const int b = cubeStep(blue);
    auto distance = [&](int cr, int cg, int cb) {
        return (red - cr) * (red - cr) + (green - cg) * (green - cg) + (blue - cb) * (blue - cb);
    };
    const int cubeDistance = distance(cubeLevel(r), cubeLevel(g), cubeLevel(b));
    const int mean = (red + green + blue) / 3;
    const int greyStep = mean < 8 ? 0 : mean > 238 ? 23 : (mean - 3) / 10;
    const int grey = 8 + 10 * greyStep;
    if (distance(grey, grey, grey) < cubeDistance) {
        return static_cast<std::uint8_t>(232 + greyStep);
    }
    return static_cast<std::uint8_t>(16 + 36 * r + 6 * g + b);
}

// An entry written since the last frame shows the rounded mean of those writes, so quick changes
// between frames blend: a sum of 5 over 2 writes gives 3. Without writes the current value stands.
Rgb6 shownDacEntry(const TextScreen& screen, int index) {
    const auto i = static_cast<std::size_t>(index & 0xFF);
    const DacWrites& w = screen.dacWrites[i];
    if (w.count == 0) {
        return screen.dac[i];
    }
    auto mean = [&w](std::uint64_t sum) {
        return static_cast<std::uint8_t>((sum + w.count / 2) / w.count);
    };
    return Rgb6{mean(w.r), mean(w.g), mean(w.b)};
}

void buildFrame(TerminalFrame& frame, TextScreen& screen) {
    std::array<TerminalColour, 16> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i] = terminalColour(frame.depth, shownDacEntry(screen, screen.paletteRegisters[i]));
    }
    // Cleared only after the colours are resolved, so that the next frame averages its own writes
    // alone.
    screen.dacWrites.fill(DacWrites{});

    std::string& out = frame.bytes;
    out.clear();
    const bool everyCell = frame.fullRedraw;
    if (everyCell) {
        out.append(kClearTerminal);
        // Row 0 matches no cell, so the first move after clearing is an absolute one.
        frame.cursorRow = 0;
        frame.cursorColumn = 0;
        frame.penForeground = kUnknownColour;
        frame.penBackground = kUnknownColour;
        frame.fullRedraw = false;
    }
    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            const auto index = static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1);
            const Cell cell = screen.cells[index];
            const ShownCell wanted{colours[cell.attr & 0x0F], colours[cell.attr >> 4], cell.ch};
            // Colours are compared resolved, so a palette change repaints the cells that use it
            // though their attributes stay the same.
            if (!everyCell && frame.shown[index] == wanted) {
                continue;
            }
            // Moving comes first, while the pen still has the colours of the cells just passed,
            // which lets moveTo rewrite a short gap.
            moveTo(frame, row, column);
            setPen(frame, wanted.foreground, wanted.background);
            appendCp437AsUtf8(out, cell.ch);
            frame.shown[index] = wanted;
            // The cursor stays on column 80 after it is written (no autowrap) or waits to
            // wrap: either way the next move states the position.
            frame.cursorColumn = column < kScreenColumns ? column + 1 : 0;
        }
    }
}

}  // namespace keldora
