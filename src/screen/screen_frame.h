// The fixed screen: flag panels with the title and the help lines, the ticker and the status line.
#pragma once

#include <string>
#include <string_view>

#include "decoder/auto_status.h"
#include "decoder/settings.h"
#include "pc/text_screen.h"

namespace keldora {

inline constexpr std::string_view kTitle = "TELVARINOMESKADORYN";

// Paints the panels, writes the title and the help lines and sets the base palette.
// Expects a cleared screen; leaves the cursor and the current colour alone.
void drawFrame(TextScreen& screen);

// Redraws the ticker on row 1 and the settings on row 25; puts the cursor back and leaves the
// colour at 14 on 0. A non-empty `alert` (its first 40 characters) takes the right of row 25 in
// white on red, and the settings move to its left without their key names. Without one, in
// automatic mode (a phase other than off) the mode's words take the right of the row and the
// settings stand one blank apart so that both fit its 79 columns; otherwise the row is the
// usual status line.
void drawStatus(TextScreen& screen, const std::string& ticker, const Settings& settings,
                std::string_view alert = {}, const AutoStatus& automatic = {});

// The automatic mode's words for the status line, in Italian, at most kAutoTextColumns long:
// "ricerca del segnale", or "AUTO 700 Hz" with " 21 WPM" once the speed is known, or " manuale"
// once a key has taken it. Empty with the phase off.
inline constexpr int kAutoTextColumns = 20;
std::string autoStatusText(const AutoStatus& automatic);

// A value's number text: a blank or '-', then its decimal digits.
std::string numberText(long value);

}  // namespace keldora
