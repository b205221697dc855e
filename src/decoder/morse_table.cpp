#include "decoder/morse_table.h"

namespace keldora {

namespace {

// Row order matters: the search stops at the first match, and row 43 repeats row 37.
constexpr std::array<const char*, kMorseRows> kCodes{
    ".-",     "-...",   "-.-.",    "-..",    ".",      "..-.",   "--.",    "....",  "..",
    ".---",   "-.-",    ".-..",    "--",     "-.",     "---",    ".--.",   "--.-",  ".-.",
    "...",    "-",      "..-",     "...-",   ".--",    "-..-",   "-.--",   "--..",  "-----",
    ".----",  "..---",  "...--",   "....-",  ".....",  "-....",  "--...",  "---..", "----.",
    "..--..", "-..-.",  ".-.-.",   "-...-",  ".-.-.-", "--..--", "..--..", "-.--.", "-.--.-",
    "-....-", ".-..-.", "..--.-",  ".----.", "---...", "-.-.-.", "...-..-", ".-.-", ".--.-",
    "----",   "..-..",  "--.--",   "---.",   "..--",   "-.-.."};

}  // namespace

void buildMorseTable(MorseTable& table) {
    table.alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?/+=.,?()-";
    table.alphabet += '"';
    table.alphabet += "_':;$\x8F\x85\x9F\x90\xA5\x95\x97\x80";
    table.codes[0].clear();
    for (int k = 1; k <= kMorseRows; ++k) {
        table.codes[static_cast<std::size_t>(k)] = kCodes[static_cast<std::size_t>(k - 1)];
    }
}

}  // namespace keldora
