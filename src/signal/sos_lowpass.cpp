#include "signal/sos_lowpass.h"

#include <stdexcept>

#include <liquid/liquid.h>

namespace keldora {

SosLowpass::SosLowpass(unsigned order, float cutoff) : count_((order + 1) / 2) {
    if (order == 0 || count_ > kMaxSections) {
        throw std::invalid_argument("SosLowpass: order out of range");
    }
    // liquid's own low-pass: 0.1 dB ripple and 60 dB stop band (unused by a Butterworth).
    std::array<float, 3 * kMaxSections> b{};
    std::array<float, 3 * kMaxSections> a{};
    if (liquid_iirdes(LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_LOWPASS, LIQUID_IIRDES_SOS, order, cutoff,
                      0.0f, 0.1f, 60.0f, b.data(), a.data()) != LIQUID_OK) {
        throw std::invalid_argument("SosLowpass: no such filter");
    }
    for (std::size_t i = 0; i < count_; ++i) {
        const float a0 = a[3 * i];
        Section& s = sections_[i];
        s.b0 = b[3 * i] / a0;
        s.b1 = b[3 * i + 1] / a0;
        s.b2 = b[3 * i + 2] / a0;
        s.a1 = a[3 * i + 1] / a0;
        s.a2 = a[3 * i + 2] / a0;
    }
}

void SosLowpass::reset() {
    for (Section& s : sections_) {
        s.re1 = s.re2 = s.im1 = s.im2 = 0.0f;
    }
}

}  // namespace keldora
