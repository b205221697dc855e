// The pitch finder alone, on synthesised keyed tone and on noise.
#include "signal/pitch_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include <liquid/liquid.h>

#include "signal/keyed_tone.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

using test::kExchangeText;
using test::noiseBytes;
using test::synthesizeBytes;
using test::toneSettings;

TEST(PitchFinder, FindsTheToneWithinAFewHertzAtEveryRate) {
    struct Case {
        const char* name;
        int rateHz;
        double pitchHz;
        double levelDb;
        double noise;
    };
    const Case cases[] = {
        {"8 kHz, 450 Hz, clean", 8000, 450.0, -6.0, 0.0},
        {"11 kHz, 1000 Hz, noisy", 11025, 1000.0, -10.0, 1.0},
        {"22 kHz, 613 Hz, weak", 22050, 613.0, -30.0, 0.3},
        {"48 kHz, 823 Hz, very noisy", 48000, 823.0, -8.0, 2.0},
        {"44 kHz, 320 Hz, clean", 44100, 320.0, -1.0, 0.1},
        {"22 kHz, 250 Hz, a low receiver pitch", 22050, 250.0, -10.0, 0.3},
        {"48 kHz, 210 Hz, near the band's bottom", 48000, 210.0, -6.0, 0.3},
        {"8 kHz, 2200 Hz, a high receiver pitch", 8000, 2200.0, -10.0, 0.3},
        {"22 kHz, 2480 Hz, near the band's top", 22050, 2480.0, -6.0, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(c.rateHz, 20.0, c.levelDb, c.noise);
        s.pitchHz = c.pitchHz;
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText.substr(0, 20));
        PitchFinder finder(c.rateHz);
        finder.write(bytes);
        const auto e = finder.estimate();
        ASSERT_TRUE(e.has_value());
        EXPECT_NEAR(e->pitchHz, c.pitchHz, 3.0);
        EXPECT_GE(e->contrastDb, 15.0);
        EXPECT_TRUE(e->tone());
    }
}

TEST(PitchFinder, SeesNoToneInNoiseOrSilence) {
    for (int rateHz : {8000, 22050, 48000}) {
        SCOPED_TRACE(rateHz);
        PitchFinder finder(rateHz);
        EXPECT_FALSE(finder.estimate().has_value());  // nothing before a whole transform
        finder.write(noiseBytes(rateHz, 10.0, 0.1, 7));
        const auto e = finder.estimate();
        ASSERT_TRUE(e.has_value());
        EXPECT_LT(e->contrastDb, 3.0);
        EXPECT_FALSE(e->tone());

        finder.reset();
        finder.write(std::vector<std::uint8_t>(static_cast<std::size_t>(rateHz) * 2, 128));
        EXPECT_FALSE(finder.estimate()->tone());
    }
}

// Noise through a receiver's CW filter: complex Gaussian noise through a fourth-order
// Butterworth low-pass of `halfWidthHz`, turned up to `centreHz`, RMS `rms`; and a keyed tone
// added to it when `tone` is given.
std::vector<std::uint8_t> narrowNoiseBytes(int rateHz, double seconds, double centreHz,
                                           double halfWidthHz, double rms,
                                           const std::vector<float>* tone = nullptr) {
    std::mt19937_64 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    iirfilt_crcf filter = iirfilt_crcf_create_prototype(
        LIQUID_IIRDES_BUTTER, LIQUID_IIRDES_LOWPASS, LIQUID_IIRDES_SOS, 4,
        static_cast<float>(halfWidthHz / rateHz), 0.0f, 1.0f, 60.0f);
    const auto n = static_cast<std::size_t>(seconds * rateHz);
    std::vector<double> x(n);
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        std::complex<float> banded;
        iirfilt_crcf_execute(filter, std::complex<float>(gauss(random), gauss(random)), &banded);
        const double t = static_cast<double>(i) / rateHz;
        x[i] =
            (std::complex<double>(banded) * std::polar(1.0, 2.0 * std::numbers::pi * centreHz * t))
                .real();
        power += x[i] * x[i];
    }
    iirfilt_crcf_destroy(filter);
    const double scale = rms / std::sqrt(power / static_cast<double>(n));
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double keyed = tone != nullptr && i < tone->size() ? (*tone)[i] : 0.0;
        bytes[i] = toUnsigned8(static_cast<float>(x[i] * scale + keyed));
    }
    return bytes;
}

// A receiver's 200 Hz CW filter fills its passband with noise: a band that stands well above
// the rest of the spectrum, but as wide as the filter, which no keyed tone is. A tone inside the
// filter still makes a line of its own.
TEST(PitchFinder, TakesNoiseThroughANarrowFilterForNoToneButFindsAToneInIt) {
    for (int rateHz : {8000, 22050}) {
        SCOPED_TRACE(rateHz);
        PitchFinder finder(rateHz);
        finder.write(narrowNoiseBytes(rateHz, 10.0, 700.0, 100.0, 0.15));
        const auto noise = finder.estimate();
        ASSERT_TRUE(noise.has_value());
        EXPECT_GE(noise->contrastDb, kToneContrastDb);
        EXPECT_GT(noise->widthHz, kWidestLineHz);
        EXPECT_FALSE(noise->tone());

        KeyedToneSettings s = toneSettings(rateHz, 20.0, -20.0, 0.0);
        s.pitchHz = 730.0;
        const std::vector<float> tone = synthesizeKeyedTone(s, kExchangeText);
        finder.reset();
        finder.write(narrowNoiseBytes(rateHz, 10.0, 700.0, 100.0, 0.15, &tone));
        const auto e = finder.estimate();
        ASSERT_TRUE(e.has_value());
        EXPECT_NEAR(e->pitchHz, 730.0, 3.0);
        EXPECT_LE(e->widthHz, kWidestLineHz);
        EXPECT_TRUE(e->tone());
    }
}

}  // namespace
}  // namespace keldora
