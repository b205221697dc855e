// The 60-row table of characters and their Morse codes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace keldora {

inline constexpr int kMorseRows = 60;

// Row k's character (code page 437) at kMorseAlphabet[k - 1] and its code at kMorseCodes[k - 1].
// Row order matters: the search stops at the first match, and row 43 repeats row 37.
inline constexpr std::string_view kMorseAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?/+=.,?()-\"_':;$\x8F\x85\x9F\x90\xA5\x95\x97\x80";
inline constexpr std::array<std::string_view, kMorseRows> kMorseCodes{
    ".-",     "-...",   "-.-.",   "-..",    ".",      "..-.",   "--.",     "....",  "..",
    ".---",   "-.-",    ".-..",   "--",     "-.",     "---",    ".--.",    "--.-",  ".-.",
    "...",    "-",      "..-",    "...-",   ".--",    "-..-",   "-.--",    "--..",  "-----",
    ".----",  "..---",  "...--",  "....-",  ".....",  "-....",  "--...",   "---..", "----.",
    "..--..", "-..-.",  ".-.-.",  "-...-",  ".-.-.-", "--..--", "..--..",  "-.--.", "-.--.-",
    "-....-", ".-..-.", "..--.-", ".----.", "---...", "-.-.-.", "...-..-", ".-.-",  ".--.-",
    "----",   "..-..",  "--.--",  "---.",   "..--",   "-.-.."};
static_assert(kMorseAlphabet.size() == kMorseRows);

// The table as the recognizer reads it, built from the rows above.
struct MorseTable {
    std::string alphabet;                           // row k's character at alphabet[k - 1]
    std::array<std::string, kMorseRows + 1> codes;  // codes[k] for row k; codes[0] stays empty
};

void buildMorseTable(MorseTable& table);

}  // namespace keldora
