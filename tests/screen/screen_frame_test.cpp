/*
 * Checks the 80-by-25 text screen cell by cell: three coloured panels on rows 18 to 24, the ticker
 * on row 1 and the settings on row 25. Small builders run the start-up calls in order on a fresh
 * TextScreen, and the tests then read characters and attributes back by row and column, both
 * counted from 1. Expected settings rows come from helpers that spell the layout out a second
 * time, so a deliberate layout change must be made here too. Later tests put a warning or the
 * automatic mode's words on row 25 and check what gives way. Four whole screens are also compared
 * with golden files.
 */
#include "screen/screen_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/signal_colours.h"
#include "support/screen_dump.h"

namespace keldora {
namespace {

// Exactly 79 characters, blanks included: the tests compare it with columns 1 to 79 of row 1,
// while column 80 keeps what the clear left there. A banner of another length breaks those
// comparisons.
constexpr std::string_view kBanner =
    "                 TELVARINOMESKADORYN  decodificatore CW in ricezione  keldora  ";

// Both ends are included and columns count from 1, so index i of the result is column first + i.
// Character codes pass through unchanged, which is why expected texts hold raw bytes such as \x1B
// for an arrow.
std::string rowText(const TextScreen& screen, int row, int first = 1, int last = kScreenColumns) {
    std::string text;
    for (int column = first; column <= last; ++column) {
        text.push_back(static_cast<char>(cellAt(screen, row, column).ch));
    }
    return text;
}

// The start-up sequence: a clear in the start colour, the frame, the status line.
TextScreen startScreen(const Settings& settings, std::string_view ticker = kBanner) {
    // The clear has to come first, since it would wipe whatever was drawn before it. No warning
    // and no automatic status are passed, so this plain form of row 25 also serves later tests as
    // their baseline.
    TextScreen screen;
    clearScreen(screen);
    drawFrame(screen);
    drawStatus(screen, std::string(ticker), settings);
    return screen;
}

// The status line as the layout rules build it, independent of the code under test.
std::string statusLine(const std::string& timeBase, const std::string& letterPause,
                       const std::string& wordSpacing) {
    // The fixed words take 66 columns: 16 before the time base, 18 before the letter pause and 32
    // before the word spacing. That leaves 14 characters for the three numbers, sign or leading
    // blank included, before the line outgrows 80 columns.
    return " + - Base tempi:" + timeBase + "        [ ] Pausa:" + letterPause +
           "         \x1B \x1A" + "  Spaziatura parole:" + wordSpacing;
}

TEST(DrawFrame, StartUpScreenMatchesGolden) {
    const TextScreen screen = startScreen(kDefaultSettings);
    EXPECT_EQ(test::compareWithGolden(screen, "start_defaults.txt"), "");
}

TEST(DrawFrame, PanelsTitleAndHelpLinesLieWhereTheLayoutPutsThem) {
    TextScreen screen;
    clearScreen(screen);
    drawFrame(screen);
    // Every panel cell keeps its panel's attribute except the title's 19 cells.
    for (int row = 18; row <= 24; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
            // The title is 19 letters in columns 31 to 49, inside the middle panel of columns 27
            // to 52. Its attribute differs from the panel's in the foreground digit alone, 6
            // instead of 7. With the VGA's default palette registers, colour 6 is looked up in DAC
            // entry 20, so the title can change colour while the rest of the panel stays.
            const bool title = row == 18 && column >= 31 && column <= 49;
            // The high digit is the background: 2, 15 and 4. By default these map to DAC entries
            // 2, 63 and 4, so rewriting those three entries recolours whole panels without
            // touching a cell.
            const std::uint8_t panel = column <= 26 ? 0x27 : column <= 52 ? 0xF7 : 0x47;
            EXPECT_EQ(cellAt(screen, row, column).attr, title ? 0xF6 : panel);
        }
    }
    EXPECT_EQ(rowText(screen, 18),
              std::string(30, ' ') + "TELVARINOMESKADORYN" + std::string(31, ' '));
    EXPECT_EQ(rowText(screen, 20), std::string(80, ' '));

    struct Help {
        int row;
        std::string_view text;
    };
    // The bytes are code page 437 characters: \x8A is an accented e, \x1B and \x1A the left and
    // right arrows. Each line runs across all the panels, padded with blanks so that no word
    // straddles a panel edge.
    const Help lines[] = {
        {19, "ESC = uscita              INVIO = separatore log     SPAZIO = bandiera si/no"},
        {21, "C     pulizia video"},
        {22, "- e + regolazione tempo   affinch\x8A un punto occupi  circa 1 o 2 asterischi"},
        {23, "[ e ] regolazione numero  dei punti per formare la  pausa tra lettere"},
        {24, "\x1B e \x1A regolazione numero  delle pause tra le parole"},
    };
    for (const Help& line : lines) {
        SCOPED_TRACE("help row " + std::to_string(line.row));
        std::string expected(80, ' ');
        // Index 1 is column 2, so column 1 stays blank. The row keeps its 80 characters as long as
        // the help text has at most 79; a longer one would make the expected string grow.
        expected.replace(1, line.text.size(), line.text);
        EXPECT_EQ(rowText(screen, line.row), expected);
    }
    // Items start in their panels.
    EXPECT_EQ(rowText(screen, 19, 28, 49), "INVIO = separatore log");
    EXPECT_EQ(rowText(screen, 19, 55, 77), "SPAZIO = bandiera si/no");
    // Column 53 is the right panel's first, and its items begin one blank further in, at 54. Here
    // one sentence goes on from the middle panel into the right one.
    EXPECT_EQ(rowText(screen, 22, 54, 75), "circa 1 o 2 asterischi");
    EXPECT_EQ(rowText(screen, 23, 54, 70), "pausa tra lettere");
    EXPECT_EQ(rowText(screen, 24, 28, 52), "delle pause tra le parole");

    // Nothing outside the panels is touched, and the cursor and colour stay.
    for (int row = 1; row <= 17; ++row) {
        EXPECT_EQ(rowText(screen, row), std::string(80, ' '));
        for (int column = 1; column <= kScreenColumns; ++column) {
            ASSERT_EQ(cellAt(screen, row, column).attr, 0x07);
        }
    }
    // The frame is drawn in several colours and places, yet the caller must find the cursor and
    // colour as the clear left them, because text printed next relies on both.
    EXPECT_EQ(screen.cursorRow, 1);
    EXPECT_EQ(screen.cursorColumn, 1);
    EXPECT_EQ(screen.attr, 0x07);
}

// Drawing the frame also sets the panels' colours, so a redraw puts back entries that the signal
// display has changed. The four values are the ones the setBasePalette test expects and must
// change together with them.
TEST(DrawFrame, EndsWithTheBasePalette) {
    TextScreen screen;
    clearScreen(screen);
    drawFrame(screen);
    EXPECT_EQ(screen.dac[2], (Rgb6{0, 32, 12}));
    EXPECT_EQ(screen.dac[63], (Rgb6{63, 63, 63}));
    EXPECT_EQ(screen.dac[4], (Rgb6{32, 5, 0}));
    EXPECT_EQ(screen.dac[62], (Rgb6{63, 49, 11}));
    // The title's entry is not part of the base palette and keeps its standard value.
    EXPECT_EQ(screen.dac[20], standardDacEntry(20));
}

TEST(DrawStatus, DefaultsFillTheStatusLineColumnByColumn) {
    TextScreen screen = startScreen(kDefaultSettings);
    const std::string expected = statusLine(" 700", " 4", " 2");
    // 66 fixed characters plus 4, 2 and 2 for the numbers give 74. Checking the length first keeps
    // a slip in the helper from showing up as a puzzling row difference.
    ASSERT_EQ(expected.size(), 74U);
    EXPECT_EQ(rowText(screen, 25, 1, 74), expected);
    EXPECT_EQ(rowText(screen, 25, 17, 20), " 700");
    EXPECT_EQ(cellAt(screen, 25, 50).ch, 0x1B);
    EXPECT_EQ(cellAt(screen, 25, 52).ch, 0x1A);
    EXPECT_EQ(rowText(screen, 25, 73, 74), " 2");
    EXPECT_EQ(rowText(screen, 25, 75, 80), std::string(6, ' '));
    // The status colour runs on past the text to column 79, with blanks for columns 75 to 79. On
    // row 1, 0x1B is an attribute, unlike the arrow character with the same code in column 50.
    for (int column = 1; column <= 79; ++column) {
        ASSERT_EQ(cellAt(screen, 25, column).attr, 0x1E) << "column " << column;
        ASSERT_EQ(cellAt(screen, 1, column).attr, 0x1B) << "column " << column;
    }
    EXPECT_EQ(cellAt(screen, 25, 80).attr, 0x07);  // the screen clear's blank
    EXPECT_EQ(cellAt(screen, 1, 80).attr, 0x07);
    EXPECT_EQ(rowText(screen, 1, 1, 79), kBanner);
}

TEST(DrawStatus, NumberTextsMoveTheRestOfTheLine) {
    struct Case {
        const char* name;
        Settings settings;
        std::string timeBase, letterPause, wordSpacing;
    };
    // Numbers are not padded to a fixed width, so what follows them shifts. All zeros give 66 + 6
    // = 72 columns; the last three cases each have 14 characters of numbers and end exactly in
    // column 80, the longest line that must not scroll.
    const Case cases[] = {
        {"letterPause -1", {700, -1, 2, -1}, " 700", "-1", " 2"},
        {"timeBase -20", {-20, 4, 2, -1}, "-20", " 4", " 2"},
        {"timeBase 1000", {1000, 4, 2, -1}, " 1000", " 4", " 2"},
        {"all zero", {0, 0, 0, 0}, " 0", " 0", " 0"},
        {"negative, filling column 80", {-99999, INT16_MIN, 0, 0}, "-99999", "-32768", " 0"},
        {"largest 16-bit", {7, INT16_MAX, INT16_MAX, 0}, " 7", " 32767", " 32767"},
        {"fills column 80", {100000, 999, 99, 0}, " 100000", " 999", " 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen;
        // Clearing in 14 on 0 leaves 0x0E in the cells, so column 80 shows by its attribute
        // whether the status line, in 0x1E, has reached it.
        setColour(screen, 14, 0);
        clearScreen(screen);
        drawFrame(screen);
        // A position that neither the clear nor the status line would leave by chance, so the
        // check below shows that the cursor was really put back.
        moveCursor(screen, 9, 33);
        drawStatus(screen, std::string(kBanner), c.settings);
        const std::string line = statusLine(c.timeBase, c.letterPause, c.wordSpacing);
        ASSERT_LE(line.size(), 80U);
        // The blanks fill up to column 79 and the min keeps the unsigned subtraction from
        // wrapping: a line of 72 gets 7 blanks and then one more for the untouched column 80,
        // while a line of 80 gets none.
        std::string expected = line + std::string(79 - std::min<std::size_t>(line.size(), 79), ' ');
        if (expected.size() < 80) {
            expected += ' ';
        }
        EXPECT_EQ(rowText(screen, 25), expected);
        // Column 80 takes the status colour only when a character of the text itself falls there.
        const int lastColouredColumn = line.size() == 80 ? 80 : 79;
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(cellAt(screen, 25, column).attr, column <= lastColouredColumn ? 0x1E : 0x0E)
                << "column " << column;
        }
        EXPECT_EQ(rowText(screen, 1, 1, 79), kBanner);  // nothing scrolled
        EXPECT_EQ(screen.cursorRow, 9);
        EXPECT_EQ(screen.cursorColumn, 33);
        EXPECT_EQ(screen.attr, 0x0E);
    }
}

TEST(DrawStatus, SpotColumnsOfNegativeAndLongNumbers) {
    TextScreen screen = startScreen({700, -1, 2, -1});
    // Columns 1 to 20 hold the first label and " 700", the next 18 the second label, so the letter
    // pause starts in column 39. Its minus takes the place of the leading blank and nothing after
    // it moves.
    EXPECT_EQ(cellAt(screen, 25, 39).ch, '-');
    EXPECT_EQ(cellAt(screen, 25, 40).ch, '1');
    screen = startScreen({-20, 4, 2, -1});
    EXPECT_EQ(rowText(screen, 25, 17, 19), "-20");
    EXPECT_EQ(cellAt(screen, 25, 49).ch, 0x1B);  // one column left of the defaults
    screen = startScreen({1000, 4, 2, -1});
    EXPECT_EQ(rowText(screen, 25, 17, 21), " 1000");
    EXPECT_EQ(rowText(screen, 25, 74, 75), " 2");  // the line ends at column 75
}

TEST(DrawStatus, FifteenCharactersOfNumbersScrollTheSecondTextOntoRow24) {
    // The numbers take 7 + 5 + 3 = 15 characters, one too many. The first text ends in column 46
    // and the second needs 35 columns where 34 are left, so it goes as a whole to another line.
    // Rows 1 to 24 move up by one and it lands on row 24, while row 25 stays in place.
    const TextScreen screen = startScreen({100000, 1000, 99, -1});
    EXPECT_EQ(test::compareWithGolden(screen, "status_overflow.txt"), "");
    // The ticker scrolled off row 1 into nothing; the first text stays on row 25.
    EXPECT_EQ(rowText(screen, 25),
              statusLine(" 100000", " 1000", "").substr(0, 46) + std::string(33, ' ') + ' ');
    const std::string second = "         \x1B \x1A  Spaziatura parole: 99";
    EXPECT_EQ(rowText(screen, 24, 1, 35), second);
    for (int column = 1; column <= 35; ++column) {
        ASSERT_EQ(cellAt(screen, 24, column).attr, 0x1E) << "column " << column;
    }
    EXPECT_EQ(rowText(screen, 23, 2, 52),
              "\x1B e \x1A regolazione numero  delle pause tra le parole");
    EXPECT_EQ(rowText(screen, 17, 31, 49), "TELVARINOMESKADORYN");  // row 18 moved up
    EXPECT_EQ(cellAt(screen, 17, 31).attr, 0xF6);
}

TEST(DrawStatus, ExtremeSettingsOverflowTheSameWay) {
    // The widest values give a first text of 16 + 11 + 18 + 6 = 51 columns and a second of 38. The
    // screen still scrolls once, with the second text whole on row 24.
    const TextScreen screen = startScreen({INT32_MIN, INT16_MIN, INT16_MIN, -1});
    EXPECT_EQ(test::compareWithGolden(screen, "status_extremes.txt"), "");
    EXPECT_EQ(rowText(screen, 24, 1, 38), "         \x1B \x1A  Spaziatura parole:-32768");
}

TEST(DrawStatus, PrintsTheTickerAtItsLength) {
    TextScreen screen;
    setColour(screen, 14, 0);
    clearScreen(screen);
    drawFrame(screen);
    // Moves the cursor to row 2, so that the final check can tell a restored cursor from one left
    // at the top.
    printLine(screen, "");
    // A ticker of blanks shows by its attribute alone. With 78 of them, columns 79 and 80 must
    // keep the clear's 0x0E: row 1 is not padded to a fixed width as row 25 is.
    drawStatus(screen, std::string(78, ' '), kDefaultSettings);
    for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(cellAt(screen, 1, column).attr, column <= 78 ? 0x1B : 0x0E) << column;
    }
    EXPECT_EQ(screen.cursorRow, 2);
    EXPECT_EQ(screen.cursorColumn, 1);
}

// With a warning, row 25 holds the settings without their key names on the left and the
// warning in white on red up to column 79; even the widest values neither scroll nor wrap.
TEST(DrawStatus, AWarningTakesTheRightOfTheStatusLine) {
    // 34 characters, which put the warning in columns 46 to 79 and leave 45 for the settings. The
    // extreme values fill those 45 exactly and cut the last label after "Parole", before its colon
    // and number.
    const std::string_view alert = "Errore di scrittura su KELDORA.TXT";
    struct Case {
        const char* name;
        Settings settings;
        std::string left;
    };
    for (const Case& c :
         {Case{"defaults", kDefaultSettings, " Base tempi: 700  Pausa: 4  Parole: 2"},
          Case{"extremes",
               {INT32_MIN, INT16_MIN, INT16_MIN, -1},
               " Base tempi:-2147483648  Pausa:-32768  Parole"}}) {
        SCOPED_TRACE(c.name);
        TextScreen screen = startScreen(kDefaultSettings);
        // Copied before the cursor moves and the warning is drawn; it supplies the expected rows 1
        // to 24 and the attribute of column 80.
        const TextScreen before = screen;
        moveCursor(screen, 9, 33);
        drawStatus(screen, std::string(kBanner), c.settings, alert);
        const std::string row = rowText(screen, 25);
        EXPECT_EQ(row.substr(0, c.left.size()), c.left);
        EXPECT_EQ(row.substr(45, 34), alert);
        EXPECT_EQ(row[79], ' ');
        for (int column = 1; column <= 80; ++column) {
            const int expected = column <= 45   ? 0x1E
                                 : column <= 79 ? 0x4F
                                                : cellAt(before, 25, 80).attr;
            ASSERT_EQ(cellAt(screen, 25, column).attr, expected) << "column " << column;
        }
        // Nothing else moved: rows 1 to 24 are those of the status line without the warning.
        for (int r = 1; r <= 24; ++r) {
            EXPECT_EQ(rowText(screen, r), rowText(before, r)) << "row " << r;
        }
        EXPECT_EQ(screen.cursorRow, 9);
        EXPECT_EQ(screen.cursorColumn, 33);
        // Drawing the status line leaves 14 on 0 behind instead of the colour it found: this
        // screen began in 0x07, which drawFrame keeps.
        EXPECT_EQ(screen.attr, 0x0E);
    }
}

// The status line of automatic mode, built as the layout rules say: the settings one blank
// apart, then the mode's words ending at column 79.
std::string autoStatusLine(const std::string& timeBase, const std::string& letterPause,
                           const std::string& wordSpacing, const std::string& words) {
    std::string line = " + - Base tempi:" + timeBase + " [ ] Pausa:" + letterPause +
                       " \x1B \x1A Spaziatura parole:" + wordSpacing;
    // Settings and words together must not exceed 79 characters, or the unsigned subtraction wraps
    // and the string cannot be built. With the defaults the settings take 58, so "AUTO 700 Hz 21
    // WPM" with its 18 gets 3 blanks in front.
    line += std::string(79 - line.size() - words.size(), ' ') + words;
    return line;
}

TextScreen autoScreen(const Settings& settings, const AutoStatus& automatic) {
    TextScreen screen;
    clearScreen(screen);
    drawFrame(screen);
    // The braces stand for no warning, which would otherwise take the row from the automatic
    // mode's words.
    drawStatus(screen, std::string(kBanner), settings, {}, automatic);
    return screen;
}

TEST(DrawStatus, AutomaticModeMatchesGolden) {
    const AutoStatus following{AutoStatus::Phase::following, 700, 21, false};
    const TextScreen screen = autoScreen({627, 4, 2, -1}, following);
    EXPECT_EQ(test::compareWithGolden(screen, "status_auto.txt"), "");
}

TEST(DrawStatus, AutomaticModeShowsItsWordsRightOfTheSettings) {
    using Phase = AutoStatus::Phase;
    struct Case {
        const char* name;
        AutoStatus automatic;
        const char* words;
    };
    // A speed of 0 drops the WPM part, and the last flag puts "manuale" in place of the speed even
    // though 18 is given.
    const Case cases[] = {
        {"searching", {Phase::searching, 0, 0, false}, "ricerca del segnale"},
        {"a pitch, no speed yet", {Phase::following, 700, 0, false}, "AUTO 700 Hz"},
        {"pitch and speed", {Phase::following, 700, 21, false}, "AUTO 700 Hz 21 WPM"},
        {"a high pitch", {Phase::following, 2480, 40, false}, "AUTO 2480 Hz 40 WPM"},
        {"the operator has the speed", {Phase::following, 250, 18, true}, "AUTO 250 Hz manuale"},
    };
    const TextScreen plain = startScreen(kDefaultSettings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autoStatusText(c.automatic), c.words);
        const TextScreen screen = autoScreen(kDefaultSettings, c.automatic);
        EXPECT_EQ(rowText(screen, 25, 1, 79), autoStatusLine(" 700", " 4", " 2", c.words));
        for (int column = 1; column <= 79; ++column) {
            ASSERT_EQ(cellAt(screen, 25, column).attr, 0x1E) << column;
        }
        // Column 80 and every other row stay as the screen without automatic mode has them.
        EXPECT_EQ(cellAt(screen, 25, 80), cellAt(plain, 25, 80));
        for (int row = 1; row <= 24; ++row) {
            EXPECT_EQ(rowText(screen, row), rowText(plain, row)) << row;
        }
        EXPECT_EQ(screen.cursorRow, plain.cursorRow);
        EXPECT_EQ(screen.cursorColumn, plain.cursorColumn);
    }
}

TEST(DrawStatus, AutomaticModeCutsItsWordsAtColumn79AndNeverScrolls) {
    const AutoStatus operatorSpeed{AutoStatus::Phase::following, 2480, 40, true};
    const TextScreen screen = autoScreen({INT32_MIN, INT16_MIN, INT16_MIN, -1}, operatorSpeed);
    // These settings take 73 columns. After one blank 5 are left before column 80, so the words
    // shrink to "AUTO " with its trailing blank.
    const std::string settings =
        " + - Base tempi:-2147483648 [ ] Pausa:-32768 \x1B \x1A Spaziatura parole:-32768";
    EXPECT_EQ(
        rowText(screen, 25, 1, 79),
        settings + " " + std::string("AUTO 2480 Hz manuale").substr(0, 79 - 1 - settings.size()));
    EXPECT_EQ(rowText(screen, 24), rowText(startScreen(kDefaultSettings), 24)) << "no scroll";
    EXPECT_EQ(rowText(screen, 1, 1, 79), kBanner);
}

TEST(DrawStatus, AWarningTakesTheRowFromTheAutomaticModesWords) {
    const std::string_view alert = "Errore di scrittura su KELDORA.TXT";
    TextScreen withAuto = startScreen(kDefaultSettings);
    drawStatus(withAuto, std::string(kBanner), kDefaultSettings, alert,
               AutoStatus{AutoStatus::Phase::following, 700, 21, false});
    TextScreen without = startScreen(kDefaultSettings);
    drawStatus(without, std::string(kBanner), kDefaultSettings, alert);
    // Both screens start out alike and get the same warning, so equal dumps mean that the
    // automatic status leaves no trace while a warning is shown.
    EXPECT_EQ(test::dumpScreen(withAuto), test::dumpScreen(without));
}

TEST(DrawStatus, WithTheAutomaticModeOffTheScreenIsTheSameByteForByte) {
    // Two of the three settings overflow, so the scrolling of the plain status line must also be
    // the same when a default AutoStatus is passed.
    const Settings cases[] = {
        kDefaultSettings, {100000, 1000, 99, -1}, {INT32_MIN, INT16_MIN, INT16_MIN, -1}};
    for (const Settings& settings : cases) {
        SCOPED_TRACE(settings.timeBase);
        EXPECT_EQ(test::dumpScreen(autoScreen(settings, AutoStatus{})),
                  test::dumpScreen(startScreen(settings)));
    }
}

TEST(NumberText, BlankOrMinusThenDigits) {
    struct Case {
        long value;
        std::string_view text;
    };
    // Zero counts as positive and gets the blank. LONG_MIN is the hard case, since its magnitude
    // does not fit in a long and negating it would overflow; the text given is that of a 64-bit
    // long.
    for (const Case& c : {Case{0, " 0"}, Case{700, " 700"}, Case{-1, "-1"}, Case{-20, "-20"},
                          Case{INT32_MAX, " 2147483647"}, Case{INT32_MIN, "-2147483648"},
                          Case{INT16_MIN, "-32768"}, Case{LONG_MIN, "-9223372036854775808"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(numberText(c.value), c.text);
    }
}

}  // namespace
}  // namespace keldora
