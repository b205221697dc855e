// The pitch finder alone, on synthesised keyed tone and on noise.
#include "signal/pitch_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace keldora
