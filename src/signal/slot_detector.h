// Decides a weak machine-sent key one dot slot at a time: the sender's element clock recovered
// from the signal itself (the period and phase whose slots hold the most of its energy), the
// baseband integrated over each slot, and each slot sliced between the levels of the mark slots
// and the space slots near it.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "signal/slot_sequence.h"

namespace keldora {

// Keeps the last baseband samples and at the call of decide() answers the key of a stretch of
// them. The ring holds positions counted from the start; a key at position p belongs to the
// baseband sample p - keyDelay. The answer stands only where the slots part clearly into marks
// and spaces and the slots around the stretch hold a signal: noise alone, a steady carrier or
// the noise after a signal's end is left as it was. No allocation after construction.
class SlotDetector {
public:
    // `span`: the most samples back that add() keeps and decide() reads.
    explicit SlotDetector(std::size_t span);

    // Takes the next baseband sample.
    void add(std::complex<float> z) {
        samples_[static_cast<std::size_t>(position_) & mask_] = z;
        ++position_;
    }
    // Positions taken so far.
    std::int64_t position() const { return position_; }
    void clear();

    // The key of the positions [first, first + out.size()) decided by slots, from the samples
    // `before` positions before `first` up to the last one taken; `dot` is the dot learnt and
    // `keyDelay` the lag of the positions answered behind their baseband samples, both in
    // samples. Answers false, out untouched, where the slots give no clear key.
    // `fadingNoise` (not 0): the signal fades, and a slot of n samples of the noise alone has a
    // mean magnitude of sqrt(fadingNoise / n); the slots then decide only the bottoms of the
    // fades (see writeFading), and the key elsewhere is kLeave; `deepFading`: the fades swing
    // deep, and the slots decide more of their bottoms; `intoNoise`: they take the marks into the
    // noise, and the slots' bottoms are decided by their likelihoods (see writeFading);
    // `dotClocked`: `dot` is the sender's element clock, and the period is searched near it;
    // `voteDot` (not 0): a shorter dot the windows' votes for a clock are searched from as well.
    bool decide(std::int64_t first, std::span<std::uint8_t> out, std::int64_t before, double dot,
                double keyDelay, double fadingNoise = 0.0, bool deepFading = false,
                bool intoNoise = false, bool dotClocked = false, double voteDot = 0.0);
    static constexpr std::uint8_t kLeave = 2;  // in decide's out: the key as it was
    // The sender's clock, in samples a slot, once windows decided one after another agree on
    // it; it outlasts clear() and goes when windows stay undecided for a while.
    std::optional<double> clock() const {
        return clock_ > 0.0 ? std::optional<double>(clock_) : std::nullopt;
    }

private:
    std::vector<std::complex<float>> samples_;  // a power of two long
    std::size_t mask_;
    std::int64_t position_ = 0;
    std::vector<std::complex<double>> prefix_;    // the window's samples summed from its start
    std::vector<double> slotLevels_;              // the window's slots: their mean samples' sizes
    std::vector<std::complex<double>> slotSums_;  // and their mean samples
    std::vector<double> wide_;
    double spread_ = 0.0;  // the mean share by which the windows' periods stray from the clock
    double clock_ = 0.0;   // the clock's period; 0 until windows agree on one
    std::array<double, 16> votes_{};  // the last windows' periods (0: none found)
    std::size_t nextVote_ = 0;
    int undecided_ = 0;  // windows undecided in a row
    // Counts a window whose clock is `period` (0: none), decided by slots or not.
    void follow(double period, bool decided);
    // The levels of the mark and the space slots, found by turns with the slicer between them.
    bool slice(double& mark, double& space, double& slicer) const;
    // The key of [first, first + out.size()) from the slots' levels; `power` is the window's
    // mean sample power.
    bool write(std::int64_t first, std::span<std::uint8_t> out, double origin, double period,
               double slicer, double power);
    // The same while fading: the slots at the bottom of a fade as whole characters, each against
    // the slots near it; the slots' noise alone has a mean of `noiseMean`.
    bool writeFading(std::int64_t first, std::span<std::uint8_t> out, double origin, double period,
                     double noiseMean, bool deep, bool intoNoise);
    SlotSequence sequence_;
    std::vector<double> ratios_;
    std::vector<std::uint8_t> sequenceKey_;
};

}  // namespace keldora
