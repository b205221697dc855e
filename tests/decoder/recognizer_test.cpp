/*
 * Checks the path from sampled windows to printed characters. A pattern is a string of '*' and ' '
 * windows; symbolOf turns its closed mark runs into dots and dashes, findRow looks that symbol up
 * in the built table, and recognizeLetter puts the result in the ticker and in column 1 of the
 * screen. Table rows count from 1, so row 0 stands for no match. Folding is judged against
 * plainSymbol, a second and simpler decoder written here, so that symbolOf is not its own judge.
 */
#include "decoder/recognizer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"

namespace keldora {
namespace {

struct Row {
    std::string_view character;
    std::string_view code;
};

// The table as the operator's reference card lists it, row 1 to 60.
std::vector<Row> referenceRows() {
    // Position carries meaning: element k - 1 is row k. The question mark stands at rows 37 and
    // 43, and dropping the repeat would shift the rows after it.
    return {
        {"A", ".-"},       {"B", "-..."},     {"C", "-.-."},    {"D", "-.."},
        {"E", "."},        {"F", "..-."},     {"G", "--."},     {"H", "...."},
        {"I", ".."},       {"J", ".---"},     {"K", "-.-"},     {"L", ".-.."},
        {"M", "--"},       {"N", "-."},       {"O", "---"},     {"P", ".--."},
        {"Q", "--.-"},     {"R", ".-."},      {"S", "..."},     {"T", "-"},
        {"U", "..-"},      {"V", "...-"},     {"W", ".--"},     {"X", "-..-"},
        {"Y", "-.--"},     {"Z", "--.."},     {"0", "-----"},   {"1", ".----"},
        {"2", "..---"},    {"3", "...--"},    {"4", "....-"},   {"5", "....."},
        {"6", "-...."},    {"7", "--..."},    {"8", "---.."},   {"9", "----."},
        {"?", "..--.."},   {"/", "-..-."},    {"+", ".-.-."},   {"=", "-...-"},
        {".", ".-.-.-"},   {",", "--..--"},   {"?", "..--.."},  {"(", "-.--."},
        {")", "-.--.-"},   {"-", "-....-"},   {"\"", ".-..-."}, {"_", "..--.-"},
        {"'", ".----."},   {":", "---..."},   {";", "-.-.-."},  {"$", "...-..-"},
        {"\x8F", ".-.-"},  {"\x85", ".--.-"}, {"\x9F", "----"}, {"\x90", "..-.."},
        {"\xA5", "--.--"}, {"\x95", "---."},  {"\x97", "..--"}, {"\x80", "-.-.."},
    };
}

MorseTable builtTable() {
    MorseTable table;
    buildMorseTable(table);
    return table;
}

// A letter's pattern: two mark windows a dot, five a dash, blanks between, four at the end.
std::string patternOf(std::string_view code) {
    // The code ".-" becomes "** *****    ": two marks, a blank, five marks, then the loop's blank
    // plus the three added at the end.
    std::string pattern;
    for (const char element : code) {
        pattern += element == '.' ? "**" : "*****";
        // The blank after the last element matters too, because a mark run that no blank closes is
        // not counted as an element.
        pattern += ' ';
    }
    return pattern + "   ";
}

// Pattern written as runs: positive n is n mark windows, negative n is -n space windows.
std::string runs(std::initializer_list<int> counts) {
    // The counts {2, -2, 4, -4} give "**  ****    ". A zero adds nothing, and two neighbours of
    // the same sign merge into one longer run.
    std::string pattern;
    for (const int n : counts)
        pattern += std::string(static_cast<std::size_t>(n > 0 ? n : -n), n > 0 ? '*' : ' ');
    return pattern;
}

TEST(MorseTable, HoldsTheSixtyRowsInOrder) {
    const MorseTable table = builtTable();
    ASSERT_EQ(table.alphabet.size(), 60U);
    EXPECT_EQ(table.alphabet, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?/+=.,?()-\"_':;$") +
                                  "\x8F\x85\x9F\x90\xA5\x95\x97\x80");
    // Codes are indexed by row from 1 while alphabet is indexed from 0, so row k pairs codes[k]
    // with alphabet[k - 1] and entry 0 stays empty.
    EXPECT_TRUE(table.codes[0].empty());
    const auto rows = referenceRows();
    // A fatal check, because the loop below indexes rows up to element 59.
    ASSERT_EQ(rows.size(), 60U);
    for (std::size_t k = 1; k <= 60; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        EXPECT_EQ(table.alphabet.substr(k - 1, 1), rows[k - 1].character);
        EXPECT_EQ(table.codes[k], rows[k - 1].code);
    }
}

TEST(MorseTable, EveryCodeOnceExceptTheRepeatedQuestionMark) {
    const MorseTable table = builtTable();
    std::map<std::string, std::vector<int>> rowsOfCode;
    std::size_t longest = 0;
    for (int k = 1; k <= kMorseRows; ++k) {
        const std::string& code = table.codes[static_cast<std::size_t>(k)];
        ASSERT_FALSE(code.empty()) << "row " << k;
        ASSERT_EQ(code.find_first_not_of(".-"), std::string::npos) << "row " << k;
        // Row numbers are collected in ascending order under their code, which lets a repeated
        // code be compared with an exact list of rows.
        rowsOfCode[code].push_back(k);
        longest = std::max(longest, code.size());
    }
    for (const auto& [code, rows] : rowsOfCode) {
        SCOPED_TRACE(code);
        if (code == "..--..") {
            EXPECT_EQ(rows, (std::vector<int>{37, 43}));
        } else {
            EXPECT_EQ(rows.size(), 1U);
        }
    }
    // Sixty rows with one code used twice leave 59 distinct codes.
    EXPECT_EQ(rowsOfCode.size(), 59U);
    // The limit of seven is what makes a symbol of eight or more elements unmatchable; a longer
    // code in the table would break the tests that rely on it.
    EXPECT_EQ(longest, 7U);
    EXPECT_EQ(table.codes[52], "...-..-");
}

TEST(RecognizeLetter, EveryRowFromItsPattern) {
    const MorseTable table = builtTable();
    for (int k = 1; k <= kMorseRows; ++k) {
        const std::string& code = table.codes[static_cast<std::size_t>(k)];
        SCOPED_TRACE("row " + std::to_string(k) + " " + code);
        TextScreen screen;
        // The cursor starts away from column 1 and from column 60, so both the letter's place and
        // the cursor's final place have to come from recognizeLetter.
        moveCursor(screen, 9, 40);
        std::string ticker(79, '=');
        recognizeLetter(table, patternOf(code), ticker, screen);
        const int found = k == 43 ? 37 : k;  // the search stops at row 37 first
        EXPECT_EQ(findRow(table, symbolOf(patternOf(code))), found);
        const char ch = table.alphabet[static_cast<std::size_t>(found - 1)];
        // The cast keeps characters above 0x7F, such as row 53, from turning negative where char
        // is signed.
        EXPECT_EQ(cellAt(screen, 9, 1).ch, static_cast<std::uint8_t>(ch));
        EXPECT_EQ(ticker, std::string(78, '=') + ch);
        EXPECT_EQ(screen.cursorRow, 9);
        EXPECT_EQ(screen.cursorColumn, 60);
    }
}

TEST(RecognizeLetter, WorkedPatterns) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string_view symbol;
        char ticker;  // '@': no match
    };
    const Case cases[] = {
        {"A", runs({2, -2, 4, -4}), ".-", 'A'},
        {"S", runs({3, -1, 3, -1, 3, -3}), "...", 'S'},
        {"T from one long run", runs({7, -5}), "-", 'T'},
        {"question mark is row 37", runs({2, -1, 2, -1, 4, -1, 4, -1, 2, -1, 2, -2}), "..--..",
         '?'},
        {"open last run not counted", runs({1, -3, 4}), ".", 'E'},
        {"three windows are a dot", runs({3, -1}), ".", 'E'},
        {"four windows are a dash", runs({4, -1}), "-", 'T'},
        {"blanks only", runs({-6}), "", '@'},
        {"empty", "", "", '@'},
        {"starts with a blank", runs({-2, 3, -2}), "", '@'},
        {"a single mark window, open", "*", "", '@'},
        {"no such code", runs({2, -2, 2, -2, 2, -2, 4, -2, 2, -2, 2, -4}), "...-..", '@'},
        {"the seven-element row", runs({1, -1, 1, -1, 1, -1, 9, -1, 1, -1, 1, -1, 9, -9}),
         "...-..-", '$'},
        {"eight elements never match",
         runs({1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}), "", '@'},
    };
    const MorseTable table = builtTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty symbol in a case means that only the outcome '@' is fixed, not what symbolOf
        // returns for it.
        if (!c.symbol.empty()) {
            EXPECT_EQ(symbolOf(c.pattern), c.symbol);
        }
        TextScreen screen;
        // Puts a dot in column 1 and marks in columns 8 and 9, so the test sees the dot replaced
        // and the marks left alone.
        printText(screen, ".      **");
        std::string ticker(79, '-');
        recognizeLetter(table, c.pattern, ticker, screen);
        EXPECT_EQ(ticker.back(), c.ticker);
        EXPECT_EQ(ticker.size(), 79U);
        // A failed match shows differently in the two places: '@' in the ticker, but a blank on
        // the screen.
        EXPECT_EQ(cellAt(screen, 1, 1).ch,
                  c.ticker == '@' ? ' ' : static_cast<std::uint8_t>(c.ticker));
        EXPECT_EQ(cellAt(screen, 1, 8).ch, '*');  // only column 1 is written
        EXPECT_EQ(screen.cursorColumn, 60);
    }
}

TEST(RecognizeLetter, AnySymbolLongerThanSevenMatchesNothing) {
    const MorseTable table = builtTable();
    // Eight is the first length beyond the longest code. At that length the loop below builds
    // "-..-..-.", so the symbols mix dots and dashes.
    for (int elements = 8; elements <= 20; ++elements) {
        SCOPED_TRACE(elements);
        std::string pattern;
        for (int i = 0; i < elements; ++i) pattern += i % 3 == 0 ? "***** " : "** ";
        EXPECT_EQ(findRow(table, symbolOf(pattern)), 0);
    }
}

TEST(ShiftTicker, DropsTheFirstKeepsSeventyEightAppendsOne) {
    struct Case {
        std::string before;
        std::string after;
    };
    // The two letters make a shift by the wrong amount visible, since the boundary between them
    // would move. The cases also show that a ticker shorter than 79 keeps its length, an empty one
    // grows to one character, and one of 86 is cut back to 79.
    const std::string banner79 = std::string(40, 'a') + std::string(39, 'b');
    const Case cases[] = {
        {banner79, banner79.substr(1) + 'x'},
        {std::string(78, ' '), std::string(77, ' ') + 'x'},
        {"ab", "bx"},
        {"", "x"},
        {std::string(85, 'y') + "z", std::string(78, 'y') + 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.before.size()));
        std::string ticker = c.before;
        shiftTicker(ticker, 'x');
        EXPECT_EQ(ticker, c.after);
    }
    std::string ticker = banner79;
    // The last of the 500 shifts has i = 499 and appends '9'. The length must not drift over many
    // calls.
    for (int i = 0; i < 500; ++i) shiftTicker(ticker, static_cast<char>('0' + i % 10));
    EXPECT_EQ(ticker.size(), 79U);
    EXPECT_EQ(ticker.back(), '9');
}

// The symbol a pattern gives, straight from the rule: each mark run that a blank closes is one
// element, a dash when longer than 3; a leading blank gives none.
std::string plainSymbol(const std::string& pattern) {
    std::string symbol;
    std::string rest = pattern;
    for (;;) {
        const std::size_t p = rest.find(' ');
        // Here rest starts with a mark unless the whole pattern began with a blank, so p is the
        // length of the current run. For "**  ****    " p is 2 and then 4, giving ".-"; a last run
        // without a blank finds no p and is left out.
        if (p == std::string::npos || p == 0) return symbol;
        symbol += p > 3 ? '-' : '.';
        rest = rest.substr(p);
        const std::size_t next = rest.find_first_not_of(' ');
        if (next == std::string::npos) return symbol;
        rest = rest.substr(next);
    }
}

TEST(FoldPattern, DecodesLikeTheUnfoldedPatternAfterAnyFurtherWindows) {
    const MorseTable table = builtTable();
    std::mt19937_64 random(5);
    // Runs alternate between marks and blanks and are 1 to 40 windows long, mostly short ones near
    // the limit between dot and dash. About a quarter of the patterns start with a blank, and zero
    // runs give an empty pattern.
    auto randomPattern = [&](std::size_t maxRuns) {
        std::string p;
        const std::size_t n = random() % (maxRuns + 1);
        bool mark = random() % 4 != 0;
        for (std::size_t i = 0; i < n; ++i, mark = !mark) {
            const std::size_t length = 1 + (random() % 3 == 0 ? random() % 40 : random() % 6);
            p += std::string(length, mark ? '*' : ' ');
        }
        return p;
    };
    for (int trial = 0; trial < 20000; ++trial) {
        // Six runs hold at most three elements, while 24 can hold twelve, so prefixes both within
        // and beyond the seven-element limit get folded.
        const std::string prefix = randomPattern(trial % 2 == 0 ? 6 : 24);
        // A suffix may begin with marks that lengthen the prefix's open last run: "**" followed by
        // "** " is a dash, not two dots. Folding must therefore keep what can still change.
        const std::string suffix = randomPattern(6);
        std::string foldedPrefix = prefix;
        foldPattern(foldedPrefix);
        ASSERT_LE(foldedPrefix.size(), prefix.size());
        const std::string a = prefix + suffix;
        const std::string b = foldedPrefix + suffix;
        // Rows are compared rather than symbols, so folding may alter a symbol that matches
        // nothing as long as the altered one matches nothing either.
        ASSERT_EQ(findRow(table, plainSymbol(a)), findRow(table, plainSymbol(b)))
            << "prefix |" << prefix << "| suffix |" << suffix << "|";
        ASSERT_EQ(findRow(table, symbolOf(a)), findRow(table, plainSymbol(a)));
    }
}

TEST(AppendWindow, KeepsPatternWithinItsBound) {
    DecoderState decoder;
    for (int i = 0; i < 100000; ++i) {
        // Three marks and 997 blanks per thousand windows, without any letter being taken out, so
        // elements and long gaps both pile up.
        appendWindow(decoder, i % 1000 < 3);
        ASSERT_LE(decoder.pattern.size(), kPatternLimit);
    }
    // Starts the carrier half without old blanks, so that a blank found at the end could only have
    // come from folding.
    decoder.pattern.clear();
    for (int i = 0; i < 100000; ++i) {
        appendWindow(decoder, true);
    }
    EXPECT_LE(decoder.pattern.size(), kPatternLimit);
    EXPECT_EQ(decoder.pattern.find(' '), std::string::npos);
}

}  // namespace
}  // namespace keldora
