/*
 * Builds the keyed tone once, at construction, from settings that depend only on the sample rate;
 * each read then generates its block from that one object.
 */
#include "signal/demo_source.h"

#include <algorithm>

namespace keldora {

KeyedToneSettings demoToneSettings(int rateHz) {
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.wpm = 20.0;
    // At 1000 Hz this gives 250, under the limit of 500.
    s.pitchHz = std::min(600.0, rateHz / 4.0);  // below the Nyquist limit of low rates
    s.amplitude = 0.5;
    s.noiseRms = 0.02;
    s.leadingSilenceS = 1.0;
    // The leading second alone separates the looped passes.
    s.trailingSilenceS = 0.0;
    s.loop = true;
    s.seed = 73;
    return s;
}

DemoSource::DemoSource(int rateHz) : tone_(makeKeyedTone(demoToneSettings(rateHz), kDemoText)) {}

std::size_t DemoSource::readBlock(std::span<std::uint8_t> out) {
    return generateKeyedTone(tone_, out);
}

}  // namespace keldora
