// Finds the keyed signals in the band's spectrum: opens a channel where a tone goes on and off
// well above the noise floor, keeps it while it is keyed, closes it after a silence. A carrier
// that never goes off, and noise that seldom crosses the threshold, open none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keldora {

struct FinderSettings {
    double onOverFloor = 10.0;  // a bin is on above this power ratio to its floor (10 dB)
    double offOverFloor = 3.0;  // and off again below this one (4.8 dB)
    double risesToOpen = 3.0;   // off-to-on rises, decayed over riseMemoryS, that open a channel
    double riseMemoryS = 2.0;
    double guardHz = 35.0;      // no second channel this near an open one
    double splatterDb = 30.0;   // a candidate this far below a neighbour is its splatter
    double splatterHz = 120.0;  // how far the neighbours of that test reach
    double clicksDb = 20.0;     // the same for neighbours up to clicksHz away, where the
    double clicksHz = 80.0;     // keying's sidebands of a strong signal are strongest
    double closeAfterS = 8.0;   // silence that closes a channel
    double lowestHz = 0.0;      // the frequency of bin 0 (minus half the rate for I/Q)
    // No channel opens within this of 0 Hz: the DC spike of an I/Q receiver, which wanders
    // with its gain and temperature, is no signal.
    double dcGuardHz = 0.0;
};

// An open channel as the finder sees it.
struct FoundChannel {
    std::uint32_t id = 0;
    std::size_t bin = 0;
    double frequencyHz = 0.0;  // interpolated between bins when it opened
    double markPower = 0.0;    // the key-down power in its bin
    double floorPower = 0.0;   // the noise floor in its bin
    double scallopGain = 1.0;  // what the bin misses of a tone between two bins, in power
    std::int64_t lastOnFrame = 0;
    std::int64_t keyedSinceFrame = 0;  // the frame where the keying that opened it began
};

class ChannelFinder {
public:
    ChannelFinder(std::size_t bins, double binHz, double frameSeconds,
                  const FinderSettings& settings = {});

    // One frame of the spectrum and its floor. Appends the channels it opens to `opened` and
    // the ids of those it closes to `closed`.
    void update(std::span<const float> power, std::span<const float> floor,
                std::vector<FoundChannel>& opened, std::vector<std::uint32_t>& closed);
    // update() in two steps: the bins from `first` to `last` (the bins may be split among
    // threads), then, once all are done, the channels.
    std::size_t bins() const { return bins_.size(); }
    void updateBins(std::span<const float> power, std::span<const float> floor, std::size_t first,
                    std::size_t last);
    void updateChannels(std::span<const float> floor, std::vector<FoundChannel>& opened,
                        std::vector<std::uint32_t>& closed);
    // Every open channel, closed now; their ids are appended to `closed`.
    void closeAll(std::vector<std::uint32_t>& closed);

    const std::vector<FoundChannel>& channels() const { return channels_; }
    const FoundChannel* channel(std::uint32_t id) const;
    // The frequencies of the steady carriers within `rangeHz` of a bin (peaks that have been on
    // for seconds and never went off).
    std::vector<double> carriersNear(std::size_t bin, double rangeHz) const;
    // Frames seen so far; the last one is frames() - 1.
    std::int64_t frames() const { return frame_; }

private:
    // Frames in a bin: 32 bits last years, and a 2.4 MHz input has 262144 bins.
    using BinFrame = std::int32_t;
    struct Bin {
        double rises = 0.0;
        double markPower = 0.0;
        BinFrame lastOn = -1;
        BinFrame burstStart = 0;
        BinFrame onSince = 0;
        bool on = false;
    };
    bool covered(std::size_t bin) const;
    bool isCandidate(std::size_t bin) const;
    double interpolatedHz(std::size_t bin) const;
    double scallopGain(std::size_t bin) const;

    FinderSettings settings_;
    double binHz_;
    double riseDecay_;
    std::int64_t closeFrames_;
    std::size_t guardBins_;
    std::size_t splatterBins_;
    std::size_t clicksBins_;
    double dcGuardBins_;
    std::int64_t steadyFrames_;
    std::int64_t recentFrames_;
    std::vector<Bin> bins_;
    std::vector<FoundChannel> channels_;
    std::int64_t frame_ = 0;
    std::uint32_t nextId_ = 1;
};

// The SNR of a channel in dB, as tone power over the noise in 500 Hz, from its bin powers.
double snrIn500HzDb(const FoundChannel& channel, double binHz);

}  // namespace keldora
