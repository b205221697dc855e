// An envelope detector for a tone whose phase turns within a dot (fast Rayleigh flutter).
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldora {

// A moving sum over a dot adds a tone up in phase: where flutter turns the tone's phase within
// the window, around each null, the sum cancels itself and the null comes out wider and deeper
// than the tone's own. Here the baseband is summed in phase over a short window only, and the
// squares of those sums are averaged over a second window: the mean power over both, which a
// turning phase does not cancel, at the cost of more noise through the short window. No
// allocation after construction.
class FlutterEnvelope {
public:
    // `capacity`: the longest window of either kind, in samples.
    explicit FlutterEnvelope(std::size_t capacity) : samples_(capacity), powers_(capacity, 0.0) {}

    // The in-phase window and the power window, in samples (each at least one).
    void setLengths(std::size_t coherent, std::size_t power) {
        coherent_ = std::clamp<std::size_t>(coherent, 1, samples_.size());
        power_ = std::clamp<std::size_t>(power, 1, powers_.size());
        inverseCoherent_ = 1.0 / static_cast<double>(coherent_);
        inversePower_ = 1.0 / static_cast<double>(power_);
        resum();
    }
    // One over the in-phase window's length: the noise's mean square through it is the
    // noise's power a sample times this.
    double inverseCoherentLength() const { return inverseCoherent_; }

    // Takes one baseband sample; answers the envelope after it: the root of the mean power of
    // the in-phase sums (each over its length) over the power window.
    double add(std::complex<double> z) {
        const std::size_t capacity = samples_.size();
        sum_ += z - samples_[back(at_, coherent_)];
        samples_[at_] = z;
        const double power = std::norm(sum_) * inverseCoherent_ * inverseCoherent_;
        powerSum_ += power - powers_[back(at_, power_)];
        powers_[at_] = power;
        at_ = at_ + 1 == capacity ? 0 : at_ + 1;
        // The running sums drift by rounding: they are summed afresh now and then.
        if (++sinceExact_ >= kExactEvery) {
            resum();
        }
        return std::sqrt(std::max(powerSum_, 0.0) * inversePower_);
    }

    // Empties both windows.
    void clear() {
        std::fill(samples_.begin(), samples_.end(), std::complex<double>{});
        std::fill(powers_.begin(), powers_.end(), 0.0);
        sum_ = {};
        powerSum_ = 0.0;
    }

private:
    static constexpr std::int64_t kExactEvery = 1 << 16;

    std::size_t back(std::size_t at, std::size_t length) const {
        return at >= length ? at - length : at + samples_.size() - length;
    }
    void resum() {
        sum_ = {};
        powerSum_ = 0.0;
        for (std::size_t j = 1; j <= coherent_; ++j) {
            sum_ += samples_[back(at_, j)];
        }
        for (std::size_t j = 1; j <= power_; ++j) {
            powerSum_ += powers_[back(at_, j)];
        }
        sinceExact_ = 0;
    }

    std::vector<std::complex<double>> samples_;
    std::vector<double> powers_;  // beside samples_: the power of the in-phase sum at each
    std::size_t at_ = 0;
    std::size_t coherent_ = 1;
    std::size_t power_ = 1;
    double inverseCoherent_ = 1.0;
    double inversePower_ = 1.0;
    std::complex<double> sum_{};
    double powerSum_ = 0.0;
    std::int64_t sinceExact_ = 0;
};

}  // namespace keldora
