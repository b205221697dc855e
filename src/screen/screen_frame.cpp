/*
 * Draws the fixed lower panels of the single-signal screen and refreshes its two changing rows,
 * the ticker on row 1 and the status on row 25. drawFrame paints rows 18 to 24, which drawStatus
 * leaves alone, so the status can be redrawn on its own. Row 25 has three layouts: plain settings,
 * settings with the automatic mode's words, and a shortened form that makes room for an alert. The
 * mode's words come from one formatter, which autoStatusText uses too.
 */
#include "screen/screen_frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "screen/signal_colours.h"

namespace keldora {

namespace {

constexpr char kLeftArrow = '\x1B';
constexpr char kRightArrow = '\x1A';
// The longest alert covers columns 40 to 79. The shortened settings beside it have 29 characters
// of fixed text, which leaves 10 for the three numbers.
constexpr std::size_t kAlertColumns = 40;

struct HelpLine {
    int row;
    std::string_view text;
};

// Each item's blanks place it in its panel: columns 2, 28 and 54 or 55.
constexpr std::array<HelpLine, 5> kHelpLines{{
    {19, "ESC = uscita              INVIO = separatore log     SPAZIO = bandiera si/no"},
    {21, "C     pulizia video"},
    {22, "- e + regolazione tempo   affinch\x8A un punto occupi  circa 1 o 2 asterischi"},
    {23, "[ e ] regolazione numero  dei punti per formare la  pausa tra lettere"},
    {24, "\x1B e \x1A regolazione numero  delle pause tra le parole"},
}};
// The blanks inside the texts place the items, so an edit that changes a line's length would shift
// what follows into the wrong panel; here it stops the build instead.
static_assert(kHelpLines[0].text.size() == 76 && kHelpLines[1].text.size() == 19 &&
              kHelpLines[2].text.size() == 74 && kHelpLines[3].text.size() == 69 &&
              kHelpLines[4].text.size() == 51);

}  // namespace

std::string numberText(long value) {
    char text[24];
    // A blank holds the place of the sign: 25 gives " 25" and -3 gives "-3". Subtracting as
    // unsigned gets the magnitude even of the lowest long, whose negation would overflow.
    std::snprintf(
        text, sizeof text, "%c%lu", value < 0 ? '-' : ' ',
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value));
    return text;
}

void drawFrame(TextScreen& screen) {
    // The panels are painted before the texts, which pass -1 instead of a colour of their own.
    paintAttr(screen, 18, 1, 24, 26, 0x27);
    paintAttr(screen, 18, 27, 24, 52, 0xF7);
    paintAttr(screen, 18, 53, 24, 80, 0x47);
    printAt(screen, kTitle, 18, 31, 0xF6);
    for (const HelpLine& line : kHelpLines) {
        printAt(screen, line.text, line.row, 2, -1);
    }
    setBasePalette(screen);
}

namespace {

constexpr std::string_view kSearchingText = "ricerca del segnale";

// autoStatusText into a fixed buffer: answers its length.
int formatAutoStatus(const AutoStatus& automatic, char* text, std::size_t size) {
    switch (automatic.phase) {
        case AutoStatus::Phase::off: break;
        case AutoStatus::Phase::searching:
            return std::snprintf(text, size, "%.*s", static_cast<int>(kSearchingText.size()),
                                 kSearchingText.data());
        case AutoStatus::Phase::following:
            // A speed set by the operator comes before a measured one, so the number is left out
            // even when wpm is known.
            if (automatic.operatorHasSpeed) {
                return std::snprintf(text, size, "AUTO %d Hz manuale", automatic.pitchHz);
            }
            if (automatic.wpm > 0) {
                return std::snprintf(text, size, "AUTO %d Hz %d WPM", automatic.pitchHz,
                                     automatic.wpm);
            }
            return std::snprintf(text, size, "AUTO %d Hz", automatic.pitchHz);
    }
    // Reached when the mode is off: an empty text, still terminated, and length 0.
    text[0] = '\0';
    return 0;
}

// Automatic mode's row 25 into `row`: the settings one blank apart, then the mode's words ending
// at column 79 (at least one blank after the settings); whatever would pass column 79 is cut, so
// the row never wraps. Answers its length.
int formatAutoRow(const Settings& settings, const AutoStatus& automatic, char* row,
                  std::size_t size) {
    const int settingsLength = std::snprintf(
        row, size, " + - Base tempi:%s [ ] Pausa:%s %c %c Spaziatura parole:%s",
        numberText(settings.timeBase).c_str(), numberText(settings.letterPause).c_str(), kLeftArrow,
        kRightArrow, numberText(settings.wordSpacing).c_str());
    char words[kAutoTextColumns * 2];
    const int wordsLength = formatAutoStatus(automatic, words, sizeof words);
    constexpr int kLast = kScreenColumns - 1;
    // Offsets count from 0. An 18-character text such as "AUTO 600 Hz 25 WPM" starts at 79 - 18 =
    // 61, column 62; settings 65 long push it to 66, and its last 5 characters are cut.
    const int at = std::min(std::max(settingsLength + 1, kLast - wordsLength), kLast);
    // Also overwrites the terminator snprintf left after the settings, so the row must be read by
    // the returned length, not as a C string.
    std::fill(row + std::min(settingsLength, kLast), row + at, ' ');
    const int length = std::min(at + wordsLength, kLast);
    std::copy_n(words, length - at, row + at);
    return length;
}

}  // namespace

void drawStatus(TextScreen& screen, const std::string& ticker, const Settings& settings,
                std::string_view alert, const AutoStatus& automatic) {
    // Built in fixed buffers: this runs at every letter end and must not allocate.
    char first[kScreenColumns * 2];
    char second[64];
    int firstLength = 0;
    int secondLength = 0;
    // An alert takes precedence over the automatic mode, whose words are not shown while it
    // stands.
    if (alert.empty() && automatic.phase != AutoStatus::Phase::off) {
        firstLength = formatAutoRow(settings, automatic, first, sizeof first);
    } else if (alert.empty()) {
        firstLength = std::snprintf(first, sizeof first, " + - Base tempi:%s        [ ] Pausa:%s",
                                    numberText(settings.timeBase).c_str(),
                                    numberText(settings.letterPause).c_str());
        secondLength =
            std::snprintf(second, sizeof second, "         %c %c  Spaziatura parole:%s", kLeftArrow,
                          kRightArrow, numberText(settings.wordSpacing).c_str());
    } else {
        firstLength = std::snprintf(first, sizeof first, " Base tempi:%s  Pausa:%s",
                                    numberText(settings.timeBase).c_str(),
                                    numberText(settings.letterPause).c_str());
        secondLength = std::snprintf(second, sizeof second, "  Parole:%s",
                                     numberText(settings.wordSpacing).c_str());
    }

    // The caller's cursor position is put back at the end, but not its colour: it finds 14 on 0
    // set afterwards.
    const CursorPosition saved = getCursor(screen);
    moveCursor(screen, 1, 1);
    setColour(screen, 11, 1);
    printLine(screen, ticker);
    setColour(screen, 14, 9);
    moveCursor(screen, 25, 1);
    // Blanks the row first, so that a shorter text leaves nothing of a longer one; 79 columns, as
    // a character in column 80 could wrap.
    printText(screen, kBlanks79);
    moveCursor(screen, 25, 1);
    printText(screen, std::string_view(first, static_cast<std::size_t>(firstLength)));
    printText(screen, std::string_view(second, static_cast<std::size_t>(secondLength)));
    if (!alert.empty()) {
        alert = alert.substr(0, kAlertColumns);
        // Ends at column 79, as the row's blanks do; it is drawn last, so a long value under it
        // gives way.
        setColour(screen, 15, 4);
        // An alert of 17 characters starts at 79 - 17 + 1 = 63.
        moveCursor(screen, 25, static_cast<int>(kBlanks79.size() - alert.size()) + 1);
        printText(screen, alert);
    }
    setColour(screen, 14, 0);
    moveCursor(screen, saved.row, saved.column);
}

std::string autoStatusText(const AutoStatus& automatic) {
    char text[kAutoTextColumns * 2];
    const int length = formatAutoStatus(automatic, text, sizeof text);
    // snprintf answers a negative number on failure, which would become a huge size in the cast;
    // it gives an empty string instead.
    return std::string(text, static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace keldora
