/*
 * Draws the band map and the single-channel screen into text cells, and keeps the operator's place
 * in the channel list. spectrumLevels and holdPeaks work on the column levels that a
 * BandMapSnapshot carries, and drawSpectrum turns such levels into bars. The drawing functions
 * take the BandMapView as const; followSelection and moveSelection change it through select, which
 * sets id, frequency and scroll position together. Call followSelection on a new snapshot before
 * drawBandMap, or a selected channel that has closed leaves no row highlighted. drawChannelScreen
 * needs no view: it builds on drawFrame and drawStatus and overwrites the help rows.
 */
#include "screen/band_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "decoder/sampling_loop.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"

namespace keldora {

namespace {

// The colours: the ticker's cyan on blue for the title and the headings, the trace's yellow on
// black for the spectrum's channels and the list, the status line's yellow on blue, and the
// frame's three panels for the keys.
constexpr int kTitleAttr = 0x1B;
constexpr int kSpectrumAttr = 0x0B;
constexpr int kChannelColumnAttr = 0x0E;
constexpr int kSelectedColumnAttr = 0x0F;
constexpr int kScaleAttr = 0x03;
constexpr int kListAttr = 0x0E;
constexpr int kCallAttr = 0x0F;
// The high digit is the background and the low one the foreground: black on cyan, against the
// yellow on black of the other rows.
constexpr int kSelectedRowAttr = 0x30;
constexpr int kEmptyListAttr = 0x07;
constexpr int kStatusAttr = 0x1E;
constexpr int kTraceAttr = 0x0E;
// drawFrame paints its panels with the same three values as literals, so changing them here alone
// makes the two screens differ.
constexpr int kLeftPanelAttr = 0x27;
constexpr int kMiddlePanelAttr = 0xF7;
constexpr int kRightPanelAttr = 0x47;

// Scale, labels and heading follow the spectrum down to row 10, but the list's top row, 11, is a
// constant of its own: a taller spectrum has to move it too.
constexpr int kScaleRow = kSpectrumTopRow + kSpectrumRows;  // 8
constexpr int kLabelRow = kScaleRow + 1;
constexpr int kHeadingRow = kLabelRow + 1;
constexpr int kKeysRow = 24;
constexpr int kStatusRow = 25;
// Ticks every 10 columns, from column 6.
constexpr int kFirstTick = 6;
constexpr int kTickSpacing = 10;

// Code page 437 codes, stored in cells as single bytes.
constexpr std::uint8_t kFullBlock = 0xDB;
constexpr std::uint8_t kLowerHalf = 0xDC;
constexpr std::uint8_t kHorizontal = 0xC4;
constexpr std::uint8_t kTeeDown = 0xC2;
constexpr std::uint8_t kTriangleUp = 0x1E;
constexpr char kPointer = '\x10';

// The list's row layout: a pointer, the frequency, the call, SNR, WPM, and the copy.
constexpr int kCopyColumn = 32;
// Lines up with drawChannelRow's format: the frequency ends at column 10, the call starts at 13,
// SNR ends at 26, WPM at 30, and the copy starts at 32.
constexpr std::string_view kHeading = "       kHz  Nominativo SNR WPM Testo";

struct KeyHelp {
    int column;
    std::string_view text;
};
constexpr std::array<KeyHelp, 3> kMapKeys{{
    {2, "\x18 \x19 scelta del canale"},
    {28, "INVIO = ascolto canale"},
    {55, "ESC = uscita"},
}};

void fillRow(TextScreen& screen, int row, int first, int last, int attr) {
    for (int column = first; column <= last; ++column) {
        cellAt(screen, row, column) = Cell{' ', static_cast<std::uint8_t>(attr)};
    }
}

// Cuts the text at column 80: at column 75 there is room for 81 - 75 = 6 characters. A column past
// the screen gives a negative room, raised to 0 before the cast to an unsigned size.
void putText(TextScreen& screen, int row, int column, std::string_view text, int attr) {
    const int room = kScreenColumns + 1 - column;
    printAt(screen, text.substr(0, static_cast<std::size_t>(std::max(room, 0))), row, column, attr);
}

// The width of one column; 0 when both edges are equal, which columnOf must rule out before it
// divides.
double columnKhz(const BandMapSnapshot& map) { return (map.highKhz - map.lowKhz) / kScreenColumns; }

// The column of a frequency, or 0 outside the spectrum.
int columnOf(const BandMapSnapshot& map, double khz) {
    const double width = columnKhz(map);
    if (width <= 0.0 || khz < map.lowKhz || khz > map.highKhz) {
        return 0;
    }
    // With 1 kHz columns from 7000, 7010.5 falls in column 11. The upper edge itself computes to
    // 81, and the clamp brings it back to 80.
    return std::clamp(static_cast<int>(std::floor((khz - map.lowKhz) / width)) + 1, 1,
                      kScreenColumns);
}

void drawSpectrum(TextScreen& screen, const BandMapSnapshot& map, const BandMapView& view) {
    std::array<std::uint8_t, kScreenColumns> attrs{};
    attrs.fill(kSpectrumAttr);
    std::array<std::uint8_t, kScreenColumns> marks{};
    for (const BandMapChannel& c : map.channels) {
        if (const int column = columnOf(map, c.frequencyKhz); column > 0) {
            const bool selected = c.id == view.selectedId;
            const auto at = static_cast<std::size_t>(column - 1);
            // Several channels can share a column. Once the selected one has coloured it, a later
            // neighbour must not take the highlight away.
            if (attrs[at] != kSelectedColumnAttr) {
                attrs[at] = selected ? kSelectedColumnAttr : kChannelColumnAttr;
            }
            marks[at] = 1;
        }
    }
    for (int column = 1; column <= kScreenColumns; ++column) {
        const auto at = static_cast<std::size_t>(column - 1);
        // A level above the top would draw the same full bar; the cap keeps the value in the
        // documented range.
        const int level = std::min<int>(map.spectrum[at], kSpectrumLevels);
        for (int k = 0; k < kSpectrumRows; ++k) {
            const int row = kSpectrumTopRow + kSpectrumRows - 1 - k;
            // k counts cells from the bottom. Level 5 fills k = 0 and 1 (5 >= 2, 5 >= 4), gives k
            // = 2 a lower half (5 == 5) and leaves the rest blank, which also erases a taller bar
            // drawn before.
            const std::uint8_t glyph = level >= 2 * k + 2   ? kFullBlock
                                       : level == 2 * k + 1 ? kLowerHalf
                                                            : std::uint8_t{' '};
            cellAt(screen, row, column) = Cell{glyph, attrs[at]};
        }
        const bool tick = column >= kFirstTick && (column - kFirstTick) % kTickSpacing == 0;
        // A channel's triangle takes precedence over a tick in the same column.
        cellAt(screen, kScaleRow, column) =
            marks[at] != 0 ? Cell{kTriangleUp, attrs[at]}
                           : Cell{tick ? kTeeDown : kHorizontal, std::uint8_t{kScaleAttr}};
    }
    // The labels: each tick's frequency, with the decimals that tell neighbours apart.
    fillRow(screen, kLabelRow, 1, kScreenColumns, kScaleAttr);
    const double spacing = columnKhz(map) * kTickSpacing;
    // A 48 kHz band has 0.6 kHz columns, so ticks lie 6 kHz apart and get one decimal; at 96 kHz
    // they lie 12 kHz apart and need none.
    const int decimals = spacing >= 10.0 ? 0 : spacing >= 1.0 ? 1 : spacing >= 0.1 ? 2 : 3;
    for (int tick = kFirstTick; tick <= kScreenColumns; tick += kTickSpacing) {
        // Column n covers n - 1 to n widths from the left edge, so n - 0.5 is its centre.
        const double khz = map.lowKhz + (tick - 0.5) * columnKhz(map);
        char label[32];
        const int length = std::snprintf(label, sizeof label, "%.*f", decimals, khz);
        // Centres the label on its tick: six characters at tick 6 start at column 3. Labels of
        // equal length start ten columns apart, so the cut to nine below keeps a blank between
        // them.
        const int start = std::max(1, tick - length / 2);
        putText(screen, kLabelRow, start,
                std::string_view(label, static_cast<std::size_t>(std::min(length, 9))), kScaleAttr);
    }
}

void drawChannelRow(TextScreen& screen, int row, const BandMapChannel& c, bool selected) {
    const int attr = selected ? kSelectedRowAttr : kListAttr;
    fillRow(screen, row, 1, kScreenColumns, attr);
    char head[64];
    char wpm[8] = "  -";
    if (c.wpm > 0) {
        std::snprintf(wpm, sizeof wpm, "%3d", std::min(c.wpm, 999));
    }
    // Rounded and limited so that the number takes at most three of its four columns; a wider one
    // would push WPM out from under its heading.
    const long snr = std::clamp(std::lround(c.snrDb), -99L, 999L);
    std::snprintf(head, sizeof head, "%c%9.2f  %-10.10s%4ld %s", selected ? kPointer : ' ',
                  c.frequencyKhz, c.call.c_str(), snr, wpm);
    putText(screen, row, 1, head, attr);
    // Writes the call again in a brighter colour, over the one already in the row. The selected
    // row skips this to keep its bar in one colour.
    if (!c.call.empty() && !selected) {
        putText(screen, row, 13, std::string_view(c.call).substr(0, 10), kCallAttr);
    }
    const std::string_view copy = c.copy;
    // Shows the end of the copy, the newest text: of 60 characters it skips 12, of 20 none. The 48
    // columns from 32 end at 79.
    putText(screen, row, kCopyColumn,
            copy.substr(copy.size() - std::min(copy.size(), kCopyColumns)), attr);
}

void drawList(TextScreen& screen, const BandMapSnapshot& map, const BandMapView& view) {
    fillRow(screen, kHeadingRow, 1, kScreenColumns, kTitleAttr);
    putText(screen, kHeadingRow, 1, kHeading, kTitleAttr);
    // Blanks every list row first, so that channels which have closed leave no text behind when
    // the list gets shorter.
    for (int i = 0; i < kChannelRows; ++i) {
        fillRow(screen, kChannelTopRow + i, 1, kScreenColumns, kListAttr);
    }
    if (map.channels.empty()) {
        putText(screen, kChannelTopRow, 3, "nessun canale aperto: ascolto della banda",
                kEmptyListAttr);
        return;
    }
    const std::optional<std::size_t> selected = selectedIndex(view, map);
    for (int i = 0; i < kChannelRows; ++i) {
        const std::size_t at = view.firstShown + static_cast<std::size_t>(i);
        if (at >= map.channels.size()) {
            break;
        }
        // With nothing selected the optional is empty, which equals no index, so no row is
        // highlighted.
        drawChannelRow(screen, kChannelTopRow + i, map.channels[at], selected == at);
    }
}

void drawKeys(TextScreen& screen, int row, std::span<const KeyHelp> keys) {
    paintAttr(screen, row, 1, row, 26, kLeftPanelAttr);
    paintAttr(screen, row, 27, row, 52, kMiddlePanelAttr);
    paintAttr(screen, row, 53, row, kScreenColumns, kRightPanelAttr);
    printAt(screen, std::string(kScreenColumns, ' '), row, 1, -1);
    for (const KeyHelp& key : keys) {
        printAt(screen, key.text, row, key.column, -1);
    }
}

void drawMapStatus(TextScreen& screen, const BandMapSnapshot& map) {
    fillRow(screen, kStatusRow, 1, static_cast<int>(kBlanks79.size()), kStatusAttr);
    char text[160];
    std::snprintf(text, sizeof text,
                  " Centro %.2f kHz  Ampiezza %.1f kHz  Canali %zu  Spot %zu  Overrun %llu",
                  (map.lowKhz + map.highKhz) / 2.0, map.highKhz - map.lowKhz, map.channels.size(),
                  map.spots, static_cast<unsigned long long>(map.overruns));
    // Fill and text both stop at column 79, so column 80 of this row keeps what it held.
    putText(screen, kStatusRow, 1, std::string_view(text).substr(0, kBlanks79.size()), kStatusAttr);
}

// Scrolls no further than needed to show the index: with 13 rows from 0, index 13 moves the top to
// 1.
void scrollTo(BandMapView& view, std::size_t index, std::size_t count) {
    const auto rows = static_cast<std::size_t>(kChannelRows);
    if (index < view.firstShown) {
        view.firstShown = index;
    } else if (index >= view.firstShown + rows) {
        view.firstShown = index + 1 - rows;
    }
    // Takes up empty rows at the end after channels close: from top 7, a list shrunk to 15 goes
    // back to 2. This cannot hide the index, since the last 13 channels still show.
    view.firstShown = std::min(view.firstShown, count > rows ? count - rows : 0);
}

// The index must be within the channel list. The frequency is stored anew each time, so that the
// search for the nearest channel starts from the last known place.
void select(BandMapView& view, const BandMapSnapshot& map, std::size_t index) {
    view.selectedId = map.channels[index].id;
    view.selectedKhz = map.channels[index].frequencyKhz;
    scrollTo(view, index, map.channels.size());
}

}  // namespace

BandMapKey bandMapKey(std::uint16_t code) {
    for (const BandMapKeyRow& row : kBandMapKeys) {
        if (row.code == code) {
            return row.key;
        }
    }
    return BandMapKey::none;
}

void spectrumLevels(std::span<const float> power, std::span<const float> floor, bool reversed,
                    SpectrumLevels& levels) {
    levels.fill(0);
    const std::size_t bins = std::min(power.size(), floor.size());
    if (bins == 0) {
        return;
    }
    // Keeps a zero floor out of the division and a zero ratio out of the logarithm, which then
    // gives -200 dB and level 0.
    constexpr float kLeastFloor = 1e-20f;
    for (std::size_t column = 0; column < levels.size(); ++column) {
        // Spreads the bins in whole numbers: of 1024, column 0 takes bins 0 to 11 and column 1
        // bins 12 to 24. With fewer bins than columns, the max below gives each column one bin,
        // shared with its neighbours.
        const std::size_t first = column * bins / levels.size();
        const std::size_t last = std::max(first + 1, (column + 1) * bins / levels.size());
        float ratio = 0.0f;
        for (std::size_t bin = first; bin < std::min(last, bins); ++bin) {
            ratio = std::max(ratio, power[bin] / std::max(floor[bin], kLeastFloor));
        }
        const double db = 10.0 * std::log10(std::max(ratio, kLeastFloor));
        // 6 dB gives level 1, 10 dB gives floor(4 / 3) + 1 = 2, and 39 dB reaches 12.
        const double level = std::floor((db - kSpectrumFloorDb) / kSpectrumDbPerLevel) + 1.0;
        // The clamp has to come before the cast: converting a double outside the range of a byte
        // is undefined.
        levels[reversed ? levels.size() - 1 - column : column] =
            static_cast<std::uint8_t>(std::clamp(level, 0.0, double{kSpectrumLevels}));
    }
}

void holdPeaks(SpectrumLevels& shown, const SpectrumLevels& fresh) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // From 9, a fresh 4 shows 8 and a fresh 10 shows 10. The test for 0 keeps an empty column
        // from going to -1, which would wrap to 255.
        shown[i] = std::max<std::uint8_t>(fresh[i], shown[i] > 0 ? shown[i] - 1 : 0);
    }
}

// Searched by id on each call, since a channel's index shifts when others open or close below it
// in frequency.
std::optional<std::size_t> selectedIndex(const BandMapView& view, const BandMapSnapshot& map) {
    for (std::size_t i = 0; i < map.channels.size(); ++i) {
        if (map.channels[i].id == view.selectedId) {
            return i;
        }
    }
    return std::nullopt;
}

void followSelection(BandMapView& view, const BandMapSnapshot& map) {
    if (map.channels.empty()) {
        // `moved` stays as it is: when channels open again after an empty list, id 0 leads to the
        // first of them.
        view.selectedId = 0;
        view.firstShown = 0;
        return;
    }
    if (!view.moved) {
        select(view, map, 0);
        return;
    }
    if (const std::optional<std::size_t> at = selectedIndex(view, map)) {
        // Selecting the same channel again is not idle: it takes over its new frequency and
        // scrolls to its new index.
        select(view, map, *at);
        return;
    }
    std::size_t nearest = 0;
    if (view.selectedId != 0) {
        for (std::size_t i = 1; i < map.channels.size(); ++i) {
            // The strict comparison keeps the earlier channel on a tie: from 7010, 7008 wins over
            // 7012 in a sorted list.
            if (std::abs(map.channels[i].frequencyKhz - view.selectedKhz) <
                std::abs(map.channels[nearest].frequencyKhz - view.selectedKhz)) {
                nearest = i;
            }
        }
    }
    select(view, map, nearest);
}

void moveSelection(BandMapView& view, const BandMapSnapshot& map, long rows) {
    // Settles the selection on this snapshot first, so the step counts from a channel that exists;
    // after it, only an empty list has no index.
    followSelection(view, map);
    const std::optional<std::size_t> at = selectedIndex(view, map);
    if (!at) {
        return;
    }
    // Set even when the step stops at an end: from then on the selection holds to its channel
    // instead of the top one.
    view.moved = true;
    const long last = static_cast<long>(map.channels.size()) - 1;
    select(view, map,
           static_cast<std::size_t>(std::clamp(static_cast<long>(*at) + rows, 0L, last)));
}

void drawBandMap(TextScreen& screen, const BandMapSnapshot& map, const BandMapView& view) {
    setBasePalette(screen);
    fillRow(screen, 1, 1, kScreenColumns, kTitleAttr);
    putText(screen, 1, 2, std::string(kTitle) + "  mappa della banda", kTitleAttr);
    if (map.inputEnded) {
        constexpr std::string_view kEnded = "ingresso terminato";
        // 18 characters from column 62 end at 79.
        putText(screen, 1, kScreenColumns - static_cast<int>(kEnded.size()), kEnded, kTitleAttr);
    }
    drawSpectrum(screen, map, view);
    drawList(screen, map, view);
    drawKeys(screen, kKeysRow, kMapKeys);
    drawMapStatus(screen, map);
}

std::string channelTicker(std::string_view copy) {
    constexpr std::size_t kTickerColumns = kBlanks79.size();
    // The result is always 79 characters: a copy of 5 gets 74 blanks before it, and one of 100
    // loses its first 21.
    const std::size_t shown = std::min(copy.size(), kTickerColumns);
    std::string ticker(kTickerColumns - shown, ' ');
    ticker.append(copy.substr(copy.size() - shown));
    return ticker;
}

void drawChannelScreen(TextScreen& screen, const TextScreen& trace, const std::string& ticker,
                       const Settings& settings, const BandMapChannel& channel, bool closed) {
    screen.attr = 0x07;
    clearScreen(screen);
    drawFrame(screen);
    for (int row = kTraceTopRow; row <= kTraceBottomRow; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            // Takes the characters of the trace but not their colours: the whole trace is drawn in
            // one.
            cellAt(screen, row, column) =
                Cell{cellAt(trace, row, column).ch, static_cast<std::uint8_t>(kTraceAttr)};
        }
    }
    // The help lines give way to the channel: its keys and what the skimmer knows of it.
    for (int row = 19; row <= 24; ++row) {
        // drawFrame has just written its help here, so these rows must be blanked after it and
        // before the channel's lines.
        printAt(screen, std::string(kScreenColumns, ' '), row, 1, -1);
    }
    printAt(screen, "ESC = ritorno alla mappa", 19, 2, -1);
    char line[64];
    std::snprintf(line, sizeof line, "Canale %.2f kHz", channel.frequencyKhz);
    printAt(screen, line, 21, 2, -1);
    // Eleven characters of label and at most 14 of call fill columns 2 to 26, the left panel's
    // last.
    std::snprintf(line, sizeof line, "Nominativo %.14s",
                  channel.call.empty() ? "-" : channel.call.c_str());
    printAt(screen, line, 22, 2, -1);
    if (channel.wpm > 0) {
        std::snprintf(line, sizeof line, "SNR %ld dB  %d WPM", std::lround(channel.snrDb),
                      channel.wpm);
    } else {
        std::snprintf(line, sizeof line, "SNR %ld dB", std::lround(channel.snrDb));
    }
    printAt(screen, line, 23, 2, -1);
    if (closed) {
        printAt(screen, "canale chiuso", 21, 55, -1);
    }
    drawStatus(screen, ticker, settings);
}

}  // namespace keldora
