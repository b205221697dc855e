/*
 * Collects the windows of a letter as '*' and ' ' characters, then turns them into a symbol, a
 * table row and a character for the screen and the ticker. appendWindow grows the pattern, folding
 * it first when it is long, and recognizeLetter reads it once the letter has ended. Folding must
 * therefore leave the symbol that symbolOf reads from the pattern unchanged.
 */
#include "decoder/recognizer.h"

#include <algorithm>

#include "decoder/decoder_state.h"

namespace keldora {

namespace {

constexpr std::size_t kLongestCode = 7;
constexpr std::size_t kDashRun = 4;  // a run of 4 or more mark windows is a dash

}  // namespace

std::string symbolOf(std::string_view pattern) {
    std::string symbol;
    std::size_t at = 0;
    // Stops at eight elements, one more than the longest code, so an overlong symbol matches no
    // row.
    while (symbol.size() <= kLongestCode) {
        const std::size_t blank = pattern.find(' ', at);
        if (blank == std::string_view::npos || blank == at) {
            break;  // no blank left (an open run is not counted), or a run starting with a blank
        }
        // For example, "**** * " has runs of 4 and 1 and gives "-.", row 14.
        symbol.push_back(blank - at >= kDashRun ? '-' : '.');
        at = pattern.find_first_not_of(' ', blank);
        if (at == std::string_view::npos) {
            break;
        }
    }
    return symbol;
}

int findRow(const MorseTable& table, std::string_view symbol) {
    // Starts at row 1, so an empty symbol misses the empty codes[0] and gives 0.
    for (int k = 1; k <= kMorseRows; ++k) {
        if (table.codes[static_cast<std::size_t>(k)] == symbol) {
            return k;
        }
    }
    return 0;
}

void recognizeLetter(const MorseTable& table, std::string_view pattern, std::string& ticker,
                     TextScreen& screen) {
    const std::string symbol = symbolOf(pattern);
    moveCursor(screen, currentRow(screen), 1);
    const int row = findRow(table, symbol);
    if (row != 0) {
        const char ch = table.alphabet[static_cast<std::size_t>(row - 1)];
        printText(screen, std::string_view(&ch, 1));
        shiftTicker(ticker, ch);
    } else {
        printText(screen, " ");
        shiftTicker(ticker, '@');
    }
    moveCursor(screen, currentRow(screen), 60);
}

void shiftTicker(std::string& ticker, char ch) {
    if (!ticker.empty()) {
        ticker.erase(0, 1);
    }
    // Caps the ticker at 79 characters; a shorter one that is not empty keeps its length.
    if (ticker.size() > 78) {
        ticker.resize(78);
    }
    ticker.push_back(ch);
}

void foldPattern(std::string& pattern) {
    if (pattern.empty()) {
        return;
    }
    if (pattern.front() == ' ') {
        pattern.assign(1, ' ');  // decodes to nothing whatever follows
        return;
    }
    // Folds in place: out cannot pass at, since no run grows.
    std::size_t out = 0;
    std::size_t closedRuns = 0;
    std::size_t at = 0;
    const std::size_t size = pattern.size();
    while (at < size) {
        std::size_t run = 0;
        while (at < size && pattern[at] == '*') {
            ++run;
            ++at;
        }
        const bool closed = at < size;
        while (at < size && pattern[at] == ' ') {
            ++at;
        }
        // Past eight closed runs the symbol can never match; later runs change nothing.
        if (closedRuns < kLongestCode + 1 || !closed) {
            // Four marks are enough for a dash, and an open run keeps its marks because later
            // windows may lengthen it. At most 8 * 5 + 4 = 44 characters remain.
            const std::size_t keep = std::min(run, kDashRun);
            for (std::size_t i = 0; i < keep; ++i) pattern[out++] = '*';
            if (closed) pattern[out++] = ' ';
        }
        if (closed) {
            ++closedRuns;
        }
    }
    pattern.resize(out);
}

void appendWindow(DecoderState& decoder, bool mark) {
    if (decoder.pattern.size() >= kPatternLimit) {
        foldPattern(decoder.pattern);
    }
    decoder.pattern.push_back(mark ? '*' : ' ');
}

}  // namespace keldora
