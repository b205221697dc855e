// The fixed screen: flag panels with the title and the help lines, the ticker and the status line.
#pragma once

#include <string>
#include <string_view>

#include "decoder/settings.h"
#include "pc/text_screen.h"

namespace keldora {

inline constexpr std::string_view kTitle = "TELVARINOMESKADORYN";

// Paints the panels, writes the title and the help lines and sets the base palette.
// Expects a cleared screen; leaves the cursor and the current colour alone.
void drawFrame(TextScreen& screen);

// Redraws the ticker on row 1 and the settings on row 25; puts the cursor back and leaves the
// colour at 14 on 0. A non-empty `alert` (its first 40 characters) takes the right of row 25 in
// white on red, and the settings move to its left without their key names; without one the
// row is the usual status line.
void drawStatus(TextScreen& screen, const std::string& ticker, const Settings& settings,
                std::string_view alert = {});

// A value's number text: a blank or '-', then its decimal digits.
std::string numberText(long value);

}  // namespace keldora
