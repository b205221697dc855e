// One signal of the band: its sub-band mixed down to baseband, narrowed, and decoded by the
// same conditioning stage and decoder as the single-signal mode (one instance per channel).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"
#include "decoder/settings.h"
#include "pc/sampler.h"
#include "pc/text_screen.h"
#include "signal/auto_speed.h"
#include "signal/conditioned_source.h"

namespace keldora {

// The conditioning stage's view of the channel: the bytes the channel made since the decoder
// last ran. Empty, it answers 0, which ends one pass of the decoder, not the channel.
class ChannelFeed final : public SampleSource {
public:
    std::size_t readBlock(std::span<std::uint8_t> out) override;
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;
};

// Counts what the conditioning stage hands the decoder, so that a letter's place in the input
// is known.
class CountingSource final : public SampleSource {
public:
    explicit CountingSource(SampleSource& inner) : inner_(inner) {}
    std::size_t readBlock(std::span<std::uint8_t> out) override {
        const std::size_t n = inner_.readBlock(out);
        count += static_cast<std::int64_t>(n);
        return n;
    }
    std::int64_t count = 0;

private:
    SampleSource& inner_;
};

// What a channel is fed: one sub-band of the input, its centre and rate, and the input samples
// to one of its samples.
struct ChannelInput {
    double centreHz = 0.0;
    double rateHz = 0.0;
    int decimation = 1;
};

class BandChannel {
public:
    // A channel at `offsetHz` of the input, fed the sub-band `input`; `table` must outlive it.
    // Steady carriers at `carriersHz` (at most kMaxCarriers, near the channel) are cancelled
    // in it.
    BandChannel(const ChannelInput& input, double offsetHz, const MorseTable& table,
                std::span<const double> carriersHz = {});
    static constexpr std::size_t kMaxCarriers = 2;
    static constexpr std::size_t kNarrowSections = 2;
    ~BandChannel();
    BandChannel(const BandChannel&) = delete;
    BandChannel& operator=(const BandChannel&) = delete;

    // Mixes the sub-band's samples to the channel's frequency, narrows and conditions them,
    // and decodes what they complete.
    void feed(std::span<const std::complex<float>> in);
    // The spectrum saw the channel's tone on in a frame of `frameSamples` that ends at input
    // sample `end`, counted from the first the channel was fed (which may be ahead of what it
    // has been fed). Letters are copied only near such frames: the conditioning stage's
    // squelch lets a noise burst through now and then once a signal has gone.
    void noteKeyed(std::int64_t end, std::size_t frameSamples);
    // The end of the signal: what the conditioning stage still holds is decoded, and a letter
    // that is complete.
    void finish();

    // Everything decoded so far: letters ('@' for a pattern without a code) and word blanks.
    const std::string& copy() const { return copy_; }
    // For each byte of the copy, where it lies in the channel's input (input samples from the
    // first it was fed): a letter at its first mark, a blank where the decoder saw the gap.
    const std::vector<std::int64_t>& copyAt() const { return copyAt_; }
    // The sender's speed, once the stage has measured it.
    std::optional<double> wpm() const;
    double offsetHz() const { return offsetHz_; }
    // The rate the conditioning stage and decoder run at.
    int rateHz() const { return rateHz_; }
    // What the single-signal screen shows of the channel: the trace of its windows and letters
    // (rows 2 to 17) and the settings the speed handed it.
    const TextScreen& screen() const { return screen_; }
    const Settings& settings() const { return settings_; }

private:
    struct Actions;
    void mixDown(std::span<const std::complex<float>> in);
    void decode();
    // Where the decoder is, in channel samples of the input (the stage's lag taken off).
    std::int64_t decoderPosition() const;
    // Whether the spectrum saw the tone on at that place.
    bool keyedAt(std::int64_t at) const;

    double offsetHz_;
    int decimation_;
    int rateHz_;
    std::complex<float> oscillator_{1.0f, 0.0f};
    std::complex<float> step_;
    // The channel's own band: a low-pass of second-order sections (direct form II).
    struct Section {
        float b0, b1, b2, a1, a2;
        std::complex<float> v1{}, v2{};
    };
    std::array<Section, kNarrowSections> narrow_{};
    // A carrier's canceller: its phasor turned to rest, averaged over half a second, and
    // taken off again.
    struct Canceller {
        std::complex<float> phasor{1.0f, 0.0f};
        std::complex<float> step{1.0f, 0.0f};
        std::complex<float> mean{};
    };
    std::array<Canceller, kMaxCarriers> cancellers_{};
    std::size_t carriers_ = 0;
    float cancelRate_ = 0.0f;
    double peak_ = 0.0;  // the level control's envelope peak
    double peakDecay_;
    std::uint32_t phase_ = 0;  // quarter turns of the output pitch

    ChannelFeed feed_;
    ConditionedSource conditioned_;
    CountingSource counted_;
    std::int64_t heldSamples_;  // how far the stage's output lags its input
    struct Span {
        std::int64_t begin;  // channel samples
        std::int64_t end;
    };
    std::vector<Span> keyed_;  // when the tone was on, recent first pruned
    Settings settings_;
    DecoderState decoder_;
    const MorseTable& table_;
    std::string ticker_;
    TextScreen screen_;
    Sampler sampler_;
    AutoSpeedHandOver handOver_;
    std::string copy_;
    std::vector<std::int64_t> copyAt_;
    bool patternHasMark_ = false;   // the decoder's pattern, as the last window left it
    std::int64_t firstMarkAt_ = 0;  // where the pattern's first mark window ended
    bool letterEnded_ = false;      // a letter ended in the window just done
    bool finished_ = false;
};

}  // namespace keldora
