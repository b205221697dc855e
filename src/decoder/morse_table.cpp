/*
 * Copies the constant rows into the table, shifting codes up one so rows count from 1.
 */
#include "decoder/morse_table.h"

namespace keldora {

void buildMorseTable(MorseTable& table) {
    table.alphabet = kMorseAlphabet;
    table.codes[0].clear();
    for (int k = 1; k <= kMorseRows; ++k) {
        table.codes[static_cast<std::size_t>(k)] = kMorseCodes[static_cast<std::size_t>(k - 1)];
    }
}

}  // namespace keldora
