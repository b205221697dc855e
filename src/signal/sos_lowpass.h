// A Butterworth low-pass as cascaded second-order sections in direct form II. liquid-dsp
// designs it; the sections run inline on a local state, with the arithmetic of liquid's own
// filter object in the same order, so the output is the same without a library call per sample.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstring>
#include <span>

namespace keldora {

// One second-order section: coefficients over a0, and the state one and two samples back.
struct SosSection {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;  // feed-forward
    float a1 = 0.0f, a2 = 0.0f;             // feed-back
    float re1 = 0.0f, im1 = 0.0f;  // side by side, so that a complex state loads as one pair
    float re2 = 0.0f, im2 = 0.0f;
};

// Designs `sections.size()` sections of a Butterworth low-pass of `order` (2 * sections, or one
// less), `cutoff` as a share of the sample rate; throws std::invalid_argument otherwise.
void designSosLowpass(unsigned order, float cutoff, std::span<SosSection> sections);

// The filter of `Sections` sections, their count known to the compiler so that the cascade
// unrolls.
template <std::size_t Sections>
class SosLowpass {
public:
    SosLowpass(unsigned order, float cutoff) {
        designSosLowpass(order, cutoff, sections_);
        for (std::size_t i = 0; i < Sections; ++i) {
            const SosSection& s = sections_[i];
            pairs_[i] = {Pair{} + s.b0, Pair{} + s.b1, Pair{} + s.b2, Pair{} + s.a1, Pair{} + s.a2};
        }
    }

    float run(float x) {
        for (SosSection& s : sections_) {
            const float v0 = x - s.a1 * s.re1 - s.a2 * s.re2;
            x = s.b0 * v0 + s.b1 * s.re1 + s.b2 * s.re2;
            s.re2 = s.re1;
            s.re1 = v0;
        }
        return x;
    }
    // The real and imaginary parts go through each section side by side, in the two lanes of
    // one vector: the same operations on each as on a float alone.
    std::complex<float> run(std::complex<float> z) {
        Pair x{z.real(), z.imag()};
        for (std::size_t i = 0; i < Sections; ++i) {
            SosSection& s = sections_[i];
            const PairSection& c = pairs_[i];
            Pair s1;
            Pair s2;
            std::memcpy(&s1, &s.re1, sizeof s1);
            std::memcpy(&s2, &s.re2, sizeof s2);
            const Pair v0 = x - c.a1 * s1 - c.a2 * s2;
            x = c.b0 * v0 + c.b1 * s1 + c.b2 * s2;
            std::memcpy(&s.re2, &s1, sizeof s1);
            std::memcpy(&s.re1, &v0, sizeof v0);
        }
        return {x[0], x[1]};
    }
    void reset() {
        for (SosSection& s : sections_) {
            s.re1 = s.re2 = s.im1 = s.im2 = 0.0f;
        }
    }

private:
    using Pair = float __attribute__((vector_size(2 * sizeof(float))));
    // A section's coefficients in both lanes, for the complex filter: spread from a float each
    // sample, they took 10 instructions of its 50.
    struct PairSection {
        Pair b0, b1, b2, a1, a2;
    };
    std::array<SosSection, Sections> sections_{};
    std::array<PairSection, Sections> pairs_{};
};

}  // namespace keldora
