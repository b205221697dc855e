#include "band/channel_finder.h"

#include <algorithm>
#include <cmath>

namespace keldora {

namespace {

constexpr double kMarkAttack = 1.0;
constexpr double kMarkDecay = 0.02;
constexpr double kMarkShare = 0.3;
// A rise while the rise score is below this starts a burst of keying (1.4 s without a rise
// ends one): a channel that opens copies from there.
constexpr double kBurstRises = 0.5;
constexpr std::size_t kPeakBins = 2;    // a candidate is the strongest bin this far either side
constexpr double kRecentS = 1.0;        // a bin on this lately counts as a neighbour
constexpr double kKeyedRises = 0.5;     // a neighbour that rose this lately is keyed
constexpr double kOffBelowMark = 0.03;  // 15 dB under the key-down power
constexpr double kOnBelowMark = 0.1;
// A carrier: on for this long without a break (the gaps of a keyed signal break it).
constexpr double kSteadyS = 1.5;

}  // namespace

ChannelFinder::ChannelFinder(std::size_t bins, double binHz, double frameSeconds,
                             const FinderSettings& settings)
    : settings_(settings),
      binHz_(binHz),
      riseDecay_(std::exp(-frameSeconds / settings.riseMemoryS)),
      closeFrames_(static_cast<std::int64_t>(std::ceil(settings.closeAfterS / frameSeconds))),
      guardBins_(static_cast<std::size_t>(std::ceil(settings.guardHz / binHz))),
      splatterBins_(static_cast<std::size_t>(std::ceil(settings.splatterHz / binHz))),
      clicksBins_(static_cast<std::size_t>(std::ceil(settings.clicksHz / binHz))),
      dcGuardBins_(settings.dcGuardHz / binHz),
      steadyFrames_(static_cast<std::int64_t>(std::ceil(kSteadyS / frameSeconds))),
      recentFrames_(static_cast<std::int64_t>(std::ceil(kRecentS / frameSeconds))),
      bins_(bins) {}

const FoundChannel* ChannelFinder::channel(std::uint32_t id) const {
    // Channels are appended with rising ids and erased in place: they stay in id order.
    const auto it =
        std::lower_bound(channels_.begin(), channels_.end(), id,
                         [](const FoundChannel& c, std::uint32_t wanted) { return c.id < wanted; });
    return it != channels_.end() && it->id == id ? &*it : nullptr;
}

bool ChannelFinder::covered(std::size_t bin) const {
    return std::any_of(channels_.begin(), channels_.end(), [&](const FoundChannel& c) {
        return (c.bin > bin ? c.bin - bin : bin - c.bin) <= guardBins_;
    });
}

bool ChannelFinder::isCandidate(std::size_t bin) const {
    const Bin& b = bins_[bin];
    if (b.rises < settings_.risesToOpen || bin < 1 || bin + 1 >= bins_.size()) {
        return false;
    }
    if (dcGuardBins_ > 0.0 &&
        std::abs(static_cast<double>(bin) + settings_.lowestHz / binHz_) <= dcGuardBins_) {
        return false;
    }
    const std::size_t low = bin > splatterBins_ ? bin - splatterBins_ : 0;
    const std::size_t high = std::min(bins_.size() - 1, bin + splatterBins_);
    const double splatter = std::pow(10.0, -settings_.splatterDb / 10.0);
    const double clicks = std::pow(10.0, -settings_.clicksDb / 10.0);
    for (std::size_t k = low; k <= high; ++k) {
        // Only bins that are on now or were lately: a signal long gone blocks nothing.
        const Bin& other = bins_[k];
        if (k == bin || frame_ - other.lastOn > recentFrames_) {
            continue;
        }
        const std::size_t distance = k > bin ? k - bin : bin - k;
        const bool keyed = other.rises > kKeyedRises;
        // A stronger bin beside it (a tone's skirt, a carrier's too), or a keyed one near: the
        // same tone. A carrier two bins off is another's, and leaves a keyed peak beside it.
        if ((distance == 1 || (distance <= kPeakBins && keyed)) && other.markPower > b.markPower) {
            return false;
        }
        // Key clicks come only from a keyed neighbour; leakage from any.
        const bool clicking = distance <= clicksBins_ && keyed;
        if (other.markPower * (clicking ? clicks : splatter) > b.markPower) {
            return false;
        }
    }
    return true;
}

double ChannelFinder::interpolatedHz(std::size_t bin) const {
    const double a = std::log(std::max(bins_[bin - 1].markPower, 1e-20));
    const double b = std::log(std::max(bins_[bin].markPower, 1e-20));
    const double c = std::log(std::max(bins_[bin + 1].markPower, 1e-20));
    const double denominator = a - 2.0 * b + c;
    const double shift =
        denominator < 0.0 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    return settings_.lowestHz + (static_cast<double>(bin) + shift) * binHz_;
}

double ChannelFinder::scallopGain(std::size_t bin) const {
    // The parabola's top over the bin's own value, in power.
    const double a = std::log(std::max(bins_[bin - 1].markPower, 1e-20));
    const double b = std::log(std::max(bins_[bin].markPower, 1e-20));
    const double c = std::log(std::max(bins_[bin + 1].markPower, 1e-20));
    const double denominator = a - 2.0 * b + c;
    if (denominator >= 0.0) {
        return 1.0;
    }
    const double shift = std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
    return std::exp(std::min(0.25 * (a - c) * shift, std::log(2.0)));
}

void ChannelFinder::update(std::span<const float> power, std::span<const float> floor,
                           std::vector<FoundChannel>& opened, std::vector<std::uint32_t>& closed) {
    updateBins(power, floor, 0, bins_.size());
    updateChannels(floor, opened, closed);
}

void ChannelFinder::updateBins(std::span<const float> power, std::span<const float> floor,
                               std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
        Bin& b = bins_[k];
        const double p = power[k];
        const double f = std::max(static_cast<double>(floor[k]), 1e-20);
        b.rises *= riseDecay_;
        // Off and on again relative to the key-down power as well, so that the gaps between
        // letters of a strong signal, where the window still holds a trace of the marks, count.
        if (b.on) {
            b.on = p > std::max(settings_.offOverFloor * f, kOffBelowMark * b.markPower);
        } else if (p > std::max(settings_.onOverFloor * f, kOnBelowMark * b.markPower)) {
            b.on = true;
            b.onSince = static_cast<BinFrame>(frame_);
            if (b.rises < kBurstRises) {
                b.burstStart = static_cast<BinFrame>(frame_);
            }
            b.rises += 1.0;
        }
        if (b.on) {
            b.lastOn = static_cast<BinFrame>(frame_);
            // The key-down power: the frames that hold a whole mark, which are the strongest;
            // the others, partly gap, pull it down only slowly.
            if (p > b.markPower) {
                b.markPower += (p - b.markPower) * kMarkAttack;
            } else if (p > kMarkShare * b.markPower) {
                b.markPower += (p - b.markPower) * kMarkDecay;
            }
        }
    }
}

void ChannelFinder::updateChannels(std::span<const float> floor, std::vector<FoundChannel>& opened,
                                   std::vector<std::uint32_t>& closed) {
    const std::size_t n = bins_.size();
    // Closes channels whose bin and its neighbours have been off for the silence.
    for (auto it = channels_.begin(); it != channels_.end();) {
        std::int64_t last = -1;
        for (std::size_t k = it->bin - 1; k <= it->bin + 1; ++k) {
            last = std::max<std::int64_t>(last, bins_[k].lastOn);
        }
        it->lastOnFrame = last;
        it->markPower = bins_[it->bin].markPower;
        it->floorPower = floor[it->bin];
        if (frame_ - last > closeFrames_) {
            closed.push_back(it->id);
            it = channels_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (bins_[k].lastOn == frame_ && !covered(k) && isCandidate(k)) {
            FoundChannel c;
            c.id = nextId_++;
            c.bin = k;
            c.frequencyHz = interpolatedHz(k);
            c.scallopGain = scallopGain(k);
            c.keyedSinceFrame =
                std::min({bins_[k - 1].burstStart, bins_[k].burstStart, bins_[k + 1].burstStart});
            c.markPower = bins_[k].markPower;
            c.floorPower = floor[k];
            c.lastOnFrame = frame_;
            channels_.push_back(c);
            opened.push_back(c);
        }
    }
    ++frame_;
}

std::vector<double> ChannelFinder::carriersNear(std::size_t bin, double rangeHz) const {
    std::vector<double> carriers;
    const auto range = static_cast<std::size_t>(std::ceil(rangeHz / binHz_));
    const std::size_t low = std::max<std::size_t>(bin > range ? bin - range : 0, 1);
    const std::size_t high = std::min(bins_.size() - 2, bin + range);
    for (std::size_t k = low; k <= high; ++k) {
        const Bin& b = bins_[k];
        // Not the channel's own tone: a cancelled mean would take half of every mark.
        const std::size_t distance = k > bin ? k - bin : bin - k;
        const bool steady = b.on && frame_ - b.onSince >= steadyFrames_ && distance > kPeakBins;
        if (steady && b.markPower >= bins_[k - 1].markPower &&
            b.markPower > bins_[k + 1].markPower) {
            carriers.push_back(interpolatedHz(k));
        }
    }
    return carriers;
}

void ChannelFinder::closeAll(std::vector<std::uint32_t>& closed) {
    for (const FoundChannel& c : channels_) {
        closed.push_back(c.id);
    }
    channels_.clear();
}

double snrIn500HzDb(const FoundChannel& channel, double binHz) {
    // With the spectrum's normalisation a tone of amplitude a at a bin's centre has power
    // a^2 / 4 * (2N / 3) for noise s^2 per bin; its power a^2 / 2 over the noise in 500 Hz,
    // s^2 * 1000 / rate, is the bin ratio times 3 * binHz / 1000.
    const double ratio =
        channel.markPower * channel.scallopGain / std::max(channel.floorPower, 1e-20);
    return 10.0 * std::log10(std::max(ratio, 1e-6) * 3.0 * binHz / 1000.0);
}

}  // namespace keldora
