#include "band/band_channel.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decoder/sampling_loop.h"

namespace keldora {

namespace {

// The channel runs at the input rate over the smallest whole decimation that brings it to this
// rate or below; the conditioning stage then sees a tone at a quarter of its rate, whose image
// its integrate-and-dump decimation by two cancels.
constexpr double kChannelRateHz = 5000.0;
// The decimator's filter, in output samples either side. Only what lands within the channel's
// 120 Hz after decimation matters, which comes from near multiples of the channel rate: a filter
// of 3 already takes that 70 dB down, at 6 multiplies an input sample instead of 14 (at 48 kHz
// and up the decimator was a third of the skimmer's time). Small decimations, cheap anyway,
// keep the longer filter the band grid was measured with.
constexpr unsigned kDecimatorDelay = 7;
constexpr unsigned kShortDecimatorDelay = 3;
constexpr int kLongDecimatorUpTo = 4;
constexpr float kDecimatorStopbandDb = 70.0f;
// The channel's own band, 120 Hz wide, so that a neighbour 60 to 100 Hz away neither drives the
// level control nor reaches the speed's wide detector. On the band grid (8 stations 100 Hz
// apart, 6 to 25 dB; 10 stations 60 Hz apart, 0 to 25 dB) 60 Hz measured best: per-signal CER
// 0.013 and 0.082, against 0.025 and 0.127 at 150 Hz and 0.017 and 0.078 at 50 Hz.
constexpr double kNarrowCutoffHz = 60.0;
constexpr unsigned kNarrowOrder = 4;
// Level control: the envelope's peak, held with a slow decay, maps to this byte magnitude.
constexpr double kPeakMagnitude = 96.0;
constexpr double kPeakDecayS = 3.0;
constexpr double kLeastPeak = 1e-6;
// The conditioning stage holds this much signal before it decodes, as the headless single-
// signal mode does with ten: long enough for a dozen marks of a call.
constexpr double kAcquireS = 6.0;
constexpr double kStartWpm = 20.0;
constexpr double kCancelS = 0.2;       // a carrier canceller's average: 0.8 Hz wide
constexpr float kFollowGain = 0.003f;  // how fast its phasor follows the carrier
// A letter is copied when its first mark lies within this of a frame where the spectrum saw
// the tone on; the keyed spans are kept this much longer than the stage's lag.
constexpr double kKeyedMarginS = 0.05;
constexpr std::int64_t kKeyedMemoryS = 10;

int decimationFor(int inputRateHz) {
    return std::max(1, static_cast<int>(std::ceil(inputRateHz / kChannelRateHz)));
}

}  // namespace

std::size_t ChannelFeed::readBlock(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), bytes.size() - next);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(next), n, out.begin());
    next += n;
    if (next == bytes.size()) {
        bytes.clear();
        next = 0;
    }
    return n;
}

// What the sampling loop does for a channel: letters and word gaps into its copy, the speed
// handed to the window between windows; no screen colours, keys or status line.
struct BandChannel::Actions {
    BandChannel& channel;
    struct Meter {};
    Meter signalMeter() const { return {}; }
    static void showSignalColours(Meter&, int, int, std::int16_t) {}
    void settleSignalColours(Meter&) {}
    // A pattern of blanks alone (the silence before a signal, or after a letter flushed at a
    // word gap) decodes to nothing here: it is no letter that was sent.
    void logLetter() {
        channel.letterEnded_ = true;
        if (channel.patternHasMark_ && channel.keyedAt(channel.firstMarkAt_)) {
            channel.copy_.push_back(channel.ticker_.back());
            channel.copyAt_.push_back(
                std::max<std::int64_t>(0, channel.firstMarkAt_ * channel.decimation_));
        }
    }
    void logWordGap() {
        if (!channel.copy_.empty() && channel.copy_.back() != ' ') {
            channel.copy_.push_back(' ');
            channel.copyAt_.push_back(
                std::max<std::int64_t>(0, channel.decoderPosition() * channel.decimation_));
        }
    }
    void drawStatus() {}
    bool keyWaiting() const { return false; }
    bool pollKeyboard() { return false; }
    bool betweenBlocks() { return true; }
    void betweenWindows() {
        const bool hasMark = channel.decoder_.pattern.find('*') != std::string::npos;
        if (hasMark && (!channel.patternHasMark_ || channel.letterEnded_)) {
            channel.firstMarkAt_ = channel.decoderPosition();
        }
        channel.patternHasMark_ = hasMark;
        channel.letterEnded_ = false;
        handOverAutoSpeed(channel.conditioned_.speed(), channel.handOver_, channel.settings_);
    }
};

BandChannel::BandChannel(int inputRateHz, double offsetHz, const MorseTable& table,
                         std::span<const double> carriersHz)
    : offsetHz_(offsetHz),
      decimation_(decimationFor(inputRateHz)),
      rateHz_(static_cast<int>(std::lround(static_cast<double>(inputRateHz) / decimation_))),
      step_(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * offsetHz / inputRateHz))),
      narrow_(
          iirfilt_crcf_create_lowpass(kNarrowOrder, static_cast<float>(kNarrowCutoffHz / rateHz_))),
      mixed_(static_cast<std::size_t>(decimation_)),
      peakDecay_(std::exp(-1.0 / (kPeakDecayS * rateHz_))),
      conditioned_(
          feed_, rateHz_,
          // The channel is mixed to its station: the pitch is held, its neighbours are theirs.
          AutoOptions{.pitchHz = rateHz_ / 4.0,
                      .pitchLocked = true,
                      .acquireSeconds = kAcquireS,
                      .holdBack = false}),
      counted_(conditioned_),
      heldSamples_(std::max<std::int64_t>(1, std::llround(kAcquireS * rateHz_))),
      table_(table),
      ticker_(79, ' ') {
    cancelRate_ = static_cast<float>(1.0 - std::exp(-1.0 / (kCancelS * rateHz_)));
    for (const double hz : carriersHz.first(std::min(carriersHz.size(), kMaxCarriers))) {
        cancellers_[carriers_++].step = std::polar(
            1.0f, static_cast<float>(-2.0 * std::numbers::pi * (hz - offsetHz) / rateHz_));
    }
    if (decimation_ > 1) {
        const unsigned delay =
            decimation_ > kLongDecimatorUpTo ? kShortDecimatorDelay : kDecimatorDelay;
        decimator_ = firdecim_crcf_create_kaiser(static_cast<unsigned>(decimation_), delay,
                                                 kDecimatorStopbandDb);
        firdecim_crcf_set_scale(decimator_, 1.0f / static_cast<float>(decimation_));
    }
    const double dotSamples = 1.2 / kStartWpm * rateHz_;
    settings_ = Settings{static_cast<std::int32_t>(dotSamples / 2.0 - 1.0), 4, 2, 0};
    moveCursor(screen_, 2, 8);
    sampler_.source = &counted_;
    feed_.bytes.reserve(8192);
    keyed_.reserve(256);
}

BandChannel::~BandChannel() {
    iirfilt_crcf_destroy(narrow_);
    if (decimator_ != nullptr) {
        firdecim_crcf_destroy(decimator_);
    }
}

std::optional<double> BandChannel::wpm() const {
    const std::optional<double> dot = conditioned_.speed().dotSamples();
    if (!dot || *dot <= 0.0) {
        return std::nullopt;
    }
    return 1.2 * rateHz_ / *dot;
}

void BandChannel::feed(std::span<const float> in) {
    if (!finished_) {
        mixDown(in);
        decode();
    }
}

void BandChannel::feed(std::span<const std::complex<float>> in) {
    if (!finished_) {
        mixDown(in);
        decode();
    }
}

template <typename Sample>
void BandChannel::mixDown(std::span<const Sample> in) {
    std::complex<float> oscillator = oscillator_;
    const std::complex<float> step = step_;
    const auto decimation = static_cast<std::size_t>(decimation_);
    inputFed_ += static_cast<std::int64_t>(in.size());
    for (const Sample x : in) {
        mixed_[mixedCount_++] = x * oscillator;
        oscillator *= step;
        if (mixedCount_ < decimation) {
            continue;
        }
        mixedCount_ = 0;
        std::complex<float> z = mixed_[0];
        if (decimator_ != nullptr) {
            firdecim_crcf_execute(decimator_, mixed_.data(), &z);
        }
        for (std::size_t c = 0; c < carriers_; ++c) {
            Canceller& k = cancellers_[c];
            const std::complex<float> before = k.mean;
            k.mean += (z * k.phasor - k.mean) * cancelRate_;
            z -= k.mean * std::conj(k.phasor);
            // A mean that turns says the carrier is off the phasor's frequency: the phasor
            // follows (the spectrum gives the frequency only to a fraction of a bin).
            const std::complex<float> turn = k.mean * std::conj(before);
            if (std::norm(turn) > 0.0f) {
                k.step *= std::polar(1.0f, -kFollowGain * std::arg(turn));
            }
            k.phasor *= k.step;
        }
        iirfilt_crcf_execute(narrow_, z, &z);
        // The tone at a quarter of the rate: the real part of z turned by a quarter each sample.
        const float re = (phase_ & 1u) == 0 ? z.real() : z.imag();
        const float y = (phase_ & 2u) == 0 ? re : -re;
        phase_ = (phase_ + 1) & 3u;
        const double magnitude = std::abs(z);
        peak_ = std::max(magnitude, peak_ * peakDecay_);
        const double gain = kPeakMagnitude / std::max(peak_, kLeastPeak);
        feed_.bytes.push_back(
            static_cast<std::uint8_t>(128 + std::clamp<long>(std::lround(y * gain), -128, 127)));
    }
    // Set back on the unit circle once a block, wherever the blocks begin.
    oscillator_ = oscillator / std::abs(oscillator);
    for (std::size_t c = 0; c < carriers_; ++c) {
        cancellers_[c].phasor /= std::abs(cancellers_[c].phasor);
        cancellers_[c].step /= std::abs(cancellers_[c].step);
    }
}

void BandChannel::noteKeyed(std::size_t frameSamples) {
    const std::int64_t end = inputFed_ / decimation_;
    const std::int64_t begin = (inputFed_ - static_cast<std::int64_t>(frameSamples)) / decimation_;
    if (!keyed_.empty() && begin <= keyed_.back().end) {
        keyed_.back().end = end;
    } else {
        // What the decoder can still ask about: the stage's lag and the longest letter.
        const std::int64_t keep = heldSamples_ + kKeyedMemoryS * rateHz_;
        std::erase_if(keyed_, [&](const Span& s) { return end - s.end > keep; });
        keyed_.push_back({begin, end});
    }
}

std::int64_t BandChannel::decoderPosition() const {
    return counted_.count - static_cast<std::int64_t>(sampler_.end - sampler_.next) - heldSamples_;
}

bool BandChannel::keyedAt(std::int64_t at) const {
    const auto margin = static_cast<std::int64_t>(kKeyedMarginS * rateHz_);
    return std::any_of(keyed_.begin(), keyed_.end(), [&](const Span& s) {
        return s.end + margin >= at && s.begin - margin <= at;
    });
}

void BandChannel::decode() {
    Actions actions{*this};
    LoopContext context{settings_, decoder_, table_, ticker_, screen_, sampler_, 0};
    sampler_.ended = false;
    runSamplingLoop(context, actions);
    // A letter followed by a word gap is decoded now, as the end of input would, rather than
    // when the next mark comes: the copy of an over is whole when the over ends.
    const auto wordGap = static_cast<std::int16_t>(settings_.wordSpacing * settings_.letterPause);
    if (decoder_.spaceRun >= wordGap) {
        flushLetter(context, actions);
    }
}

void BandChannel::finish() {
    if (finished_) {
        return;
    }
    // Silence long enough for the stage to hand out all it holds, then the last letter.
    const auto silence = static_cast<std::size_t>((kAcquireS + 1.0) * rateHz_);
    for (std::size_t done = 0; done < silence; done += kMaxBlockSamples) {
        feed_.bytes.insert(feed_.bytes.end(), std::min(kMaxBlockSamples, silence - done),
                           std::uint8_t{128});
        decode();
    }
    Actions actions{*this};
    LoopContext context{settings_, decoder_, table_, ticker_, screen_, sampler_, 0};
    flushLetter(context, actions);
    finished_ = true;
}

}  // namespace keldora
