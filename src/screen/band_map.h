// The skimmer's band map on the 80x25 screen, drawn from a plain record: the band's spectrum in
// character cells over its frequency scale, the open channels sorted by frequency with the
// operator's selection, and a status row; and one channel's single-signal screen, for a dive
// into it. Writes cells, never escapes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/settings.h"
#include "pc/text_screen.h"

namespace keldora {

// Rows 2 to 7 carry the spectrum, two levels a cell (a lower half block, then a full one).
inline constexpr int kSpectrumTopRow = 2;
inline constexpr int kSpectrumRows = 6;
inline constexpr int kSpectrumLevels = 2 * kSpectrumRows;
// A level is this many dB; level 1 starts this far over the noise floor, so that the noise's
// own peaks (the strongest of a column's bins stands some 7 dB over their mean) barely show.
inline constexpr double kSpectrumDbPerLevel = 3.0;
inline constexpr double kSpectrumFloorDb = 6.0;
// The channel list: rows 11 to 23.
inline constexpr int kChannelTopRow = 11;
inline constexpr int kChannelRows = 13;
// The end of a channel's copy that its row shows.
inline constexpr std::size_t kCopyColumns = 48;

using SpectrumLevels = std::array<std::uint8_t, kScreenColumns>;

struct BandMapChannel {
    std::uint32_t id = 0;
    double frequencyKhz = 0.0;  // at radio frequency when the dial is known, else the offset
    std::string call;           // empty until one is heard
    double snrDb = 0.0;
    int wpm = 0;       // 0 until the speed is measured
    std::string copy;  // the end of its copy, code page 437
};

struct BandMapSnapshot {
    double lowKhz = 0.0;  // the frequencies of the spectrum's left and right edges
    double highKhz = 0.0;
    SpectrumLevels spectrum{};
    std::vector<BandMapChannel> channels;  // sorted by frequency
    std::size_t spots = 0;
    std::uint64_t overruns = 0;  // times the capture lost input
    bool inputEnded = false;
};

// Where the operator is on the map. The selection is a channel's id, so that it stays on its
// station while others open and close around it; until the operator moves it, it is the top
// channel.
struct BandMapView {
    std::uint32_t selectedId = 0;  // 0: none
    double selectedKhz = 0.0;      // where it was, to fall back on the nearest once it closes
    std::size_t firstShown = 0;    // the channel on the list's top row
    bool moved = false;            // the operator has moved the selection
};

enum class BandMapKey { none, up, down, pageUp, pageDown, home, end, enter, escape };

struct BandMapKeyRow {
    std::uint16_t code;  // scan code x 256 + character code
    BandMapKey key;
};

inline constexpr std::array<BandMapKeyRow, 9> kBandMapKeys{{
    {0x48E0, BandMapKey::up},        // cursor-block Up
    {0x50E0, BandMapKey::down},      // cursor-block Down
    {0x49E0, BandMapKey::pageUp},    // Page Up
    {0x51E0, BandMapKey::pageDown},  // Page Down
    {0x47E0, BandMapKey::home},      // Home
    {0x4FE0, BandMapKey::end},       // End
    {0x1C0D, BandMapKey::enter},     // Enter
    {0xE00D, BandMapKey::enter},     // keypad Enter
    {0x011B, BandMapKey::escape},    // Escape
}};

BandMapKey bandMapKey(std::uint16_t code);

// Per column, the strongest bin's power over its floor as a level from 0 to kSpectrumLevels:
// the bins from the lowest frequency up spread over the 80 columns (`reversed`: the other way
// round, for a lower sideband, where the frequency falls as the offset rises). No floor yet
// gives level 0 everywhere.
void spectrumLevels(std::span<const float> power, std::span<const float> floor, bool reversed,
                    SpectrumLevels& levels);
// A peak held: each column takes the fresh level, or falls one level from the one shown.
void holdPeaks(SpectrumLevels& shown, const SpectrumLevels& fresh);

// The selected channel's place in the list; none when the list is empty.
std::optional<std::size_t> selectedIndex(const BandMapView& view, const BandMapSnapshot& map);
// After a new snapshot: the selection stays on its channel, or goes to the nearest one in
// frequency once it has closed (the first when there was none, or the operator has not moved
// it yet), and the list scrolls to show it.
void followSelection(BandMapView& view, const BandMapSnapshot& map);
// Moves the selection by `rows` (negative: up), stopping at the ends.
void moveSelection(BandMapView& view, const BandMapSnapshot& map, long rows);

// The whole map over the screen; the cursor and the current colour are left alone.
void drawBandMap(TextScreen& screen, const BandMapSnapshot& map, const BandMapView& view);

// A channel's ticker: the end of its copy right-aligned in 79 columns, as the single-signal
// screen's ticker takes its letters in from the right (without the patterns of blanks alone
// that the decoder's own ticker counts as letters).
std::string channelTicker(std::string_view copy);

// One channel as the single-signal screen shows a signal: its ticker on row 1, its trace (rows
// 2 to 17 of `trace`), the frame's panels with the channel's frequency, call, SNR and speed and
// the key back to the map in place of the help lines, and the status line of its settings.
// `closed`: the channel has closed, its screen is the last it had.
void drawChannelScreen(TextScreen& screen, const TextScreen& trace, const std::string& ticker,
                       const Settings& settings, const BandMapChannel& channel, bool closed);

}  // namespace keldora
