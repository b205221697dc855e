// A Butterworth low-pass as cascaded second-order sections in direct form II. liquid-dsp
// designs it; the sections run inline on a local state, with the arithmetic of liquid's own
// filter object in the same order, so the output is the same without a library call per sample.
#pragma once

#include <array>
#include <complex>
#include <cstddef>

namespace keldora {

class SosLowpass {
public:
    // `order` up to 2 * kMaxSections; `cutoff` as a share of the sample rate.
    SosLowpass(unsigned order, float cutoff);

    float run(float x) {
        for (std::size_t i = 0; i < count_; ++i) {
            Section& s = sections_[i];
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
        for (std::size_t i = 0; i < count_; ++i) {
            Section& s = sections_[i];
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
    void reset();

private:
    static constexpr std::size_t kMaxSections = 2;
    struct Section {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;  // feed-forward, over a0
        float a1 = 0.0f, a2 = 0.0f;             // feed-back, over a0
        float re1 = 0.0f, re2 = 0.0f;           // the state one and two samples back
        float im1 = 0.0f, im2 = 0.0f;
    };
    std::array<Section, kMaxSections> sections_{};
    std::size_t count_ = 0;
};

}  // namespace keldora
