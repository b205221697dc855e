// Cleans a sliced key signal with the timing learnt for the dot: a mark or a gap shorter than a
// share of the dot is no part of the code, but noise that crossed the slicer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldora {

// An up-down count of the raw key (at the slicer or above, or not) sets the key: it goes down
// once the count reaches `hold` and up once it is back at 0. A run shorter than `hold` never
// turns the key; a longer one turns it at its hold-th sample, when its first sample leaves the
// delay of hold - 1 that the levels go through, so the edges of clean marks keep their places.
// The delayed level is then moved to the key's side of the slicer if noise had put it on the
// other. No allocation after construction.
class KeyCleaner {
public:
    // `longestHold`: the largest hold that setHold takes. `slicer`: the level that parts key-down
    // (at it or above) from key-up; `down` and `up`: the levels a level on the wrong side becomes.
    KeyCleaner(std::size_t longestHold, std::uint8_t slicer, std::uint8_t down, std::uint8_t up)
        : ring_(std::bit_ceil(std::max<std::size_t>(longestHold, 1)), up),
          mask_(ring_.size() - 1),
          slicer_(slicer),
          down_(down),
          up_(up) {}

    // A hold of `samples`, at most the longest; 0 hands the levels on as they come (as does 1:
    // a run of one sample turns the key at once).
    void setHold(std::size_t samples) {
        samples = std::clamp<std::size_t>(samples, 1, ring_.size());
        if (samples == hold_) {
            return;
        }
        // The levels further back are in the ring already: the delay just reaches them.
        hold_ = samples;
        count_ = downKey_ ? hold_ : 0;
    }
    std::size_t hold() const { return hold_; }

    // Samples from a level's coming in to its going out: one less than the hold, as a run of
    // `hold` turns the key at its last sample.
    std::size_t delay() const { return hold_ - 1; }

    // Takes one level; answers the cleaned level `delay()` samples back. No branch depends on
    // the levels: in noise each would be a coin's toss.
    std::uint8_t add(std::uint8_t level) {
        ring_[at_ & mask_] = level;
        const std::uint8_t old = ring_[(at_ - delay()) & mask_];
        ++at_;
        const bool above = level >= slicer_;
        count_ = above ? std::min(count_ + 1, hold_) : count_ - (count_ > 0 ? 1 : 0);
        downKey_ = count_ == hold_ || (downKey_ && count_ != 0);
        const bool oldAbove = old >= slicer_;
        const std::uint8_t wrong = downKey_ ? down_ : up_;
        return oldAbove == downKey_ ? old : wrong;
    }
    // Key-up, the delay emptied; the hold stays.
    void clear() {
        std::fill(ring_.begin(), ring_.end(), up_);
        at_ = 0;
        count_ = 0;
        downKey_ = false;
    }

private:
    std::vector<std::uint8_t> ring_;  // a power of two long
    std::size_t mask_;
    std::size_t at_ = 0;  // of the next level, counted from the start (the ring takes its low bits)
    std::size_t hold_ = 1;
    std::size_t count_ = 0;
    bool downKey_ = false;
    std::uint8_t slicer_;
    std::uint8_t down_;
    std::uint8_t up_;
};

}  // namespace keldora
