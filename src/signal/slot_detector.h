// Decides a weak machine-sent key one dot slot at a time: the sender's element clock recovered
// from the edges of the key around it, the baseband integrated over each slot, and each slot
// sliced between the levels of the mark slots and the space slots near it.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace keldora {

// Keeps the last baseband samples and the key decided for them by sample, and at the call of
// decide() answers the key of a stretch of them anew. Both rings hold positions counted from the
// start; a key at position p belongs to the baseband sample p - keyDelay. The answer stands only
// where the edges around it keep to one clock of about the dot given (a machine's keying): hand
// keying, or a key too noisy to give a clock, is left as it was. No allocation after
// construction.
class SlotDetector {
public:
    // `span`: the most samples back that add() keeps and decide() reads.
    explicit SlotDetector(std::size_t span);

    // Takes the next baseband sample and the key (down or not) at the same position.
    void add(std::complex<float> z, bool keyDown) {
        const std::size_t at = static_cast<std::size_t>(position_) & mask_;
        samples_[at] = z;
        keys_[at] = keyDown ? 1 : 0;
        ++position_;
    }
    // Positions taken so far.
    std::int64_t position() const { return position_; }
    void clear();

    // The key of the positions [first, first + out.size()) decided by slots, from the samples
    // `before` positions before `first` up to the last one taken; `dot` is the dot learnt and
    // `keyDelay` the key's lag behind its baseband samples, both in samples. Answers false, out
    // untouched, where the key does not fit a clock or the slots no levels.
    bool decide(std::int64_t first, std::span<std::uint8_t> out, std::int64_t before, double dot,
                double keyDelay);

private:
    std::vector<std::complex<float>> samples_;  // a power of two long
    std::vector<std::uint8_t> keys_;            // beside samples_
    std::size_t mask_;
    std::int64_t position_ = 0;
    std::vector<double> edges_;  // of the window, in baseband samples from its start
    std::vector<std::complex<double>> slotSums_;  // the window's slots: their mean samples
    std::vector<double> slotLevels_;              // and their levels
    // The levels of the mark and the space slots, found by turns with the slicer between them.
    bool slice(double& mark, double& space, double& slicer) const;
    // The key of [first, first + out.size()) from the slots' levels.
    bool write(std::int64_t first, std::span<std::uint8_t> out, double origin, double period,
               double slicer) const;
};

}  // namespace keldora
