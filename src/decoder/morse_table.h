// The 60-row table of characters and their Morse codes.
#pragma once

#include <array>
#include <string>

namespace keldora {

inline constexpr int kMorseRows = 60;

struct MorseTable {
    std::string alphabet;                           // row k's character at alphabet[k - 1]
    std::array<std::string, kMorseRows + 1> codes;  // codes[k] for row k; codes[0] stays empty
};

void buildMorseTable(MorseTable& table);

}  // namespace keldora
