// Character error rate of headless decoding with and without the automatic mode, over a grid of
// synthesised recordings: speed, level, sample rate, noise, hand-keying jitter and fading.
//
//   auto_cer [recordings] [seed]     (defaults: 96 recordings drawn from the grid, seed 1)
//
// Prints one line per recording and the averages: at the default window, with the window matched
// to the speed by hand, and in automatic mode.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/cw_decode.h"

namespace {

using namespace keldora;
using namespace keldora::test;

constexpr const char* kWords[] = {
    "CQ",     "DE",   "TEST",   "QTH",    "RST",   "599",    "NAME",  "IS",   "THE",    "WX",
    "HR",     "FB",   "OM",     "TNX",    "FER",   "CALL",   "RIG",   "ANT",  "DIPOLE", "PWR",
    "73",     "ES",   "GL",     "QRZ",    "UR",    "SIGS",   "VY",    "GUD",  "K",      "BK",
    "MILANO", "ROMA", "TORINO", "IK2XYZ", "I1ABC", "IZ0QWE", "DL1XX", "F5ZZ", "AGN",    "QSL"};

std::string makeText(std::mt19937_64& random, double seconds, double wpm) {
    // A word of five letters and its gap last 50 dots: wpm words a minute.
    const int words = std::max(8, static_cast<int>(std::lround(wpm * seconds / 60.0 * 1.3)));
    std::string text;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    for (int i = 0; i < words; ++i) {
        if (!text.empty()) text += ' ';
        text += kWords[pick(random)];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 96;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 random(seed);

    const double speeds[] = {10, 12, 15, 18, 20, 25, 30, 35, 40};
    const double levelsDb[] = {-1, -6, -10, -20, -30};
    const int rates[] = {8000, 11025, 22050, 44100, 48000};
    const double noiseToPeak[] = {0.0, 0.1, 0.3, 1.0, 2.0};  // noise RMS over the tone's peak
    const double jitters[] = {0.0, 0.1, 0.2};
    const double fadings[] = {0.0, 0.5, 0.8};

    auto pickOf = [&](const auto& values) {
        std::uniform_int_distribution<std::size_t> d(0, std::size(values) - 1);
        return values[d(random)];
    };

    double sumDefault = 0.0, sumMatched = 0.0, sumAuto = 0.0;
    std::printf("%5s %6s %6s %5s %5s %5s | %7s %7s %7s\n", "wpm", "dBFS", "rate", "noise", "jit",
                "fade", "default", "matched", "auto");
    for (int r = 0; r < recordings; ++r) {
        KeyedToneSettings s;
        s.wpm = pickOf(speeds);
        s.sampleRateHz = pickOf(rates);
        const double levelDb = pickOf(levelsDb);
        s.amplitude = std::pow(10.0, levelDb / 20.0);
        const double noise = pickOf(noiseToPeak);
        s.noiseRms = std::min(noise * s.amplitude, 0.35);  // louder noise only clips
        s.jitter = pickOf(jitters);
        s.pitchHz = std::uniform_real_distribution<double>(400.0, 1000.0)(random);
        s.seed = random();
        s.leadingSilenceS = 2.0;
        s.trailingSilenceS = 3.0;
        Fading fading;
        fading.depth = pickOf(fadings);
        fading.periodS = std::uniform_real_distribution<double>(2.0, 8.0)(random);
        const std::string text = makeText(random, 30.0, s.wpm);
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, text, fading);

        const double dotSamples = 1.2 / s.wpm * s.sampleRateHz;
        DecodeOptions atDefault;
        DecodeOptions matched;
        matched.timeBase = static_cast<std::int32_t>(std::lround(dotSamples / 2.0)) - 1;
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const double cerDefault =
            characterErrorRate(decodeSamples(bytes, s.sampleRateHz, atDefault).text, text);
        const double cerMatched =
            characterErrorRate(decodeSamples(bytes, s.sampleRateHz, matched).text, text);
        const DecodeResult autoResult = decodeSamples(bytes, s.sampleRateHz, automatic);
        const double cerAuto = characterErrorRate(autoResult.text, text);
        sumDefault += cerDefault;
        sumMatched += cerMatched;
        sumAuto += cerAuto;
        std::printf(
            "%5.0f %6.0f %6d %5.1f %5.2f %5.1f | %7.3f %7.3f %7.3f  tb %d/%d pitch %.0f/%.0f\n",
            s.wpm, levelDb, s.sampleRateHz, noise, s.jitter, fading.depth, cerDefault, cerMatched,
            cerAuto, autoResult.finalTimeBase.value_or(-1), matched.timeBase,
            autoResult.pitchHz.value_or(0.0), s.pitchHz);
        if (argc > 3 && cerAuto > 0.1) {
            std::printf("   sent: %s\n   got:  %s\n", text.c_str(), autoResult.text.c_str());
        }
    }
    const double n = recordings;
    std::printf("mean CER over %d recordings: default %.3f, matched window %.3f, auto %.3f\n",
                recordings, sumDefault / n, sumMatched / n, sumAuto / n);
    return 0;
}
