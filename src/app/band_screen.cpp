/*
 * Shows the skimmer's channels in the terminal and lets keys choose, open and leave one. Between
 * input blocks afterBlock() takes the waiting keys and, when a key came or a frame is due, copies
 * the skimmer's state into the model, draws a frame and presents it. endOfInput() must run before
 * the skimmer is finished: it copies the channels' screens and sets frozen_, and holdUntilEnd()
 * then redraws from those copies. Keys steer the rest through ended_ and diving_, which takeKeys()
 * changes and the loops and draw() read.
 */
#include "app/band_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/screen_hooks.h"
#include "platform/process.h"

namespace keldora {

namespace {

// While the map waits for the operator after the input, it looks for keys this often.
constexpr std::int64_t kHoldPollNs = 10'000'000;

}  // namespace

bool BandScreen::wanted(const CommandLine& cl) {
    return !cl.headless && cl.format != "json" && isTerminal(kStandardOutputFd);
}

std::unique_ptr<BandScreen> BandScreen::open(const CommandLine& cl, const DialFrequency& dial,
                                             bool iq, std::string& error) {
    if (!screenOutputUsable(kStandardOutputFd, std::getenv("TERM"), error)) {
        error += " (use --headless to skim without the band map)";
        return nullptr;
    }
    std::unique_ptr<BandScreen> screen(new BandScreen(dial, iq));
    if (!screen->terminal_.open(terminalOptions(cl), error)) {
        error = "cannot use the terminal for the band map: " + error;
        return nullptr;
    }
    screen->map_.channels.reserve(128);
    screen->model_.views.reserve(128);
    return screen;
}

// open() also destroys a screen whose terminal failed to open, so the last blank frame is sent
// only when there is a terminal to give back.
BandScreen::~BandScreen() {
    if (terminal_.isOpen()) {
        clearScreen(frame_);
        terminal_.presentNow(frame_, monotonicNs());
        terminal_.close();
    }
}

bool BandScreen::afterBlock(const Skimmer& skimmer) {
    const std::int64_t now = monotonicNs();
    terminal_.pollKeys(keys_, now);
    const bool changed = takeKeys();
    if (ended_) {
        return false;
    }
    if (changed || now >= nextDrawNs_) {
        snapshot(skimmer);
        draw();
        present(now);
    }
    return true;
}

void BandScreen::endOfInput(const Skimmer& skimmer) {
    if (ended_ || stopRequested()) {
        return;
    }
    // The snapshot comes before frozen_ is set, since snapshot() does nothing afterwards. Each
    // channel's screen, ticker and settings are copied so that draw() need not follow a view's
    // channel once the skimmer is finished.
    snapshot(skimmer);
    frozenChannels_.clear();
    for (const ChannelView& v : model_.views) {
        frozenChannels_.push_back(
            {v.id, v.channel->screen(), channelTicker(v.copy), v.channel->settings()});
    }
    frozen_ = true;
}

void BandScreen::holdUntilEnd(const Skimmer& skimmer) {
    map_.inputEnded = true;
    map_.spots = skimmer.counts().spots;
    map_.overruns = overruns_;
    // A zero due time makes the first pass draw at once, with the final counts written above,
    // which the frozen snapshot() would no longer bring in.
    nextDrawNs_ = 0;
    while (!ended_ && !stopRequested()) {
        const std::int64_t now = monotonicNs();
        terminal_.pollKeys(keys_, now);
        const bool changed = takeKeys();
        if (changed || now >= nextDrawNs_) {
            draw();
            present(now);
        }
        sleepUntilNs(now + kHoldPollNs);
    }
}

// While a channel is open, Escape closes it and other keys do nothing to it, though a known key
// still asks for a redraw. On the map Escape ends the run and leaves later keys unread.
bool BandScreen::takeKeys() {
    bool changed = false;
    while (keyWaiting(keys_) != 0) {
        const BandMapKey key = bandMapKey(readKey(keys_));
        changed = changed || key != BandMapKey::none;
        if (diving_) {
            diving_ = key != BandMapKey::escape;
            continue;
        }
        const long page = kChannelRows;
        const auto all = static_cast<long>(map_.channels.size());
        switch (key) {
            case BandMapKey::none: break;
            case BandMapKey::up: moveSelection(view_, map_, -1); break;
            case BandMapKey::down: moveSelection(view_, map_, 1); break;
            case BandMapKey::pageUp: moveSelection(view_, map_, -page); break;
            case BandMapKey::pageDown: moveSelection(view_, map_, page); break;
            case BandMapKey::home: moveSelection(view_, map_, -all); break;
            case BandMapKey::end: moveSelection(view_, map_, all); break;
            case BandMapKey::enter:
                if (const std::optional<std::size_t> at = selectedIndex(view_, map_)) {
                    diving_ = true;
                    diveId_ = map_.channels[*at].id;
                    diveChannel_ = map_.channels[*at];
                }
                break;
            case BandMapKey::escape: ended_ = true; return true;
        }
    }
    return changed;
}

void BandMapModel::update(const Skimmer& skimmer) {
    skimmer.channelViews(views);
    map.channels.resize(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        const ChannelView& v = views[i];
        BandMapChannel& c = map.channels[i];
        c.id = v.id;
        c.frequencyKhz = radioKhz(dial_, v.offsetHz);
        c.call.assign(v.call);
        c.snrDb = v.snrDb;
        c.wpm = static_cast<int>(std::lround(v.wpm.value_or(0.0)));
        // Keeps the tail: if kCopyColumns were 40, a copy of 100 characters would start at 60, and
        // one of 10 would start at 0 and stay whole.
        c.copy.assign(v.copy.substr(v.copy.size() - std::min(v.copy.size(), kCopyColumns)));
    }
    // Only the rows are sorted, so from here row i and views[i] may be different channels; draw()
    // matches them by id.
    std::sort(map.channels.begin(), map.channels.end(),
              [](const BandMapChannel& x, const BandMapChannel& y) {
                  return x.frequencyKhz < y.frequencyKhz;
              });
    const std::span<const float> power = skimmer.bandPower();
    // Complex input's bins end a bin short of half the rate; real input's last bin is at it.
    const std::size_t widths = iq_ || power.empty() ? power.size() : power.size() - 1;
    // Five real bins of 100 Hz from 0 span four widths, up to 400 Hz; four complex bins from -200
    // Hz also span four, up to 200 Hz.
    const double topHz = skimmer.lowestHz() + static_cast<double>(widths) * skimmer.binHz();
    const double low = radioKhz(dial_, skimmer.lowestHz());
    const double high = radioKhz(dial_, topHz);
    // On the lower sideband a higher offset is a lower radio frequency, so low can come out above
    // high; the bounds are put in order here, and spectrumLevels() is told of the reversal.
    map.lowKhz = std::min(low, high);
    map.highKhz = std::max(low, high);
    spectrumLevels(power, skimmer.bandFloor(), high < low, fresh_);
    holdPeaks(shown_, fresh_);
    map.spectrum = shown_;
    map.spots = skimmer.counts().spots;
}

void BandScreen::snapshot(const Skimmer& skimmer) {
    if (frozen_) {
        return;
    }
    model_.update(skimmer);
    map_.overruns = overruns_;
    followSelection(view_, map_);
}

void BandScreen::draw() {
    if (!diving_) {
        drawBandMap(frame_, map_, view_);
        return;
    }
    const auto channel = std::find_if(map_.channels.begin(), map_.channels.end(),
                                      [&](const BandMapChannel& c) { return c.id == diveId_; });
    if (channel != map_.channels.end()) {
        diveChannel_ = *channel;
    }
    // A channel missing from the live views, or closed before the freeze and so not among the
    // copies, leaves found false: its last drawn trace is shown again.
    bool found = false;
    if (frozen_) {
        for (const FrozenChannel& f : frozenChannels_) {
            if (f.id == diveId_) {
                drawChannelScreen(frame_, f.trace, f.ticker, f.settings, diveChannel_, false);
                return;
            }
        }
    } else {
        for (const ChannelView& v : model_.views) {
            if (v.id == diveId_) {
                diveTrace_ = v.channel->screen();
                diveTicker_ = channelTicker(v.copy);
                diveSettings_ = v.channel->settings();
                found = true;
                break;
            }
        }
    }
    drawChannelScreen(frame_, diveTrace_, diveTicker_, diveSettings_, diveChannel_, !found);
}

void BandScreen::present(std::int64_t nowNs) {
    terminal_.presentNow(frame_, nowNs);
    // Counted from this frame, not from the time it was due, so a late frame is not followed by a
    // burst.
    nextDrawNs_ = nowNs + kBandMapPeriodNs;
}

double bandScreenPacing(const CommandLine& cl, bool file) {
    if (cl.realtime > 0.0 || !file) {
        return cl.realtime;
    }
    return cl.fast ? 0.0 : 1.0;
}

std::size_t bandScreenBlockFrames(int rateHz) {
    // 48000 Hz gives 960 frames. The limits bend the 20 ms at the ends: 8000 Hz gives 256 frames
    // (32 ms), 2400000 Hz gives 4096 (about 1.7 ms).
    return static_cast<std::size_t>(std::clamp(rateHz / 50, 256, 4096));
}

}  // namespace keldora
