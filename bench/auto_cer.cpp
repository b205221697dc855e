// Character error rate of headless decoding with and without the automatic mode, over a grid of
// synthesised recordings: speed, level, sample rate, noise, hand-keying jitter and fading; then
// in automatic mode over families of harder conditions: drifting, jumping and wobbling pitch,
// fast fading, Rayleigh flutter, a neighbour, an SNR sweep, Farnsworth spacing (machine and
// hand sent, and a little stretched), weighting, speed changes, hand keying, and harder pitch
// tracking (a 10 Hz/s drift for 40 s, a 300 Hz jump down, a tone that moves within the first ten
// seconds).
//
//   auto_cer [recordings] [seed] [family] [verbose]
//
// Defaults: 96 recordings drawn from the grid, seed 1, every family ("grid" runs the grid alone,
// "none" no family, any other name the families it begins). Prints one line per recording, the
// grid's averages (at the default window, with the window matched to the speed by hand, and in
// automatic mode), and the mean CER of each family. A fourth argument prints the texts of the
// recordings copied worse than 0.1. The noise families ("noise" runs them alone) print the
// characters decoded from each minute.
//
// With AUTO_CER_WRITE=DIR in the environment, each family recording is also written to DIR as
// NNN_FAMILY_RATE.u8 (raw unsigned 8-bit mono) with the text sent in NNN_FAMILY_RATE.txt (and
// the neighbour's, which is as right, in .alt.txt), so that other decoders can be scored on
// the same recordings (scripts/compare_decoders.py).
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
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

// A recording of one family: the sender's keying, and what the path does to it.
struct Scene {
    std::string family;
    KeyedToneSettings keying;  // speed, spacing, weighting, jitter, rate; not its pitch or noise
    double seconds = 30.0;     // text to send, about
    double snrDb = 10.0;       // tone power over white noise power in 2500 Hz
    std::function<double(double)> pitchAt;  // Hz at t seconds
    std::function<double(double)> gainAt;   // amplitude gain at t (fading)
    double flutterHz = 0.0;                 // Rayleigh fading of this Doppler spread
    double neighbourDb = -1000.0;           // a second signal, level over the wanted one
    double neighbourOffsetHz = 0.0;
    // A sender who changes speed: word i of n is keyed at wpmAlong(i / (n - 1)) WPM.
    std::function<double(double)> wpmAlong;
    // Its text and noise come from a generator of its own, so that the recordings after it
    // (the noise alone) stay as they were before it was added.
    bool ownRandom = false;
};

// Rayleigh flutter: a sum of sinusoids of random arrival angles and phases, mean power 1.
struct Flutter {
    static constexpr int kPaths = 16;
    std::array<double, kPaths> dopplerHz{};
    std::array<double, kPaths> phase{};
    Flutter(double spreadHz, std::mt19937_64& random) {
        std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
        for (int k = 0; k < kPaths; ++k) {
            dopplerHz[static_cast<std::size_t>(k)] = spreadHz * std::cos(angle(random));
            phase[static_cast<std::size_t>(k)] = angle(random);
        }
    }
    std::complex<double> at(double t) const {
        std::complex<double> g{};
        for (std::size_t k = 0; k < kPaths; ++k) {
            g += std::polar(1.0, 2.0 * std::numbers::pi * dopplerHz[k] * t + phase[k]);
        }
        return g / std::sqrt(static_cast<double>(kPaths));
    }
};

// The keying envelope of a text, 0 to 1, at the scene's rate.
std::vector<float> envelopeOf(const KeyedToneSettings& keying, const std::string& text) {
    KeyedToneSettings s = keying;
    s.pitchHz = 0.0;
    s.amplitude = 1.0;
    s.noiseRms = 0.0;
    return synthesizeKeyedTone(s, text);
}

// The keying envelope of a text whose words go at the speeds `wpmAlong` gives, each word followed
// by a word gap at its own speed.
std::vector<float> envelopeAlong(const Scene& scene, const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const int rate = scene.keying.sampleRateHz;
    std::vector<float> envelope(static_cast<std::size_t>(scene.keying.leadingSilenceS * rate));
    for (std::size_t i = 0; i < words.size(); ++i) {
        KeyedToneSettings k = scene.keying;
        const double last = static_cast<double>(words.size() - 1);
        k.wpm = scene.wpmAlong(last > 0 ? static_cast<double>(i) / last : 0.0);
        k.leadingSilenceS = 0.0;
        k.trailingSilenceS =
            i + 1 < words.size() ? 7.0 * 1.2 / k.wpm : scene.keying.trailingSilenceS;
        k.seed = scene.keying.seed + i;
        const std::vector<float> word = envelopeOf(k, words[i]);
        envelope.insert(envelope.end(), word.begin(), word.end());
    }
    return envelope;
}

// The scene as unsigned 8-bit samples. The tone's peak is chosen so that the noise stays clear
// of clipping and the tone clear of the quantisation.
std::vector<std::uint8_t> render(const Scene& scene, const std::string& text,
                                 const std::string& neighbourText, std::mt19937_64& random) {
    const int rate = scene.keying.sampleRateHz;
    const std::vector<float> wanted =
        scene.wpmAlong ? envelopeAlong(scene, text) : envelopeOf(scene.keying, text);
    std::vector<float> other;
    if (scene.neighbourDb > -100.0) {
        KeyedToneSettings k = scene.keying;
        k.wpm = scene.keying.wpm * 0.9;
        k.jitter = 0.0;
        k.farnsworthWpm = 0.0;
        k.leadingSilenceS += 0.37;
        other = envelopeOf(k, neighbourText);
    }
    const double snr = std::pow(10.0, scene.snrDb / 10.0);
    // Noise power sigma^2 * 2500 / (rate / 2) against a tone's power a^2 / 2.
    const double noisePerPeak = std::sqrt(1.0 / (2.0 * snr * 2500.0 / (rate / 2.0)));
    const double neighbourGain = std::pow(10.0, scene.neighbourDb / 20.0);
    const double peak = std::min(0.5 / (1.0 + neighbourGain), 0.22 / noisePerPeak);
    std::normal_distribution<double> gauss(0.0, noisePerPeak * peak);
    std::optional<Flutter> flutter;
    if (scene.flutterHz > 0.0) {
        flutter.emplace(scene.flutterHz, random);
    }
    const std::size_t n = std::max(wanted.size(), other.size());
    std::vector<std::uint8_t> bytes(n);
    double phase = 0.0;
    double otherPhase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = scene.pitchAt ? scene.pitchAt(t) : scene.keying.pitchHz;
        std::complex<double> tone = std::polar(i < wanted.size() ? wanted[i] : 0.0, phase);
        if (scene.gainAt) {
            tone *= scene.gainAt(t);
        }
        if (flutter) {
            tone *= flutter->at(t);
        }
        double x = peak * tone.real();
        if (i < other.size()) {
            x += peak * neighbourGain * other[i] * std::cos(otherPhase);
        }
        x += gauss(random);
        phase = std::fmod(phase + 2.0 * std::numbers::pi * f / rate, 2.0 * std::numbers::pi);
        otherPhase =
            std::fmod(otherPhase + 2.0 * std::numbers::pi * (f + scene.neighbourOffsetHz) / rate,
                      2.0 * std::numbers::pi);
        bytes[i] = toUnsigned8(static_cast<float>(x));
    }
    return bytes;
}

// Fades of `depthDb` once every `periodS`, smooth in decibels.
std::function<double(double)> fadingOf(double depthDb, double periodS) {
    return [=](double t) {
        const double swing = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * t / periodS));
        return std::pow(10.0, -depthDb * swing / 20.0);
    };
}

// Gaussian noise of RMS `rms` whose spectrum is flat from lowHz to highHz and nothing elsewhere,
// made in the frequency domain and brought back by one inverse transform.
std::vector<double> bandNoise(int rate, double seconds, double lowHz, double highHz, double rms,
                              std::mt19937_64& random) {
    const int n = static_cast<int>(seconds * rate);
    const int bins = n / 2 + 1;
    std::vector<float> out(static_cast<std::size_t>(n));
    auto* spectrum = static_cast<fftwf_complex*>(
        fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(bins)));
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, spectrum, out.data(), FFTW_ESTIMATE);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * rate / n;
        const bool in = hz >= lowHz && hz <= highHz;
        spectrum[k][0] = in ? gauss(random) : 0.0f;
        spectrum[k][1] = in ? gauss(random) : 0.0f;
    }
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    double power = 0.0;
    for (const float x : out) {
        power += static_cast<double>(x) * x;
    }
    const double scale = rms / std::sqrt(std::max(power / n, 1e-30));
    std::vector<double> noise(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        noise[i] = out[i] * scale;
    }
    return noise;
}

// A minute of one noise, no signal: white, a receiver's SSB passband, clicks and crashes over a
// quiet band, a narrow CW filter's passband, a band that fills only 1 to 3 kHz, a steady carrier.
std::vector<std::uint8_t> noiseOnly(const std::string& kind, int rate, std::mt19937_64& random) {
    constexpr double kSeconds = 60.0;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // RMS from 0.03 to 0.3 of full scale, evenly in decibels.
    const double rms = 0.03 * std::pow(10.0, uniform(random));
    std::vector<double> x;
    if (kind == "white") {
        x = bandNoise(rate, kSeconds, 0.0, rate / 2.0, rms, random);
    } else if (kind == "ssb") {
        x = bandNoise(rate, kSeconds, 300.0, std::min(2700.0, rate / 2.0), rms, random);
    } else if (kind == "impulsive") {
        x = bandNoise(rate, kSeconds, 300.0, std::min(2700.0, rate / 2.0), rms / 15.0, random);
        // Clicks ten times a second on average, bursts of white noise that die away within a
        // millisecond or, one in ten, within a dot or two.
        std::exponential_distribution<double> wait(10.0);
        std::normal_distribution<double> gauss(0.0, 1.0);
        for (double t = wait(random); t < kSeconds; t += wait(random)) {
            const double lengthS = uniform(random) < 0.1 ? 0.02 + 0.04 * uniform(random) : 0.001;
            const double height = rms * (2.0 + 4.0 * uniform(random));
            const auto first = static_cast<std::size_t>(t * rate);
            const auto count = static_cast<std::size_t>(4.0 * lengthS * rate);
            for (std::size_t i = 0; i < count && first + i < x.size(); ++i) {
                const double age = static_cast<double>(i) / rate;
                x[first + i] += height * std::exp(-age / lengthS) * gauss(random);
            }
        }
    } else if (kind == "narrow") {
        const double centre = 500.0 + 400.0 * uniform(random);
        x = bandNoise(rate, kSeconds, centre - 100.0, centre + 100.0, rms, random);
    } else if (kind == "offcentre") {
        x = bandNoise(rate, kSeconds, 1000.0, std::min(3000.0, rate / 2.0), rms, random);
    } else {  // carrier
        x = bandNoise(rate, kSeconds, 300.0, std::min(2700.0, rate / 2.0), rms / 15.0, random);
        const double hz = 500.0 + 400.0 * uniform(random);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] +=
                2.0 * rms * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
        }
    }
    std::vector<std::uint8_t> bytes(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        bytes[i] = toUnsigned8(static_cast<float>(x[i]));
    }
    return bytes;
}

// Every family's recordings, `perVariant` of each variant.
std::vector<Scene> families(std::mt19937_64& random, int perVariant) {
    std::vector<Scene> scenes;
    const int rates[] = {8000, 11025, 22050};
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto base = [&](const std::string& family) {
        Scene s;
        s.family = family;
        s.keying.sampleRateHz = rates[random() % std::size(rates)];
        s.keying.wpm = 18.0 + 8.0 * uniform(random);
        s.keying.pitchHz = 500.0 + 400.0 * uniform(random);
        s.keying.leadingSilenceS = 1.0;
        s.keying.trailingSilenceS = 2.0;
        return s;
    };
    for (int v = 0; v < perVariant; ++v) {
        for (const double rate : {5.0, -5.0, 10.0}) {
            Scene s = base("drift");
            s.seconds = 40.0;
            const double start = rate > 0 ? 600.0 : 800.0;
            s.pitchAt = [=](double t) {
                return std::clamp(start + rate * (t - 1.0), 400.0, 1100.0);
            };
            scenes.push_back(s);
        }
        for (const double step : {200.0, -200.0, 300.0}) {
            Scene s = base("jump");
            const double start = step > 0 ? 700.0 : 900.0;
            s.pitchAt = [=](double t) { return t < 16.0 ? start : start + step; };
            scenes.push_back(s);
        }
        for (const double swing : {30.0, 50.0}) {
            Scene s = base(swing < 40 ? "wobble30" : "wobble50");
            const double period = 4.0 + 4.0 * uniform(random);
            const double centre = s.keying.pitchHz;
            s.pitchAt = [=](double t) {
                return centre + swing * std::sin(2.0 * std::numbers::pi * t / period);
            };
            scenes.push_back(s);
        }
        {
            Scene s = base("fade30/0.5s");
            s.gainAt = fadingOf(30.0, 0.5);
            scenes.push_back(s);
            s = base("fade20/1s");
            s.gainAt = fadingOf(20.0, 1.0);
            scenes.push_back(s);
        }
        for (const double spread : {1.0, 2.0}) {
            Scene s = base("flutter<=2Hz");
            s.flutterHz = spread;
            scenes.push_back(s);
        }
        for (const double spread : {5.0, 10.0}) {
            Scene s = base("flutter5-10Hz");
            s.flutterHz = spread;
            scenes.push_back(s);
        }
        for (const double offset : {150.0, -150.0, 400.0, -400.0}) {
            Scene s = base("neighbour-6dB");
            s.neighbourDb = -6.0;
            s.neighbourOffsetHz = offset;
            scenes.push_back(s);
            s = base("neighbour0dB");
            s.neighbourDb = 0.0;
            s.neighbourOffsetHz = offset;
            scenes.push_back(s);
        }
        for (int snr = 10; snr >= -14; snr -= 2) {
            Scene s = base("snr");
            s.family = (snr >= 0 ? "snr+" : "snr") + std::to_string(snr) + "dB";
            s.keying.wpm = 20.0;
            s.snrDb = snr;
            scenes.push_back(s);
        }
        for (const auto& [letters, overall] : {std::pair{25.0, 12.0}, std::pair{15.0, 8.0}}) {
            Scene s = base("farnsworth");
            s.keying.wpm = letters;
            s.keying.farnsworthWpm = overall;
            s.seconds = 50.0;
            scenes.push_back(s);
        }
        for (const double dash : {2.5, 3.5, 4.0}) {
            Scene s = base("weighting");
            s.keying.dashDots = dash;
            scenes.push_back(s);
        }
    }
    // Families added later come after the others and draw from a copy of the generator, so that
    // the others keep their recordings.
    const std::mt19937_64 others = random;
    for (int v = 0; v < perVariant; ++v) {
        for (const auto& [letters, overall] : {std::pair{25.0, 12.0}, std::pair{15.0, 8.0}}) {
            Scene s = base("farnsworth-hand");
            s.keying.wpm = letters;
            s.keying.farnsworthWpm = overall;
            s.keying.jitter = 0.15;
            s.keying.seed = random();
            s.seconds = 50.0;
            scenes.push_back(s);
        }
    }
    for (int v = 0; v < perVariant; ++v) {
        // Speed steps and ramps; the text is made for the mean speed.
        for (const auto& [from, to] : {std::pair{15.0, 30.0}, std::pair{35.0, 18.0}}) {
            Scene s = base("speedstep");
            s.keying.wpm = 0.5 * (from + to);
            s.wpmAlong = [=](double x) { return x < 0.5 ? from : to; };
            s.seconds = 40.0;
            scenes.push_back(s);
            s = base("speedramp");
            s.keying.wpm = 0.5 * (from + to);
            s.wpmAlong = [=](double x) { return from + (to - from) * x; };
            s.seconds = 40.0;
            scenes.push_back(s);
        }
        // Hand keying: every mark and gap off by up to 15 or 25 per cent.
        for (const double jitter : {0.15, 0.25}) {
            Scene s = base("hand");
            s.keying.wpm = 12.0 + 18.0 * uniform(random);
            s.keying.jitter = jitter;
            s.keying.seed = random();
            scenes.push_back(s);
        }
    }
    for (int v = 0; v < perVariant; ++v) {
        // Harder pitch tracking: a drift of 10 Hz/s for the whole 40 s either way, a jump of
        // 300 Hz down, and a tone that jumps within the first ten seconds, so that it starts
        // away from the pitch found over them.
        for (const double rate : {10.0, -10.0}) {
            Scene s = base("drift10x40");
            s.seconds = 40.0;
            const double start = rate > 0 ? 500.0 : 950.0;
            s.pitchAt = [=](double t) { return start + rate * std::max(t - 1.0, 0.0); };
            s.ownRandom = true;
            scenes.push_back(s);
        }
        for (const double start : {1000.0, 900.0}) {
            Scene s = base("jump-300");
            s.pitchAt = [=](double t) { return t < 16.0 ? start : start - 300.0; };
            s.ownRandom = true;
            scenes.push_back(s);
        }
        for (const double step : {80.0, -200.0, 300.0}) {
            Scene s = base("startoff");
            const double start = s.keying.pitchHz;
            s.pitchAt = [=](double t) { return t < 5.0 ? start : start + step; };
            s.ownRandom = true;
            scenes.push_back(s);
        }
    }
    for (int v = 0; v < perVariant; ++v) {
        // The fast fades again at 25 dB, where even 30 dB down a dot-long filter holds a mark
        // well clear of the noise: what the level tracking does when the signal survives them.
        Scene s = base("fade30/0.5s+25dB");
        s.gainAt = fadingOf(30.0, 0.5);
        s.snrDb = 25.0;
        s.ownRandom = true;
        scenes.push_back(s);
        s = base("fade20/1s+25dB");
        s.gainAt = fadingOf(20.0, 1.0);
        s.snrDb = 25.0;
        s.ownRandom = true;
        scenes.push_back(s);
    }
    for (int v = 0; v < perVariant; ++v) {
        // Farnsworth spacing a little stretched: letter gaps of 3.5 to 5 dots, past the code's
        // own word gap of four.
        for (const auto& [letters, overall] : {std::pair{20.0, 17.0}, std::pair{28.0, 25.0}}) {
            Scene s = base("farnsworth-mild");
            s.keying.wpm = letters;
            s.keying.farnsworthWpm = overall;
            s.ownRandom = true;
            scenes.push_back(s);
        }
    }
    random = others;
    return scenes;
}

}  // namespace

int main(int argc, char** argv) {
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 96;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const std::string only = argc > 3 ? argv[3] : "";
    const bool verbose = argc > 4;
    std::mt19937_64 random(seed);
    const bool runGrid = only.empty() || only == "grid";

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
    for (int r = 0; runGrid && r < recordings; ++r) {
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
        if (verbose && cerAuto > 0.1) {
            std::printf("   sent: %s\n   got:  %s\n", text.c_str(), autoResult.text.c_str());
        }
    }
    if (runGrid) {
        const double n = recordings;
        std::printf("mean CER over %d recordings: default %.3f, matched window %.3f, auto %.3f\n",
                    recordings, sumDefault / n, sumMatched / n, sumAuto / n);
    }
    if (only == "grid" || only == "none") {
        return 0;
    }

    // The families, in automatic mode. Each file's CER is capped at 1; with a neighbour as strong
    // as the wanted signal either one, whole, is a right answer.
    std::mt19937_64 familyRandom(seed * 7919 + 17);
    std::mt19937_64 ownRandom(seed * 104729 + 29);
    std::map<std::string, std::pair<double, int>> byFamily;
    std::vector<std::string> order;
    const char* writeTo = std::getenv("AUTO_CER_WRITE");
    int written = 0;
    std::printf("\n%-14s %6s %5s %6s | %7s  pitch\n", "family", "rate", "wpm", "snr", "auto");
    for (const Scene& scene : families(familyRandom, 2)) {
        if (!only.empty() && scene.family.rfind(only, 0) != 0) {
            continue;
        }
        const double textWpm =
            scene.keying.farnsworthWpm > 0 ? scene.keying.farnsworthWpm : scene.keying.wpm;
        std::mt19937_64& sceneRandom = scene.ownRandom ? ownRandom : familyRandom;
        const std::string text = makeText(sceneRandom, scene.seconds, textWpm);
        const std::string neighbourText = makeText(sceneRandom, scene.seconds, textWpm);
        const std::vector<std::uint8_t> bytes = render(scene, text, neighbourText, sceneRandom);
        if (writeTo != nullptr) {
            std::string name = scene.family;
            std::replace(name.begin(), name.end(), '/', '_');
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%03d_", written++);
            const std::string stem = std::string(writeTo) + "/" + prefix + name + "_" +
                                     std::to_string(scene.keying.sampleRateHz);
            std::ofstream(stem + ".u8", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            std::ofstream(stem + ".txt") << text << "\n";
            if (scene.neighbourDb >= 0.0) {
                std::ofstream(stem + ".alt.txt") << neighbourText << "\n";
            }
        }
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const DecodeResult result = decodeSamples(bytes, scene.keying.sampleRateHz, automatic);
        double cer = std::min(1.0, characterErrorRate(result.text, text));
        if (scene.neighbourDb >= 0.0) {
            cer = std::min(cer, characterErrorRate(result.text, neighbourText));
        }
        const double dotSamples = 1.2 / scene.keying.wpm * scene.keying.sampleRateHz;
        std::printf("%-14s %6d %5.1f %6.1f | %7.3f  %.0f/%.0f  tb %d/%ld\n", scene.family.c_str(),
                    scene.keying.sampleRateHz, scene.keying.wpm, scene.snrDb, cer,
                    result.pitchHz.value_or(0.0),
                    scene.pitchAt ? scene.pitchAt(0.0) : scene.keying.pitchHz,
                    result.finalTimeBase.value_or(-1), std::lround(dotSamples / 2.0) - 1);
        if (verbose && cer > 0.1) {
            std::printf("   sent: %s\n   got:  %s\n", text.c_str(), result.text.c_str());
        }
        auto& [sum, count] = byFamily[scene.family];
        if (count == 0) {
            order.push_back(scene.family);
        }
        sum += cer;
        ++count;
    }
    std::printf("\nmean CER per family (auto):\n");
    for (const std::string& family : order) {
        const auto& [sum, count] = byFamily[family];
        std::printf("  %-14s %6.3f  (%d)\n", family.c_str(), sum / count, count);
    }

    // Noise alone: every character printed is wrong.
    std::printf("\ncharacters from a minute of noise alone (auto):\n");
    for (const char* kind : {"white", "ssb", "impulsive", "narrow", "offcentre", "carrier"}) {
        const std::string family = std::string("noise-") + kind;
        if (!only.empty() && family.rfind(only, 0) != 0) {
            continue;
        }
        std::printf("  %-16s", family.c_str());
        for (const int rate : {8000, 11025, 22050}) {
            const std::vector<std::uint8_t> bytes = noiseOnly(kind, rate, familyRandom);
            DecodeOptions automatic;
            automatic.automatic = AutoOptions{};
            const DecodeResult result = decodeSamples(bytes, rate, automatic);
            const auto printed = std::count_if(result.text.begin(), result.text.end(),
                                               [](char c) { return c != ' '; });
            std::printf(" %5ld", static_cast<long>(printed));
            if (verbose && printed > 0) {
                std::printf(" [%s]", result.text.c_str());
            }
        }
        std::printf("\n");
    }
    return 0;
}
