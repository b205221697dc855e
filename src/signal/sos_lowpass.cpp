/*
 * Has liquid design a Butterworth low-pass and copies the result, three feed-forward and three
 * feed-back floats a section, into the caller's sections, scaled so that a0 is 1 and running them
 * takes no division.
 */
#include "signal/sos_lowpass.h"

#include <stdexcept>
#include <vector>

#include <liquid/liquid.h>

namespace keldora {

void designSosLowpass(unsigned order, float cutoff, std::span<SosSection> sections) {
    // An odd order still takes a whole last section: orders 3 and 4 both need two.
    if (order == 0 || (order + 1) / 2 != sections.size()) {
        throw std::invalid_argument("SosLowpass: order out of range");
    }
    // liquid's own low-pass: 0.1 dB ripple and 60 dB stop band (unused by a Butterworth).
    std::vector<float> b(3 * sections.size());
    std::vector<float> a(3 * sections.size());
    if (liquid_iirdes(LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_LOWPASS, LIQUID_IIRDES_SOS, order, cutoff,
                      0.0f, 0.1f, 60.0f, b.data(), a.data()) != LIQUID_OK) {
        throw std::invalid_argument("SosLowpass: no such filter");
    }
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const float a0 = a[3 * i];
        SosSection& s = sections[i];
        // Also zeroes the state, so a section designed again starts from silence.
        s = SosSection{};
        s.b0 = b[3 * i] / a0;
        s.b1 = b[3 * i + 1] / a0;
        s.b2 = b[3 * i + 2] / a0;
        s.a1 = a[3 * i + 1] / a0;
        s.a2 = a[3 * i + 2] / a0;
    }
}

}  // namespace keldora
