// The recognizer on any pattern, fed window by window through appendWindow so that long
// patterns are folded as the loop folds them. The letter must be the one that the plain reading
// of the unfolded pattern gives: one element per run of marks closed by a blank, a dash for a
// run of more than 3, none at all after a leading blank, the first table row that matches.
// The ticker keeps its length and the cursor ends at column 60 of the row it started on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"
#include "decoder/recognizer.h"
#include "fuzz_check.h"
#include "pc/text_screen.h"

namespace {

using keldora::fuzz::require;

// Windows at most in one pattern: three times the fold limit, so that folds happen repeatedly.
constexpr std::size_t kMostWindows = 3 * keldora::kPatternLimit;

// The symbol read straight off the pattern, however long; no early stop.
std::string plainSymbol(std::string_view pattern) {
    std::string symbol;
    for (;;) {
        const std::size_t blank = pattern.find(' ');
        if (blank == std::string_view::npos || blank == 0) {
            return symbol;
        }
        symbol += blank > 3 ? '-' : '.';
        pattern.remove_prefix(blank);
        while (!pattern.empty() && pattern.front() == ' ') {
            pattern.remove_prefix(1);
        }
    }
}

int plainRow(const keldora::MorseTable& table, std::string_view pattern) {
    const std::string symbol = plainSymbol(pattern);
    for (int k = 1; k <= keldora::kMorseRows; ++k) {
        if (table.codes[static_cast<std::size_t>(k)] == symbol) {
            return k;
        }
    }
    return 0;
}

const keldora::MorseTable& morseTable() {
    static const keldora::MorseTable table = [] {
        keldora::MorseTable t;
        keldora::buildMorseTable(t);
        return t;
    }();
    return table;
}

}  // namespace

// Input: ticker length, cursor row, cursor column, the byte after which an extra fold is made,
// then one byte per run of windows: bit 7 mark or space, bits 0-6 the run's length less one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const keldora::MorseTable& table = morseTable();
    const std::size_t tickerLength = 1 + data[0] % 79u;
    const int startRow = 1 + data[1] % keldora::kScreenRows;
    const int startColumn = 1 + data[2] % (keldora::kScreenColumns + 1);
    const std::size_t foldAfter = data[3];

    std::string raw;
    std::string folded;  // folded once after run `foldAfter`, then appended to
    keldora::DecoderState decoder;
    for (std::size_t i = 4; i < size && raw.size() < kMostWindows; ++i) {
        const bool mark = (data[i] & 0x80) != 0;
        const std::size_t run = 1 + (data[i] & 0x7Fu);
        for (std::size_t w = 0; w < run; ++w) {
            raw.push_back(mark ? '*' : ' ');
            folded.push_back(mark ? '*' : ' ');
            keldora::appendWindow(decoder, mark);
            require(decoder.pattern.size() <= keldora::kPatternLimit, "pattern stays bounded");
        }
        if (i - 4 == foldAfter) {
            keldora::foldPattern(folded);
            const std::string once = folded;
            keldora::foldPattern(folded);
            require(folded == once, "folding a folded pattern changes nothing");
        }
    }

    const int row = plainRow(table, raw);
    require(keldora::findRow(table, keldora::symbolOf(raw)) == row, "symbolOf finds the plain row");
    require(plainRow(table, folded) == row, "a folded pattern decodes like the whole one");

    keldora::TextScreen screen;
    keldora::setColour(screen, 14, 0);
    if (startColumn > keldora::kScreenColumns) {
        keldora::moveCursor(screen, startRow, keldora::kScreenColumns);
        keldora::printText(screen, "x");  // leaves a line end pending
    } else {
        keldora::moveCursor(screen, startRow, startColumn);
    }
    const int letterRow = keldora::currentRow(screen);
    std::string ticker;
    for (std::size_t i = 0; i < tickerLength; ++i) {
        ticker.push_back(static_cast<char>('A' + i % 26));
    }
    const std::string tickerBefore = ticker;

    keldora::recognizeLetter(table, decoder.pattern, ticker, screen);

    const char letter = row != 0 ? table.alphabet[static_cast<std::size_t>(row - 1)] : '@';
    require(ticker.size() == tickerLength, "the ticker keeps its length");
    require(ticker == tickerBefore.substr(1) + letter, "the ticker shifts the letter in");
    require(screen.cursorRow == letterRow && screen.cursorColumn == 60,
            "the cursor ends at column 60 of the letter's row");
    const keldora::Cell shown = keldora::cellAt(screen, letterRow, 1);
    const auto glyph = static_cast<std::uint8_t>(row != 0 ? letter : ' ');
    require(shown.ch == glyph && shown.attr == screen.attr,
            "column 1 shows the letter, or a blank when nothing matched");
    return 0;
}
