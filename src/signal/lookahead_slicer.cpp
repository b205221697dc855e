#include "signal/lookahead_slicer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace keldora {

double WhiteNoiseLevel::sumMean(std::size_t length) const {
    const double power = median_ / std::log(4.0);
    return std::sqrt(std::numbers::pi / 4.0 * power / static_cast<double>(length));
}

LookaheadSlicer::LookaheadSlicer(std::size_t longestHalfWidth)
    : values_(std::bit_ceil(2 * longestHalfWidth + 2)),
      levels_(values_.size(), 128),
      maxima_(values_.size()),
      mask_(values_.size() - 1) {}

void LookaheadSlicer::setHalfWidth(std::size_t samples) {
    half_ = std::min(samples, (values_.size() - 2) / 2);
}

void LookaheadSlicer::clear() {
    std::fill(values_.begin(), values_.end(), 0.0);
    std::fill(levels_.begin(), levels_.end(), std::uint8_t{128});
    delayedLevel_ = 128;
    position_ = 0;
    front_ = 0;
    back_ = 0;
}

bool LookaheadSlicer::add(double envelope, double floor, std::uint8_t level) {
    const std::int64_t at = position_++;
    values_[static_cast<std::size_t>(at) & mask_] = envelope;
    levels_[static_cast<std::size_t>(at) & mask_] = level;
    // A sliding maximum: positions whose values a newer, larger one hides can never be the
    // largest again, so the deque holds only falling values and its front is the maximum.
    while (back_ > front_ &&
           values_[static_cast<std::size_t>(maxima_[static_cast<std::size_t>(back_ - 1) & mask_]) &
                   mask_] <= envelope) {
        --back_;
    }
    maxima_[static_cast<std::size_t>(back_++) & mask_] = at;
    const auto width = static_cast<std::int64_t>(2 * half_);
    while (maxima_[static_cast<std::size_t>(front_) & mask_] < at - width) {
        ++front_;
    }
    const std::int64_t sliced = at - static_cast<std::int64_t>(half_);
    if (sliced < 0) {
        delayedLevel_ = 128;
        return false;
    }
    delayedLevel_ = levels_[static_cast<std::size_t>(sliced) & mask_];
    const double largest =
        values_[static_cast<std::size_t>(maxima_[static_cast<std::size_t>(front_) & mask_]) &
                mask_];
    const double x = values_[static_cast<std::size_t>(sliced) & mask_];
    return x > 0.5 * largest && largest > floor;
}

}  // namespace keldora
