// A Butterworth low-pass as cascaded second-order sections in direct form II. liquid-dsp
// designs it; the sections run inline on a local state, with the arithmetic of liquid's own
// filter object in the same order, so the output is the same without a library call per sample.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>

namespace keldora {

// One second-order section: coefficients over a0, and the state one and two samples back.
struct SosSection {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;  // feed-forward
    float a1 = 0.0f, a2 = 0.0f;             // feed-back
    float re1 = 0.0f, re2 = 0.0f;
    float im1 = 0.0f, im2 = 0.0f;
};

// Designs `sections.size()` sections of a Butterworth low-pass of `order` (2 * sections, or one
// less), `cutoff` as a share of the sample rate; throws std::invalid_argument otherwise.
void designSosLowpass(unsigned order, float cutoff, std::span<SosSection> sections);

// The filter of `Sections` sections, their count known to the compiler so that the cascade
// unrolls.
template <std::size_t Sections>
class SosLowpass {
public:
    SosLowpass(unsigned order, float cutoff) { designSosLowpass(order, cutoff, sections_); }

    float run(float x) {
        for (SosSection& s : sections_) {
            const float v0 = x - s.a1 * s.re1 - s.a2 * s.re2;
            x = s.b0 * v0 + s.b1 * s.re1 + s.b2 * s.re2;
            s.re2 = s.re1;
            s.re1 = v0;
        }
        return x;
    }
    std::complex<float> run(std::complex<float> z) {
        float re = z.real();
        float im = z.imag();
        for (SosSection& s : sections_) {
            const float v0re = re - s.a1 * s.re1 - s.a2 * s.re2;
            const float v0im = im - s.a1 * s.im1 - s.a2 * s.im2;
            re = s.b0 * v0re + s.b1 * s.re1 + s.b2 * s.re2;
            im = s.b0 * v0im + s.b1 * s.im1 + s.b2 * s.im2;
            s.re2 = s.re1;
            s.re1 = v0re;
            s.im2 = s.im1;
            s.im1 = v0im;
        }
        return {re, im};
    }
    void reset() {
        for (SosSection& s : sections_) {
            s.re1 = s.re2 = s.im1 = s.im2 = 0.0f;
        }
    }

private:
    std::array<SosSection, Sections> sections_{};
};

}  // namespace keldora
