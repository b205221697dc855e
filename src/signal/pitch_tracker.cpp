#include "signal/pitch_tracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fftw3.h>

#include "signal/pitch_finder.h"

namespace keldora {

namespace {

// The loop's time constant on marks: short enough to follow a wobble of 50 Hz every 4 s, long
// enough that the noise of a weak tone moves it little.
constexpr double kLoopTimeS = 0.05;
// On marks the loop also learns the tone's rate of change (a second-order loop, critically damped
// at this natural frequency), so that it does not lag behind a fast wobble: +-50 Hz every 4 to
// 8 s moves by up to 80 Hz a second, and a first-order loop left it 10 to 30 Hz off at the start
// of a mark after a gap (wobble50 0.025 / 0.012 mean CER on seeds 1-8 / 9-16, 0.003 / 0.005
// with the rate). A rate under kStillRateHzPerS is the noise of a steady tone's estimate and
// moves nothing (4 and 8: the grid a little worse). The rate is learnt only once the spectrum
// has heard the tone: learnt from the noise the squelch lets through before the first mark, it
// sent the loop off and spoilt the speed the first pass settles (Farnsworth 0.008 to 0.015,
// flutter up to 2 Hz 0.196 to 0.208). Between marks the offset stays: carried on at the rate,
// it drifted on noisy and fading signals (grid 0.0101 to 0.0114).
constexpr double kRateHz = 10.0;  // rad/s
constexpr double kLargestRateHzPerS = 100.0;
constexpr double kStillRateHzPerS = 15.0;
constexpr double kStillRadiansPerSecond = 2.0 * std::numbers::pi * 5.0;  // 5 Hz
constexpr double kLargestTurnHz = 50.0;  // the half width of the band the loop listens to
constexpr double kSpectrumDecimation = 2.0;
constexpr double kSpectrumSeconds = 0.5;  // signal in each look for the tone, one a transform
constexpr double kNearHz = 25.0;          // a line this close is the loop's to follow
constexpr std::ptrdiff_t kOwnBins = 3;    // the bins of the tone's own line, each side
// Until the tone has been heard, it is sought only this near the pitch it was found at: a
// drift or a wobble may start it some way off, but a line further off that begins first is
// a neighbour, not the tone.
constexpr double kFirstSearchHz = 100.0;
// Silences of the tone: longer than a word gap at 8 WPM with room to spare, a pause; this long,
// the tone has gone and a line elsewhere may take the correction.
constexpr double kPauseS = 2.0;
constexpr double kGoneS = 10.0;
// A neighbour heard beside the tone is as loud in what was heard as when it was first seen; the
// tone's own first line, gone once it moved, only the share of a look that overlapped the move.
constexpr float kGoneDb = 3.0f;
// The looks are compared as powers, without a logarithm per bin: a difference of decibels is a
// ratio of powers.
float powerRatio(float db) { return std::pow(10.0f, db / 10.0f); }
const float kToneContrast = powerRatio(static_cast<float>(kToneContrastDb));
// A line this much louder than while the tone was heard is new; what was heard fades from the
// comparison by kHeardFadeDb each look, so a neighbour's pauses do not make it new.
constexpr float kNewLineDb = 10.0f;
constexpr float kHeardFadeDb = 0.0625f;  // a look, four a half second
const float kNewLine = powerRatio(kNewLineDb);
const float kHeardFade = powerRatio(-kHeardFadeDb);
const float kGone = powerRatio(-kGoneDb);
// A line this much louder than the one at the correction, where the correction's image would
// come from, makes that one its image.
constexpr float kImageMarginDb = 8.0f;
const float kImageMargin = powerRatio(kImageMarginDb);

}  // namespace

PitchTracker::PitchTracker(double basebandRateHz)
    : basebandRateHz_(basebandRateHz),
      gain_(1.0 / (kLoopTimeS * basebandRateHz)),
      rateGain_(kRateHz * kRateHz / (basebandRateHz * basebandRateHz)),
      maxRate_(2.0 * std::numbers::pi * kLargestRateHzPerS / (basebandRateHz * basebandRateHz)),
      stillRate_(2.0 * std::numbers::pi * kStillRateHzPerS / (basebandRateHz * basebandRateHz)),
      maxTurn_(2.0 * std::numbers::pi * kLargestTurnHz / basebandRateHz),
      still_(kStillRadiansPerSecond / basebandRateHz),
      block_(reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(kSpectrumSize))),
      transformed_(reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(kSpectrumSize))),
      window_(kSpectrumSize),
      // Planning, unlike executing, is not thread-safe: trackers are made on one thread at a
      // time, as the band's spectrum is.
      plan_(fftwf_plan_dft_1d(
          static_cast<int>(kSpectrumSize), reinterpret_cast<fftwf_complex*>(block_),
          reinterpret_cast<fftwf_complex*>(transformed_), FFTW_FORWARD, FFTW_ESTIMATE)),
      transformsPerLook_(static_cast<std::size_t>(std::max(
          1L,
          std::lround(kSpectrumSeconds * basebandRateHz / (kSpectrumDecimation * kSpectrumSize))))),
      powers_(transformsPerLook_ * kSpectrumSize),
      psd_(kSpectrumSize),
      sum_(kSpectrumSize),
      looks_(transformsPerLook_ * kSpectrumSize),
      lookHeard_(transformsPerLook_),
      lookHeardBefore_(transformsPerLook_),
      heard_(kSpectrumSize, 0.0f),
      band_(kSpectrumSize) {
    for (std::size_t k = 0; k < kSpectrumSize; ++k) {
        window_[k] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / kSpectrumSize));
    }
}

PitchTracker::~PitchTracker() {
    fftwf_destroy_plan(plan_);
    fftwf_free(transformed_);
    fftwf_free(block_);
}

void PitchTracker::setSpan(double lowHz, double highHz) {
    const double toRadians = 2.0 * std::numbers::pi / basebandRateHz_;
    lowRadians_ = lowHz * toRadians;
    highRadians_ = highHz * toRadians;
    setOffset(offset_);
}

void PitchTracker::setMixer(double pitchHz) {
    mixerRadians_ = 2.0 * std::numbers::pi * pitchHz / basebandRateHz_;
}

void PitchTracker::reset() {
    phasor_ = {1.0f, 0.0f};
    applied_ = 0.0;
    turning_ = false;
    turn_ = {1.0f, 0.0f};
    previous_ = {};
    rate_ = 0.0;
    setOffset(0.0);
    transforms_ = 0;
    pair_ = {};
    pairHalf_ = false;
    blockCount_ = 0;
    std::fill(lookHeard_.begin(), lookHeard_.end(), 0);
    std::fill(lookHeardBefore_.begin(), lookHeardBefore_.end(), 0);
    std::fill(heard_.begin(), heard_.end(), 0.0f);
    firstLineHeard_ = -1.0f;
    heardOnce_ = false;
    lastHeard_ = 0;
    nearLine_ = {};
    firstLine_ = {};
    retunedAt_ = 0;
}

void PitchTracker::restart() {
    // The tone starts where the first clear line near the pitch found was; or where the first
    // clear line of all was, if that one was gone once the tone was heard: the tone moved from
    // there. A neighbour heard beside the tone stays a neighbour.
    double start = nearLine_.radians;
    if (firstLine_.found && heardOnce_ &&
        std::abs(firstLine_.radians - start) * basebandRateHz_ / (2.0 * std::numbers::pi) >
            kNearHz &&
        (firstLineHeard_ >= 0.0f
             ? firstLineHeard_
             : heard_[static_cast<std::size_t>(firstLine_.bin)]) < firstLine_.power * kGone) {
        start = firstLine_.radians;
    }
    reset();
    setOffset(start);
}

double PitchTracker::offsetHz() const {
    return offset_ * basebandRateHz_ / (2.0 * std::numbers::pi);
}

void PitchTracker::setTurn(double applied) {
    applied_ = applied;
    turn_ = std::polar(1.0f, static_cast<float>(-applied_));
    setTurning();
}

void PitchTracker::blockFull() {
    transform();
    if (transforms_ < transformsPerLook_) {
        return;
    }
    // The mean power of the last transformsPerLook_ transforms, zero offset at
    // kSpectrumSize / 2, and its median. Each bin is summed over the transforms in the ring's
    // order, a transform at a time across all the bins, and the halves then swapped: loops the
    // compiler vectorises (a bin at a time, with the swap in its index, took 3,400 instructions
    // a look, 14 a baseband sample).
    const float scale = 1.0f / static_cast<float>(transformsPerLook_);
    constexpr std::size_t kHalf = kSpectrumSize / 2;
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    for (std::size_t j = 0; j < transformsPerLook_; ++j) {
        const float* const power = powers_.data() + j * kSpectrumSize;
        for (std::size_t k = 0; k < kSpectrumSize; ++k) {
            sum_[k] += power[k];
        }
    }
    for (std::size_t k = 0; k < kHalf; ++k) {
        psd_[k + kHalf] = std::max(sum_[k] * scale, 1e-30f);
        psd_[k] = std::max(sum_[k + kHalf] * scale, 1e-30f);
    }
    median_ = median(1, kSpectrumSize - 2);
    const bool heard = toneHeard();
    // A look with the tone holds nothing of a move, unless the tone moved at its end: it joins
    // what was heard only once the look a whole look later has the tone too. The tone's own
    // bins are left out, so that it is new there once it has gone and comes back.
    const std::size_t slot = transforms_ % transformsPerLook_;
    float* const older = looks_.data() + slot * kSpectrumSize;
    if (lookHeard_[slot] != 0 && heard) {
        // The bins below the tone's own and those above, each a loop without a test per bin.
        const auto at = binOf(offset_);
        const auto size = static_cast<std::ptrdiff_t>(kSpectrumSize);
        const auto fade = [&](std::ptrdiff_t first, std::ptrdiff_t end) {
            const auto from = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(first, 0, size));
            const auto to = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(end, 0, size));
            for (std::size_t k = from; k < to; ++k) {
                heard_[k] = std::max(heard_[k] * kHeardFade, older[k]);
            }
        };
        fade(0, at - kOwnBins);
        fade(at + kOwnBins + 1, size);
    }
    // A look between two with the tone holds no part of a move: the first line's power in
    // such looks alone tells whether that line has gone.
    if (lookHeard_[slot] != 0 && heard && lookHeardBefore_[slot] != 0 && firstLine_.found) {
        firstLineHeard_ =
            std::max(firstLineHeard_, older[static_cast<std::size_t>(firstLine_.bin)]);
    }
    std::copy(psd_.begin(), psd_.end(), older);
    lookHeardBefore_[slot] = lookHeard_[slot];
    lookHeard_[slot] = heard ? 1 : 0;
    if (heard) {
        lastHeard_ = transforms_;
    }
    heardOnce_ = heardOnce_ || heard;
    if (!nearLine_.found || !firstLine_.found) {
        lookForTheStart();
    }
    if (!heard) {
        lookForTheTone();
    }
}

void PitchTracker::transform() {
    for (std::size_t k = 0; k < kSpectrumSize; ++k) {
        block_[k] *= window_[k];
    }
    fftwf_execute(plan_);
    float* const power = powers_.data() + (transforms_ % transformsPerLook_) * kSpectrumSize;
    for (std::size_t k = 0; k < kSpectrumSize; ++k) {
        power[k] = std::norm(transformed_[k]);
    }
    ++transforms_;
    blockCount_ = 0;
}

std::ptrdiff_t PitchTracker::binOf(double radiansPerSample) const {
    const double bins =
        radiansPerSample / (2.0 * std::numbers::pi) * kSpectrumSize * kSpectrumDecimation;
    return static_cast<std::ptrdiff_t>(kSpectrumSize / 2) +
           static_cast<std::ptrdiff_t>(std::lround(bins));
}

float PitchTracker::median(std::ptrdiff_t first, std::ptrdiff_t last) const {
    std::size_t count = 0;
    for (auto k = first; k <= last; ++k) {
        band_[count++] = psd_[static_cast<std::size_t>(k)];
    }
    const std::size_t mid = count / 2;
    std::nth_element(band_.begin(), band_.begin() + static_cast<std::ptrdiff_t>(mid),
                     band_.begin() + static_cast<std::ptrdiff_t>(count));
    return band_[mid];
}

bool PitchTracker::toneHeard() const {
    const auto at = std::clamp<std::ptrdiff_t>(binOf(offset_), 1, kSpectrumSize - 2);
    const auto levelAt = [this](std::ptrdiff_t bin) {
        return std::max({psd_[static_cast<std::size_t>(bin - 1)],
                         psd_[static_cast<std::size_t>(bin)],
                         psd_[static_cast<std::size_t>(bin + 1)]});
    };
    const float level = levelAt(at);
    if (level < median_ * kToneContrast) {
        return false;
    }
    // A tone at the offset x mixed down from a real input leaves an image at -(2 mixer + x),
    // which the decimation before the spectrum folds by its rate (pi radians per baseband
    // sample), 12 to 16 dB down at the grid's rates. The line at the correction is that image
    // when the line it would be the image of is much louder: then the tone is elsewhere.
    constexpr double kFold = 2.0 * std::numbers::pi / kSpectrumDecimation;
    double source = -(2.0 * mixerRadians_ + offset_);
    source -= kFold * std::round(source / kFold);
    const auto from = std::clamp<std::ptrdiff_t>(binOf(source), 1, kSpectrumSize - 2);
    return std::abs(from - at) <= kOwnBins || levelAt(from) < level * kImageMargin;
}

double PitchTracker::lineAt(std::ptrdiff_t bin) const {
    // A parabola through the decibels of the bin and its neighbours.
    const double a = 10.0 * std::log10(psd_[static_cast<std::size_t>(bin - 1)]);
    const double b = 10.0 * std::log10(psd_[static_cast<std::size_t>(bin)]);
    const double c = 10.0 * std::log10(psd_[static_cast<std::size_t>(bin + 1)]);
    const double den = a - 2.0 * b + c;
    const double between = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    const auto zero = static_cast<std::ptrdiff_t>(kSpectrumSize / 2);
    return (static_cast<double>(bin - zero) + between) * 2.0 * std::numbers::pi /
           (kSpectrumSize * kSpectrumDecimation);
}

std::ptrdiff_t PitchTracker::strongestLine(double low, double high) const {
    const auto first = std::max<std::ptrdiff_t>(1, binOf(std::max(lowRadians_, low)));
    const auto end =
        std::min<std::ptrdiff_t>(kSpectrumSize - 2, binOf(std::min(highRadians_, high)));
    if (end < first) {
        return -1;
    }
    std::ptrdiff_t best = first;
    for (auto k = first; k <= end; ++k) {
        if (psd_[static_cast<std::size_t>(k)] > psd_[static_cast<std::size_t>(best)]) {
            best = k;
        }
    }
    const bool clear = psd_[static_cast<std::size_t>(best)] >= median_ * kToneContrast;
    return clear ? best : -1;
}

void PitchTracker::lookForTheStart() {
    // The look that first shows a line may hold only the start of a mark: the one a whole look
    // later, all signal, places it.
    const auto place = [this](FirstLine& line, std::ptrdiff_t bin) {
        if (bin < 0 || line.found) {
            return;
        }
        if (line.seen == 0) {
            line.seen = transforms_;
        } else if (transforms_ >= line.seen + transformsPerLook_) {
            line.found = true;
            line.radians = lineAt(bin);
            line.bin = bin;
            line.power = psd_[static_cast<std::size_t>(bin)];
        }
    };
    const double near = 2.0 * std::numbers::pi * kFirstSearchHz / basebandRateHz_;
    place(nearLine_, strongestLine(-near, near));
    place(firstLine_, strongestLine(lowRadians_, highRadians_));
}

void PitchTracker::lookForTheTone() {
    if (lowRadians_ == highRadians_) {
        return;
    }
    // A tone that moves is heard elsewhere within a word gap of its last mark at the old pitch.
    // A line that begins after a longer silence is a neighbour that started in a pause, and is
    // taken only once the tone has been silent so long that it has gone.
    if (heardOnce_) {
        const double silentS = static_cast<double>(transforms_ - lastHeard_) *
                               static_cast<double>(kSpectrumSize) * kSpectrumDecimation /
                               basebandRateHz_;
        if (silentS > kPauseS && silentS < kGoneS) {
            return;
        }
    }
    const double toHz = basebandRateHz_ / (2.0 * std::numbers::pi);
    const double near = kFirstSearchHz / toHz;
    const auto first =
        std::max<std::ptrdiff_t>(1, binOf(heardOnce_ ? lowRadians_ : std::max(lowRadians_, -near)));
    const auto end = std::min<std::ptrdiff_t>(
        kSpectrumSize - 2, binOf(heardOnce_ ? highRadians_ : std::min(highRadians_, near)));
    if (end <= first) {
        return;
    }
    std::ptrdiff_t best = -1;
    for (auto k = first; k <= end; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const bool isNew = psd_[i] >= heard_[i] * kNewLine;
        if (isNew && (best < 0 || psd_[i] > psd_[static_cast<std::size_t>(best)])) {
            best = k;
        }
    }
    if (best < 0) {
        return;
    }
    if (psd_[static_cast<std::size_t>(best)] < median_ * kToneContrast) {
        return;
    }
    const double hz = lineAt(best) * toHz;
    if (std::abs(hz - offsetHz()) < kNearHz) {
        return;
    }
    retuneStepHz_ = std::abs(hz - offsetHz());
    setOffset(hz / toHz);
    rate_ = 0.0;
    ++retunes_;
    retunedAt_ = transforms_;
}

}  // namespace keldora
