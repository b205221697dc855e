// Builds the bytes that show a TextScreen on an ANSI terminal: each frame carries only the cells
// whose glyph or resolved colour changed since the frame before.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/text_screen.h"

namespace keldora {

// How colours are written: 24-bit (SGR 38;2 / 48;2) or the nearest of the 256-colour palette
// (SGR 38;5 / 48;5), for terminals without 24-bit colour.
enum class ColourDepth : std::uint8_t { trueColour, palette256 };

// 24-bit colour when COLORTERM says "truecolor" or "24bit", else 256 colours.
ColourDepth colourDepthFromColorterm(std::string_view colorterm);
// "24bit" or "truecolor", and "256"; anything else has no depth.
std::optional<ColourDepth> parseColourDepth(std::string_view name);

// A colour as written to the terminal: 0xRRGGBB for 24-bit colour, the index for 256 colours.
using TerminalColour = std::uint32_t;
inline constexpr TerminalColour kUnknownColour = 0xFFFFFFFF;

struct ShownCell {
    TerminalColour foreground = kUnknownColour;
    TerminalColour background = kUnknownColour;
    std::uint8_t ch = 0;
    bool operator==(const ShownCell&) const = default;
};

// What the terminal shows after the last frame, and the buffer the frames are built in.
struct TerminalFrame {
    ColourDepth depth = ColourDepth::trueColour;
    std::string bytes;  // the last frame built; cleared, not freed, for the next one
    std::array<ShownCell, kScreenRows * kScreenColumns> shown{};
    bool fullRedraw = true;  // the next frame clears the terminal and draws every cell
    // The terminal's cursor (0: not known) and pen colours after the last frame.
    int cursorRow = 0;
    int cursorColumn = 0;
    TerminalColour penForeground = kUnknownColour;
    TerminalColour penBackground = kUnknownColour;
};

// The 8-bit value of a six-bit DAC intensity (0..63 -> 0..255).
inline constexpr std::uint8_t dacTo8Bit(std::uint8_t six) {
    return static_cast<std::uint8_t>((six * 255 + 31) / 63);
}

// The index of the 256-colour palette (cube 16..231 or grey ramp 232..255) nearest to an
// 8-bit colour.
std::uint8_t nearest256Colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The colour that a frame shows for DAC entry `index`: the mean of the colours written to it
// since the last frame, or the entry itself when nothing was written.
Rgb6 shownDacEntry(const TextScreen& screen, int index);

// Builds in frame.bytes the bytes that bring the terminal from frame.shown to `screen`, with
// the screen's top-left cell at the terminal's top-left: cursor moves, SGR colours (attribute
// bits 0-3 foreground, 4-7 background with bit 7 the bright half, never blink) resolved through
// the palette registers and the DAC, and each cell's code page 437 glyph in UTF-8. Takes the DAC
// writes and resets screen.dacWrites. Leaves frame.bytes empty when nothing changed.
void buildFrame(TerminalFrame& frame, TextScreen& screen);

// The next frame starts from a cleared terminal and draws every cell (after a resize, a
// resume, or anything else that disturbed the terminal).
inline void invalidateFrame(TerminalFrame& frame) { frame.fullRedraw = true; }

}  // namespace keldora
