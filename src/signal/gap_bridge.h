// Bridges the short dips that fast fading cuts into a mark, looking back over a key that has not
// been handed out yet.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

namespace keldora {

// A slicer that cuts each sample at half of the level around it cuts a mark wherever a null of
// the fading takes it below half of its shoulders, though the tone stays clear of the noise
// there. A true gap of the code is about a dot long or more, and a dot-long filter's envelope
// reaches the noise in its middle. So a gap no longer than `longestGap` whose envelope stayed
// above the floor and above a share of the crests of the marks each side throughout is a dip in
// a mark, once the mark after it has ended and the two marks with the gap between them are no
// longer than a dash may be (`longestMerged`): it is then to be filled. The key comes in late by
// the cleaner's delay, the envelope by none: the envelope is delayed here to match it. No
// allocation after construction.
class GapBridge {
public:
    // A gap to fill: it ends `back` samples before the sample just given, and is `length` long.
    struct Fill {
        std::size_t back = 0;
        std::size_t length = 0;
    };

    // `longestDelay`: the largest key delay that setTiming takes. `leastShare`: of the crests
    // each side, the least a dip may fall to.
    GapBridge(std::size_t longestDelay, double leastShare)
        : ratios_(std::bit_ceil(longestDelay + 1), 0.0),
          mask_(ratios_.size() - 1),
          leastShareSquared_(leastShare * leastShare) {}

    // Of the crests each side, the least a dip may fall to, from now on.
    void setLeastShare(double leastShare) { leastShareSquared_ = leastShare * leastShare; }
    // A dip may also fall below the floor, down to `deepLeast` of it (squared, as the ratios),
    // if the marks each side both reach `strongShoulder` of it: a short deep null between two
    // strong shoulders. 1 and any shoulder: no dip below the floor.
    void setDeep(double deepLeast, double strongShoulder) {
        deepLeast_ = deepLeast;
        strongShoulder_ = strongShoulder;
    }
    // Samples: the longest gap filled, the longest mark made by filling one, and the key's delay
    // against the envelope.
    void setTiming(std::size_t longestGap, std::size_t longestMerged, std::size_t delay) {
        longestGap_ = longestGap;
        longestMerged_ = longestMerged;
        delay_ = std::min(delay, mask_);
    }

    // One sample: the key as it comes out (late by the delay), and the square of the envelope
    // over the floor for the sample the slicer cut just now. Answers a gap to fill, if any.
    Fill add(bool keyDown, double overFloor) {
        ratios_[at_ & mask_] = overFloor;
        const double ratio = ratios_[(at_ - delay_) & mask_];
        ++at_;
        Fill fill;
        if (keyDown) {
            if (!down_) {
                // A gap ends: it may be a dip if short and clear throughout.
                candidate_ = mark_ > 0 && gap_ <= longestGap_ &&
                             (gapLeast_ >= 1.0 ||
                              (gapLeast_ >= deepLeast_ && markMost_ >= strongShoulder_)) &&
                             gapLeast_ >= leastShareSquared_ * markMost_;
                candidateGap_ = gap_;
                candidateLeast_ = gapLeast_;
                before_ = mark_;
                mark_ = 0;
                markMost_ = 0.0;
                down_ = true;
            }
            ++mark_;
            markMost_ = std::max(markMost_, ratio);
            return fill;
        }
        if (down_) {
            // A mark ends: the gap before it is filled if the marks it joins make no more than
            // a dash, and the mark so made may join the next one.
            if (candidate_ && before_ + candidateGap_ + mark_ <= longestMerged_ &&
                candidateLeast_ >= leastShareSquared_ * markMost_ &&
                (candidateLeast_ >= 1.0 || markMost_ >= strongShoulder_)) {
                fill = {mark_, candidateGap_};
                mark_ += before_ + candidateGap_;
            }
            candidate_ = false;
            down_ = false;
            gap_ = 0;
            gapLeast_ = ratio;
        }
        ++gap_;
        gapLeast_ = std::min(gapLeast_, ratio);
        return fill;
    }

    // Forgets the key so far: the next gap follows no mark.
    void restart() {
        down_ = false;
        candidate_ = false;
        mark_ = 0;
        gap_ = 0;
        markMost_ = 0.0;
    }

private:
    std::vector<double> ratios_;  // the envelope over the floor, squared; a power of two long
    std::size_t mask_;
    double leastShareSquared_;
    double deepLeast_ = 1.0;
    double strongShoulder_ = 0.0;
    std::size_t at_ = 0;
    std::size_t delay_ = 0;
    std::size_t longestGap_ = 0;
    std::size_t longestMerged_ = 0;
    bool down_ = false;
    bool candidate_ = false;  // the gap before the mark in progress may be a dip
    std::size_t mark_ = 0;    // the mark in progress, or the one before the gap in progress
    double markMost_ = 0.0;   // its largest ratio
    std::size_t gap_ = 0;
    double gapLeast_ = 0.0;  // the gap's smallest ratio
    std::size_t candidateGap_ = 0;
    double candidateLeast_ = 0.0;  // its gapLeast_
    std::size_t before_ = 0;       // the mark before the candidate gap
};

}  // namespace keldora
