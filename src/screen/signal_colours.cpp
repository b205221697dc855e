/*
 * Turns signal strength into colour by rewriting palette entries, so the panels and title change
 * without their text being redrawn. There are two paths to the same result: one writes each pass
 * at once, the other settles a batch gathered in a SignalMeter. Both take their colours from the
 * same two helpers. The settling arithmetic repeats the constants of those helpers and relies on
 * the packing of kFlagSums, so all of them must change together.
 */
#include "screen/signal_colours.h"

namespace keldora {

namespace {

struct FlagColours {
    Rgb6 left, middle, right;
};

// Magnitude 0 gives the base palette's panel colours; at 126, g is 1 and w is 0, so neither goes
// negative before the full-scale case takes over.
FlagColours flagColours(int magnitude) {
    if (magnitude >= 127) {
        return {{63, 63, 63}, {0, 0, 0}, {63, 63, 63}};
    }
    const auto g = static_cast<std::uint8_t>(32 - magnitude / 4);
    const auto w = static_cast<std::uint8_t>(63 - magnitude / 2);
    return {{0, g, 12}, {w, w, w}, {g, 5, 0}};
}

Rgb6 titleColour(int level) { return level > 128 ? Rgb6{53, 37, 12} : Rgb6{32, 17, 1}; }

void set(TextScreen& screen, int index, Rgb6 c) { setDacEntry(screen, index, c.r, c.g, c.b); }

void addWrites(TextScreen& screen, int index, std::uint64_t r, std::uint64_t g, std::uint64_t b,
               std::uint64_t count) {
    DacWrites& w = screen.dacWrites[static_cast<std::size_t>(index)];
    w.r += r;
    w.g += g;
    w.b += b;
    w.count += count;
}

}  // namespace

void setBasePalette(TextScreen& screen) {
    setDacEntry(screen, kLeftPanelEntry, 0, 32, 12);
    setDacEntry(screen, kMiddlePanelEntry, 63, 63, 63);
    setDacEntry(screen, kRightPanelEntry, 32, 5, 0);
    setDacEntry(screen, kStatusTextEntry, 63, 49, 11);
}

void showSignalColours(TextScreen& screen, int magnitude, int level, std::int16_t flagMeter) {
    if (flagMeter == 0) {
        set(screen, kTitleEntry, titleColour(level));
        return;
    }
    const FlagColours c = flagColours(magnitude);
    set(screen, kLeftPanelEntry, c.left);
    set(screen, kMiddlePanelEntry, c.middle);
    set(screen, kRightPanelEntry, c.right);
}

void settleSignalColours(TextScreen& screen, SignalMeter& meter) {
    if (meter.flagPasses != 0) {
        constexpr std::uint64_t kField = (std::uint64_t{1} << 20) - 1;
        const std::uint64_t sumG = meter.flagSums & kField;
        const std::uint64_t sumW = (meter.flagSums >> 20) & kField;
        const std::uint64_t full = meter.flagSums >> 40;
        const std::uint64_t n = meter.flagPasses;
        // Full-scale passes add nothing to sumG or sumW, so their 63s are added separately.
        // Magnitudes 0, 40 and 127 give sumG 32 + 22 = 54, full 1 and partial 2: the left panel's
        // green total is 54 + 63 = 117, its blue 24 + 63 = 87.
        const std::uint64_t partial = n - full;
        addWrites(screen, kLeftPanelEntry, 63 * full, sumG + 63 * full, 12 * partial + 63 * full,
                  n);
        addWrites(screen, kMiddlePanelEntry, sumW, sumW, sumW, n);
        addWrites(screen, kRightPanelEntry, sumG + 63 * full, 5 * partial + 63 * full, 63 * full,
                  n);
        // The totals above already include the last pass, so the entries are assigned without
        // counting another write.
        const FlagColours c = flagColours(meter.lastMagnitude);
        screen.dac[kLeftPanelEntry] = c.left;
        screen.dac[kMiddlePanelEntry] = c.middle;
        screen.dac[kRightPanelEntry] = c.right;
    }
    if (meter.levelPasses != 0) {
        const std::uint64_t above = meter.levelAbove;
        const std::uint64_t below = meter.levelPasses - above;
        addWrites(screen, kTitleEntry, 53 * above + 32 * below, 37 * above + 17 * below,
                  12 * above + 1 * below, meter.levelPasses);
        screen.dac[kTitleEntry] = titleColour(meter.lastLevel);
    }
    // lastMagnitude and lastLevel may stay stale: each is read only after a new pass has set it.
    meter.flagSums = 0;
    meter.flagPasses = 0;
    meter.levelPasses = 0;
    meter.levelAbove = 0;
}

}  // namespace keldora
