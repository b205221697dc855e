// Turns the windows of one letter into a Morse symbol, looks it up and shows the result.
#pragma once

#include <string>
#include <string_view>

#include "decoder/morse_table.h"
#include "pc/text_screen.h"

namespace keldora {

// The dots and dashes of a pattern: one element per run of mark windows that a blank ends
// (a run of more than 3 is a dash). A pattern that starts with a blank gives none. Stops once
// the symbol is longer than any code.
std::string symbolOf(std::string_view pattern);

// The table row whose code is the symbol (first match wins), or 0.
int findRow(const MorseTable& table, std::string_view symbol);

// Prints the letter's character (a blank when nothing matched) at column 1 of the cursor's row,
// shifts it (or '@') into ticker, and leaves the cursor at column 60 of that row.
void recognizeLetter(const MorseTable& table, std::string_view pattern, std::string& ticker,
                     TextScreen& screen);

// ticker becomes its characters 2 to 79 followed by ch.
void shiftTicker(std::string& ticker, char ch);

}  // namespace keldora
