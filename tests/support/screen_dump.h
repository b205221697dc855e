// Golden screens: a TextScreen as 25 rows of UTF-8 text plus its attribute map, and a diff.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pc/text_screen.h"

namespace keldora::test {

// The screen as text: a line with the cursor and the current attribute, the 25 rows of glyphs
// (code page 437 shown as UTF-8), then the 25 rows of backgrounds (bits 4-7 of each attribute,
// one hex digit a cell) and the 25 rows of foregrounds (bits 0-3), column-aligned with the text.
std::string dumpScreen(const TextScreen& screen);

// Empty when `actual` equals `expected`; otherwise the differing lines, each expected and actual
// one under the other with a row of carets under the differing columns.
std::string diffDumps(std::string_view expected, std::string_view actual);

// Where golden file `name` lies: tests/screen/golden/ under KELDORA_SOURCE_DIR when it is set,
// else in the source tree this program was built from.
std::filesystem::path goldenPath(std::string_view name);

// Compares the screen's dump with golden file `name`: empty when equal, else a readable diff.
// With KELDORA_UPDATE_GOLDEN=1 in the environment the file is rewritten instead (review it).
std::string compareWithGolden(const TextScreen& screen, std::string_view name);

}  // namespace keldora::test
