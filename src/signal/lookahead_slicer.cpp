/*
 * Keeps the block maxima from which add() finds the largest value of its sliding window without
 * scanning it. Finished blocks leave running maxima in a ring, and these are rebuilt when the
 * window's width changes or slicing resumes after pass().
 */
#include "signal/lookahead_slicer.h"

#include <algorithm>
#include <bit>

namespace keldora {

LookaheadSlicer::LookaheadSlicer(std::size_t longestHalfWidth)
    : values_(std::bit_ceil(2 * longestHalfWidth + 2)),
      levels_(values_.size(), 128),
      suffix_(values_.size()),
      mask_(values_.size() - 1) {}

void LookaheadSlicer::setHalfWidth(std::size_t samples) {
    // A wider window than the ring holds would read samples already overwritten.
    const std::size_t half = std::min(samples, (values_.size() - 2) / 2);
    if (half == half_) {
        return;
    }
    // Must be set before the rebuild, which takes the block width from it.
    half_ = half;
    restartBlocks();
}

void LookaheadSlicer::restartBlocks() {
    endBlock(position_ - 1 - static_cast<std::int64_t>(half_));
    if (position_ > 0) {
        // Positions between that block's end and now start the next block.
        blockStart_ = position_ - 1 - static_cast<std::int64_t>(half_) + 1;
        prefix_ = 0.0;
        for (std::int64_t p = blockStart_; p < position_; ++p) {
            prefix_ = std::max(prefix_, values_[slot(p)]);
        }
    }
}

// Walks backwards over one window's width. Values 3, 1, 4, 2, 0 leave 4, 4, 4, 2, 0, so a window
// starting at the fourth reads 2 for its share of this block.
void LookaheadSlicer::endBlock(std::int64_t last) {
    const std::int64_t width = 2 * static_cast<std::int64_t>(half_) + 1;
    double largest = 0.0;
    for (std::int64_t p = last; p > last - width; --p) {
        largest = std::max(largest, values_[slot(p)]);
        suffix_[slot(p)] = largest;
    }
    blockStart_ = last + 1;
}

void LookaheadSlicer::clear() {
    std::fill(values_.begin(), values_.end(), 0.0);
    std::fill(levels_.begin(), levels_.end(), std::uint8_t{128});
    delayedLevel_ = 128;
    std::fill(suffix_.begin(), suffix_.end(), 0.0);
    position_ = 0;
    blockStart_ = 0;
    prefix_ = 0.0;
}

}  // namespace keldora
