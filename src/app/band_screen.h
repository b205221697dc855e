// The skimmer with the screen: the band map in this terminal, drawn from the skimmer's snapshot
// between blocks of input, its keys, and the dive into one channel's single-signal screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "band/skimmer.h"
#include "band/spot_line.h"
#include "pc/key_input.h"
#include "platform/terminal.h"
#include "screen/band_map.h"

namespace keldora {

// The band map is redrawn this often (and at once after a key); the terminal gets only the
// cells that changed.
inline constexpr std::int64_t kBandMapPeriodNs = 40'000'000;

// What the map shows, taken from the skimmer between writes: its channels at radio frequency,
// sorted, and its spectrum with the peaks held from one snapshot to the next.
class BandMapModel {
public:
    BandMapModel(const DialFrequency& dial, bool iq) : dial_(dial), iq_(iq) {}
    void update(const Skimmer& skimmer);
    BandMapSnapshot map;
    std::vector<ChannelView> views;  // the skimmer's, as update() found them

private:
    DialFrequency dial_;
    bool iq_;
    SpectrumLevels fresh_{};
    SpectrumLevels shown_{};
};

class BandScreen {
public:
    // Whether the run gets the band map: the single-signal mode's rule for its screen (not
    // --headless, and standard output a terminal), with text output (JSON goes to standard
    // output as it is).
    static bool wanted(const CommandLine& cl);
    // Opens the terminal for the map; nullptr, with `error` saying why, when TERM cannot show
    // the screen or the terminal cannot be taken.
    static std::unique_ptr<BandScreen> open(const CommandLine& cl, const DialFrequency& dial,
                                            bool iq, std::string& error);
    ~BandScreen();
    BandScreen(const BandScreen&) = delete;
    BandScreen& operator=(const BandScreen&) = delete;

    // Between two blocks of input: the keys that came, and the map (or the channel dived into)
    // drawn when due. False once the operator ended the run (Escape on the map).
    bool afterBlock(const Skimmer& skimmer);
    // The input has ended, before the skimmer is finished: the map keeps what it shows now.
    void endOfInput(const Skimmer& skimmer);
    // After the skimmer is finished: the map, frozen, stays up for the operator until Escape on
    // it or a stop signal; at once when the run already ended so.
    void holdUntilEnd(const Skimmer& skimmer);
    // Times a live input lost samples (overruns), for the status row.
    void setOverruns(std::uint64_t overruns) { overruns_ = overruns; }

private:
    BandScreen(const DialFrequency& dial, bool iq) : model_(dial, iq), map_(model_.map) {}
    // Takes the keys that wait; answers whether the screen changed.
    bool takeKeys();
    void snapshot(const Skimmer& skimmer);
    void draw();
    void present(std::int64_t nowNs);

    struct FrozenChannel {
        std::uint32_t id = 0;
        TextScreen trace;
        std::string ticker;
        Settings settings;
    };

    BandMapModel model_;
    BandMapSnapshot& map_;
    Terminal terminal_;
    TextScreen frame_;
    KeyInput keys_;
    BandMapView view_;
    std::uint64_t overruns_ = 0;
    bool ended_ = false;
    bool diving_ = false;
    std::uint32_t diveId_ = 0;
    // The channel dived into as last drawn, shown as it was once the channel closes.
    BandMapChannel diveChannel_;
    TextScreen diveTrace_;
    std::string diveTicker_;
    Settings diveSettings_;
    bool frozen_ = false;
    std::vector<FrozenChannel> frozenChannels_;
    std::int64_t nextDrawNs_ = 0;
};

// How fast a file plays to the band map: --realtime X as given; without it, at its own speed
// (1), or as fast as the machine goes with --fast (0). Raw I/Q on standard input comes at its
// own pace: only --realtime paces it.
double bandScreenPacing(const CommandLine& cl, bool file);

// Frames read a block with the map up: 20 ms of input, so that keys and frames are served.
std::size_t bandScreenBlockFrames(int rateHz);

}  // namespace keldora
