// The skimmer: the band's spectrum, its channel finder, one channel per keyed signal and the
// spots from their copy. Pure: samples in, spots and copy lines out, time counted in samples.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "band/band_channel.h"
#include "band/band_channelizer.h"
#include "band/band_power.h"
#include "band/channel_finder.h"
#include "band/channel_pool.h"
#include "band/spot_finder.h"
#include "decoder/morse_table.h"

namespace keldora {

// A channel's copy, one line at a time.
struct CopyLine {
    double offsetHz = 0.0;
    std::string text;
    double timeS = 0.0;  // when the line was complete
};

// A word of a channel's copy, once the blank after it (or the channel's end) is decoded.
struct CopyWord {
    double offsetHz = 0.0;
    std::string text;
    double timeS = 0.0;  // where its first letter's first mark lies in the input
    std::optional<double> wpm;
    double snrDb = 0.0;
};

// An open channel as a display shows it: valid until the next write() or finish().
struct ChannelView {
    std::uint32_t id = 0;
    double offsetHz = 0.0;
    std::string_view call;  // the last call it was heard to send; empty until then
    double snrDb = 0.0;
    std::optional<double> wpm;
    std::string_view copy;                 // all it has decoded: letters and word blanks
    const BandChannel* channel = nullptr;  // its decoder: trace and settings
};

struct SkimmerCounts {
    std::size_t channelsOpened = 0;
    std::size_t spots = 0;
    std::size_t words = 0;
};

class Skimmer {
public:
    // Real audio at `rateHz` (a receiver's passband, the dial at 0 Hz), or with `iq` complex
    // baseband (the centre at 0 Hz, signals on both sides of it). The channels are decoded on
    // `threads` threads (the caller's among them); the result is the same for any number.
    explicit Skimmer(int rateHz, bool iq = false, unsigned threads = 1);
    ~Skimmer();
    Skimmer(const Skimmer&) = delete;
    Skimmer& operator=(const Skimmer&) = delete;

    // The input, audio or I/Q as the skimmer was made for.
    void write(std::span<const float> in);
    void write(std::span<const std::complex<float>> in);
    // The end of the input: every channel is closed and every spot and line still held is out.
    void finish();

    // What happened since the last call, moved out.
    std::vector<Spot> takeSpots();
    std::vector<CopyLine> takeLines();
    std::vector<CopyWord> takeWords();

    double timeS() const { return static_cast<double>(samples_) / rateHz_; }
    const SkimmerCounts& counts() const { return counts_; }
    // The open channels' offsets, for tests and progress.
    std::vector<double> channelOffsets() const;
    // The open channels, in the order they opened, into `views` (cleared first).
    void channelViews(std::vector<ChannelView>& views) const;
    // The band's last spectrum frame and its noise floor, per bin from lowestHz() up, binHz()
    // apart (empty floor before the first frame).
    std::span<const float> bandPower() const { return spectrum_.power(); }
    std::span<const float> bandFloor() const { return floor_.floor(); }
    double binHz() const { return spectrum_.binHz(); }
    double lowestHz() const { return spectrum_.lowestHz(); }
    std::size_t openChannels() const { return channels_.size(); }

private:
    struct Channel {
        std::uint32_t id = 0;
        std::unique_ptr<BandChannel> decoder;
        CallSpotter spotter;
        std::size_t lineStart = 0;     // where in the copy the next line starts
        std::size_t copied = 0;        // copy length at the last look
        double grewS = 0.0;            // when the copy last grew
        std::size_t wordStart = 0;     // where in the copy the next word starts
        std::int64_t startSample = 0;  // the input sample the channel was first fed
        double snrDb = 0.0;            // as the finder last measured it
        std::string call;              // the last call heard on it
        std::size_t subBand = 0;       // the channelizer's sub-band it is fed
        std::int64_t fedTo = 0;        // the sub-band samples it has been fed, from the start
        // Frames that saw it keyed, not yet told: where the frame ended in sub-band samples
        // and in input samples from the channel's first.
        struct Keyed {
            std::int64_t subBandAt;
            std::int64_t inputAt;
        };
        std::vector<Keyed> keyed;
    };
    template <typename Sample>
    void writeSamples(std::span<const Sample> in);
    void updateFloorAndFinder();
    void feedChannels();
    void feed(Channel& channel);
    void afterFrame();
    void open(const FoundChannel& found);
    void close(std::uint32_t id);
    void look(Channel& channel, bool ending);

    int rateHz_;
    bool iq_;
    MorseTable table_;
    BandSpectrum spectrum_;
    NoiseFloor floor_;
    ChannelFinder finder_;
    // The channels are fed every few frames, so that the threads share out more at a time.
    std::int64_t feedFrames_;
    // The sub-bands every channel takes its own from, with their last seconds for a channel
    // that opens.
    BandChannelizer channelizer_;
    std::vector<std::complex<float>> backlog_;  // the one that opens, scratch
    std::int64_t framesUnfed_ = 0;
    std::vector<std::int64_t> frameEnds_;  // since the last feed, in sub-band samples
    std::vector<Channel> channels_;
    ChannelPool pool_;
    std::vector<FoundChannel> opened_;
    std::vector<std::uint32_t> closed_;
    std::vector<HeardCall> heard_;
    SpotBook book_;
    std::vector<Spot> spots_;
    std::vector<CopyLine> lines_;
    std::vector<CopyWord> words_;
    std::int64_t samples_ = 0;
    SkimmerCounts counts_;
};

}  // namespace keldora
