#include "band/band_channel.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decoder/sampling_loop.h"

namespace keldora {

namespace {

// The channel's own band, 120 Hz wide, so that a neighbour 60 to 100 Hz away neither drives the
// level control nor reaches the speed's wide detector. On the band grid (8 stations 100 Hz
// apart, 6 to 25 dB; 10 stations 60 Hz apart, 0 to 25 dB) 60 Hz measured best: per-signal CER
// 0.013 and 0.082, against 0.025 and 0.127 at 150 Hz and 0.017 and 0.078 at 50 Hz.
constexpr double kNarrowCutoffHz = 60.0;
constexpr unsigned kNarrowOrder = 4;
static_assert(kNarrowOrder == 2 * BandChannel::kNarrowSections);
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

BandChannel::BandChannel(const ChannelInput& input, double offsetHz, const MorseTable& table,
                         std::span<const double> carriersHz)
    : offsetHz_(offsetHz),
      decimation_(input.decimation),
      rateHz_(static_cast<int>(std::lround(input.rateHz))),
      step_(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi *
                                                (offsetHz - input.centreHz) / input.rateHz))),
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
    // The narrow band's Butterworth low-pass as second-order sections, run inline.
    std::array<float, 3 * kNarrowSections> b{};
    std::array<float, 3 * kNarrowSections> a{};
    liquid_iirdes(LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_LOWPASS, LIQUID_IIRDES_SOS, kNarrowOrder,
                  static_cast<float>(kNarrowCutoffHz / rateHz_), 0.0f, 0.1f, 60.0f, b.data(),
                  a.data());
    for (std::size_t i = 0; i < kNarrowSections; ++i) {
        const float a0 = a[3 * i];
        narrow_[i] = Section{.b0 = b[3 * i] / a0,
                             .b1 = b[3 * i + 1] / a0,
                             .b2 = b[3 * i + 2] / a0,
                             .a1 = a[3 * i + 1] / a0,
                             .a2 = a[3 * i + 2] / a0};
    }
    cancelRate_ = static_cast<float>(1.0 - std::exp(-1.0 / (kCancelS * rateHz_)));
    for (const double hz : carriersHz.first(std::min(carriersHz.size(), kMaxCarriers))) {
        cancellers_[carriers_++].step = std::polar(
            1.0f, static_cast<float>(-2.0 * std::numbers::pi * (hz - offsetHz) / rateHz_));
    }
    const double dotSamples = 1.2 / kStartWpm * rateHz_;
    settings_ = Settings{static_cast<std::int32_t>(dotSamples / 2.0 - 1.0), 4, 2, 0};
    moveCursor(screen_, 2, 8);
    sampler_.source = &counted_;
    feed_.bytes.reserve(8192);
    keyed_.reserve(256);
}

BandChannel::~BandChannel() = default;

std::optional<double> BandChannel::wpm() const {
    const std::optional<double> dot = conditioned_.speed().dotSamples();
    if (!dot || *dot <= 0.0) {
        return std::nullopt;
    }
    return 1.2 * rateHz_ / *dot;
}

void BandChannel::feed(std::span<const std::complex<float>> in) {
    if (!finished_) {
        mixDown(in);
        decode();
    }
}

void BandChannel::mixDown(std::span<const std::complex<float>> in) {
    std::complex<float> oscillator = oscillator_;
    const std::complex<float> step = step_;
    for (const std::complex<float> x : in) {
        std::complex<float> z = x * oscillator;
        oscillator *= step;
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
        for (Section& f : narrow_) {
            const std::complex<float> v = z - f.a1 * f.v1 - f.a2 * f.v2;
            z = f.b0 * v + f.b1 * f.v1 + f.b2 * f.v2;
            f.v2 = f.v1;
            f.v1 = v;
        }
        // The tone at a quarter of the rate: the real part of z turned by a quarter each sample.
        const float re = (phase_ & 1u) == 0 ? z.real() : z.imag();
        const float y = (phase_ & 2u) == 0 ? re : -re;
        phase_ = (phase_ + 1) & 3u;
        // hypot is exact to the last bit, which the level control does not need.
        const double magnitude = std::sqrt(std::norm(z));
        peak_ = std::max(magnitude, peak_ * peakDecay_);
        const double gain = kPeakMagnitude / std::max(peak_, kLeastPeak);
        // Rounded half away from zero, as lround would, without its call.
        const double level = std::clamp(y * gain, -128.0, 127.0);
        const auto rounded = static_cast<int>(level + (level >= 0.0 ? 0.5 : -0.5));
        feed_.bytes.push_back(static_cast<std::uint8_t>(128 + rounded));
    }
    // Set back on the unit circle once a block, wherever the blocks begin.
    oscillator_ = oscillator / std::abs(oscillator);
    for (std::size_t c = 0; c < carriers_; ++c) {
        cancellers_[c].phasor /= std::abs(cancellers_[c].phasor);
        cancellers_[c].step /= std::abs(cancellers_[c].step);
    }
}

void BandChannel::noteKeyed(std::int64_t endSample, std::size_t frameSamples) {
    const std::int64_t end = endSample / decimation_;
    const std::int64_t begin = (endSample - static_cast<std::int64_t>(frameSamples)) / decimation_;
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
