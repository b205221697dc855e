// The conditioning stage on synthesised keyed tone: speed, levels, squelch, acquisition, and
// round trips through the sampling loop.
#include "signal/conditioned_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "signal/keyed_tone.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

using test::characterErrorRate;
using test::DecodeOptions;
using test::decodeSamples;
using test::Fading;
using test::kExchangeText;
using test::MemorySource;
using test::noiseBytes;
using test::synthesizeBytes;
using test::toneSettings;

// Everything a source hands out, asking for blocks of `blockSamples`.
std::vector<std::uint8_t> drain(SampleSource& source, std::size_t blockSamples = 4096) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> block(blockSamples);
    for (;;) {
        const std::size_t n = source.readBlock(block);
        if (n == 0) {
            return all;
        }
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

int magnitude(std::uint8_t byte) { return byte >= 128 ? byte - 128 : 128 - byte; }

double dotSamples(const KeyedToneSettings& s) { return 1.2 / s.wpm * s.sampleRateHz; }

TEST(ConditionedSource, EstimatesTheSpeedWithinTenPercent) {
    struct Case {
        const char* name;
        double wpm;
        int rateHz;
        double levelDb;
        double noise;
        double jitter;
    };
    const Case cases[] = {
        {"12 WPM clean", 12.0, 22050, -6.0, 0.0, 0.0},
        {"20 WPM noisy", 20.0, 8000, -10.0, 1.0, 0.0},
        {"35 WPM weak", 35.0, 48000, -30.0, 0.3, 0.0},
        {"12 WPM hand keyed", 12.0, 11025, -1.0, 0.3, 0.2},
        {"20 WPM hand keyed, noisy", 20.0, 44100, -20.0, 1.0, 0.15},
        {"35 WPM hand keyed", 35.0, 22050, -6.0, 0.1, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(c.rateHz, c.wpm, c.levelDb, c.noise);
        s.jitter = c.jitter;
        std::string text(kExchangeText);
        while (text.size() < static_cast<std::size_t>(c.wpm * 4)) {
            text += " " + std::string(kExchangeText);
        }
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, text);
        MemorySource raw(bytes, test::kBlockSamples);
        ConditionedSource source(raw, c.rateHz, AutoOptions{});
        drain(source);
        ASSERT_TRUE(source.speed().dotSamples().has_value());
        EXPECT_NEAR(*source.speed().dotSamples(), dotSamples(s), 0.1 * dotSamples(s));
        const double timeBase = dotSamples(s) / 2.0 - 1.0;
        EXPECT_NEAR(*source.speed().suggestedTimeBase(), timeBase, 0.1 * timeBase);
        ASSERT_TRUE(source.pitchHz().has_value());
        EXPECT_NEAR(*source.pitchHz(), 700.0, 3.0);
    }
}

// Key-down sits near magnitude 42 and key-up near 0, so the integrator slices at the midpoint:
// neither a hard 0/100 output nor a soft one mapped up to 100.
TEST(ConditionedSource, PutsKeyDownNear42AndKeyUpNear0) {
    struct Case {
        const char* name;
        double levelDb;
        double noise;
        double fadeDepth;
    };
    const Case cases[] = {
        {"loud and clean", -1.0, 0.0, 0.0},
        {"weak and noisy", -30.0, 1.0, 0.0},
        {"fading", -10.0, 0.3, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(22050, 15.0, c.levelDb, c.noise);
        std::string dashes;
        for (int i = 0; i < 30; ++i) {
            dashes += "TEMO ";
        }
        const std::vector<std::uint8_t> bytes =
            synthesizeBytes(s, dashes, Fading{c.fadeDepth, 5.0});
        MemorySource raw(bytes, test::kBlockSamples);
        ConditionedSource source(raw, 22050, AutoOptions{});
        const std::vector<std::uint8_t> out = drain(source);
        ASSERT_GT(out.size(), bytes.size() / 2);
        // Each dash's crest, and the level in the word gaps.
        std::vector<int> crests;
        std::size_t low = 0;
        int crest = 0;
        for (std::uint8_t b : out) {
            const int m = magnitude(b);
            EXPECT_GE(b, 128) << "the level is never below silence";
            if (m >= 21) {
                crest = std::max(crest, m);
            } else if (crest > 0) {
                crests.push_back(crest);
                crest = 0;
            }
            low += m <= 3 ? 1 : 0;
        }
        ASSERT_GE(crests.size(), 150u);
        std::sort(crests.begin(), crests.end());
        EXPECT_NEAR(crests[crests.size() / 2], 42, 4);
        EXPECT_GE(crests[crests.size() / 10], 34);
        EXPECT_LE(crests[crests.size() * 9 / 10], 52);
        EXPECT_GT(static_cast<double>(low) / static_cast<double>(out.size()), 0.3);
    }
}

TEST(ConditionedSource, GivesNothingForNoiseAlone) {
    const std::vector<std::uint8_t> noise = noiseBytes(22050, 60.0, 0.1, 3);
    {
        SCOPED_TRACE("held input: the noise is left out");
        MemorySource raw(noise, test::kBlockSamples);
        ConditionedSource source(raw, 22050, AutoOptions{});
        EXPECT_TRUE(drain(source).empty());
        EXPECT_FALSE(source.pitchHz().has_value());
        ASSERT_TRUE(source.lastPitchEstimate().has_value());
        EXPECT_LT(source.lastPitchEstimate()->contrastDb, 3.0);
    }
    {
        SCOPED_TRACE("live input: silence as fast as the noise comes");
        MemorySource raw(noise, test::kBlockSamples);
        AutoOptions live;
        live.holdBack = false;
        ConditionedSource source(raw, 22050, live);
        const std::vector<std::uint8_t> out = drain(source);
        EXPECT_EQ(out.size(), noise.size());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 128; }));
        EXPECT_FALSE(source.squelchOpen());
    }
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    EXPECT_EQ(decodeSamples(noise, 22050, automatic).text, "");
}

TEST(ConditionedSource, GivesTheSameSamplesWhateverTheBlockSizes) {
    KeyedToneSettings s = toneSettings(11025, 25.0, -10.0, 0.5);
    const std::vector<std::uint8_t> bytes =
        synthesizeBytes(s, std::string(kExchangeText) + " " + std::string(kExchangeText));
    std::vector<std::vector<std::uint8_t>> held;
    std::vector<std::vector<std::uint8_t>> live;
    std::uint64_t heldOnly = 0;
    for (bool holdBack : {true, false}) {
        AutoOptions options;
        options.holdBack = holdBack;
        for (auto [innerBlock, outerBlock] : {std::pair<std::size_t, std::size_t>{4096, 4096},
                                              {173, 1000},
                                              {16384, 7},
                                              {1, 16384}}) {
            MemorySource raw(bytes, innerBlock);
            ConditionedSource source(raw, 11025, options);
            (holdBack ? held : live).push_back(drain(source, outerBlock));
            if (holdBack) {
                // Held, the end of the input hands out what is still in the slicer and the
                // cleaner too; live it stays in them.
                heldOnly = source.lagSamples() - source.lookaheadSamples();
            }
        }
    }
    for (std::size_t i = 1; i < held.size(); ++i) {
        EXPECT_EQ(held[i], held[0]) << "held, run " << i;
        EXPECT_EQ(live[i], live[0]) << "live, run " << i;
    }
    // Live: ten seconds of silence while the estimates are made, then the held samples and the
    // rest, conditioned as the held run conditions them (which leaves out the start up to the
    // first mark).
    const auto acquired = static_cast<std::ptrdiff_t>(10 * 11025);
    ASSERT_EQ(live[0].size(), bytes.size() + static_cast<std::size_t>(acquired));
    EXPECT_TRUE(std::all_of(live[0].begin(), live[0].begin() + acquired,
                            [](std::uint8_t b) { return b == 128; }));
    ASSERT_LT(held[0].size(), bytes.size());
    const std::size_t shared = held[0].size() - static_cast<std::size_t>(heldOnly);
    EXPECT_TRUE(std::equal(held[0].begin(), held[0].begin() + static_cast<std::ptrdiff_t>(shared),
                           live[0].end() - static_cast<std::ptrdiff_t>(shared)));
    EXPECT_GT(magnitude(held[0][0]), 21) << "the held run starts on a mark";
}

// A stop during the acquisition (endInput) hands out what is held, conditioned as at the end of
// the input, and reads nothing more.
TEST(ConditionedSource, EndingTheInputDuringTheAcquisitionHandsOutWhatIsHeld) {
    constexpr int kRateHz = 11025;
    constexpr std::size_t kHeard = 6 * kRateHz;  // less than the ten seconds of the estimates
    const std::vector<std::uint8_t> bytes =
        synthesizeBytes(toneSettings(kRateHz, 25.0, -10.0, 0.5),
                        std::string(kExchangeText) + " " + std::string(kExchangeText));
    ASSERT_GT(bytes.size(), 2 * kHeard);
    const std::span<const std::uint8_t> heard(bytes.data(), kHeard);
    AutoOptions live;
    live.holdBack = false;

    // Headless, input that ends early: the estimates come from what there is.
    MemorySource endsEarly(heard, 4096);
    ConditionedSource held(endsEarly, kRateHz, AutoOptions{});
    const std::vector<std::uint8_t> reference = drain(held);
    ASSERT_GT(reference.size(), kHeard / 2);

    // The screen's stage hands out silence meanwhile; on a stop, the held samples follow.
    MemorySource rest(bytes, kRateHz);  // one second a block, so six blocks are what was heard
    ConditionedSource stopped(rest, kRateHz, live);
    std::vector<std::uint8_t> block(kRateHz);
    while (rest.delivered() < kHeard) {
        ASSERT_EQ(stopped.readBlock(block), block.size());
        EXPECT_TRUE(
            std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 128; }));
    }
    EXPECT_TRUE(stopped.endInput());
    const std::vector<std::uint8_t> afterStop = drain(stopped);
    EXPECT_EQ(rest.delivered(), kHeard) << "nothing is read after the stop";
    ASSERT_EQ(afterStop.size(), kHeard);
    // Held, the end also hands out what is still in the slicer and the cleaner.
    const auto shared =
        static_cast<std::ptrdiff_t>(reference.size() - held.lagSamples() + held.lookaheadSamples());
    EXPECT_TRUE(
        std::equal(reference.begin(), reference.begin() + shared, afterStop.end() - shared));

    // Noise alone holds nothing to hand out.
    const std::vector<std::uint8_t> noise = noiseBytes(kRateHz, 3.0, 0.3, 5);
    MemorySource noisy(noise, 4096);
    ConditionedSource quiet(noisy, kRateHz, live);
    while (noisy.delivered() < noise.size() / 2) {
        ASSERT_GT(quiet.readBlock(block), 0u);
    }
    EXPECT_FALSE(quiet.endInput());
    EXPECT_EQ(quiet.readBlock(block), 0u);
}

TEST(ConditionedSource, AFixedPitchNeedsNoSpectrum) {
    KeyedToneSettings s = toneSettings(22050, 20.0, -6.0, 0.3);
    s.pitchHz = 655.0;
    const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText);
    AutoOptions fixed;
    fixed.pitchHz = 655.0;
    DecodeOptions options;
    options.automatic = fixed;
    EXPECT_LE(characterErrorRate(decodeSamples(bytes, 22050, options).text, kExchangeText), 0.03);
    // Held 150 Hz off, the narrow detector hears nothing of the tone.
    fixed.pitchHz = 805.0;
    fixed.pitchLocked = true;
    options.automatic = fixed;
    EXPECT_GE(characterErrorRate(decodeSamples(bytes, 22050, options).text, kExchangeText), 0.5);
    // Not held, a pitch given 80 Hz off is only where the search starts.
    fixed.pitchLocked = false;
    fixed.pitchHz = 735.0;
    options.automatic = fixed;
    EXPECT_LE(characterErrorRate(decodeSamples(bytes, 22050, options).text, kExchangeText), 0.03);
}

// Keyed tone whose pitch is `pitchAt(t)` Hz at t seconds, with white noise of the keying's
// noiseRms, plus `other` (samples at the same rate), as unsigned 8-bit samples.
template <class PitchAt>
std::vector<std::uint8_t> movingTone(const KeyedToneSettings& keying, std::string_view text,
                                     PitchAt pitchAt, const std::vector<float>& other = {}) {
    KeyedToneSettings envelope = keying;
    envelope.pitchHz = 0.0;
    envelope.amplitude = 1.0;
    envelope.noiseRms = 0.0;
    const std::vector<float> e = synthesizeKeyedTone(envelope, text);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, keying.noiseRms);
    std::vector<std::uint8_t> bytes(std::max(e.size(), other.size()));
    double phase = 0.0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const double t = static_cast<double>(i) / keying.sampleRateHz;
        double x = i < e.size() ? keying.amplitude * e[i] * std::cos(phase) : 0.0;
        x += (i < other.size() ? other[i] : 0.0) + noise(random);
        phase = std::fmod(phase + 2.0 * std::numbers::pi * pitchAt(t) / keying.sampleRateHz,
                          2.0 * std::numbers::pi);
        bytes[i] = toUnsigned8(static_cast<float>(x));
    }
    return bytes;
}

std::string repeated(std::string_view text, int times) {
    std::string all(text);
    for (int i = 1; i < times; ++i) {
        all += " " + std::string(text);
    }
    return all;
}

// A tone that drifts, jumps or wobbles is followed: the fixed tuning of the start would lose it
// once it leaves the narrow detector's +-20 Hz. The start is tuned to the mean pitch of the
// first ten seconds, so a drift may cost a letter or two at the start.
TEST(ConditionedSource, FollowsAToneThatMoves) {
    struct Case {
        const char* name;
        double (*pitchAt)(double t);
        double maxErrorRate;
        bool endsSteady;  // the pitch at the last mark is known to within a few hertz
    };
    const Case cases[] = {
        {"drift 5 Hz/s", [](double t) { return 600.0 + 5.0 * t; }, 0.08, true},
        {"drift -10 Hz/s", [](double t) { return 900.0 - 10.0 * t; }, 0.08, true},
        // Found again half a second after the jump; held back, the marks of that half second
        // are cut again at the new pitch, so not a letter is lost (one was, 0.016, before).
        {"jump 300 Hz", [](double t) { return t < 15.0 ? 650.0 : 950.0; }, 0.01, true},
        // Tuned to where it goes, 358 Hz, the tone's image folds onto where it started: the
        // tone is followed from its start, and found where it went, not heard in the image.
        {"jump 200 Hz down within the first ten seconds",
         [](double t) { return t < 5.0 ? 558.0 : 358.0; }, 0.01, true},
        {"wobble 50 Hz",
         [](double t) { return 700.0 + 50.0 * std::sin(t * 2.0 * std::numbers::pi / 6.0); }, 0.05,
         false},
    };
    const std::string text(kExchangeText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyedToneSettings s = toneSettings(11025, 20.0, -10.0, 0.3);
        const std::vector<std::uint8_t> bytes = movingTone(s, text, c.pitchAt);
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, 11025, automatic);
        EXPECT_LE(characterErrorRate(result.text, text), c.maxErrorRate) << result.text;
        ASSERT_TRUE(result.pitchHz.has_value());
        if (c.endsSteady) {
            const double lastMark = static_cast<double>(bytes.size()) / 11025 - s.trailingSilenceS;
            EXPECT_NEAR(*result.pitchHz, c.pitchAt(lastMark), 10.0);
        }
    }
}

// A neighbour 150 Hz off, a little weaker, goes on sending long after the wanted signal ends:
// the stage stays on the one it locked and finds no moved tone in a neighbour it heard all along.
TEST(ConditionedSource, StaysOnTheToneItLockedBesideANeighbour) {
    const KeyedToneSettings wanted = toneSettings(11025, 22.0, -10.0, 0.2);
    KeyedToneSettings neighbour = toneSettings(11025, 18.0, -13.0, 0.0);
    neighbour.pitchHz = 850.0;
    neighbour.leadingSilenceS = 1.3;
    const std::vector<float> other = synthesizeKeyedTone(neighbour, repeated(kExchangeText, 3));
    const std::string text = repeated(kExchangeText, 2);
    const std::vector<std::uint8_t> bytes = movingTone(
        wanted, text, [](double) { return 700.0; }, other);
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    const test::DecodeResult result = decodeSamples(bytes, 11025, automatic);
    EXPECT_LE(characterErrorRate(result.text, text), 0.03) << result.text;
    ASSERT_TRUE(result.pitchHz.has_value());
    EXPECT_NEAR(*result.pitchHz, 700.0, 10.0);
}

// The wanted signal pauses for five seconds, and a neighbour 150 Hz off, as strong, starts
// during the pause and goes on sending: the stage waits for the tone it locked instead of
// taking the neighbour for the tone moved.
TEST(ConditionedSource, WaitsForTheToneItLockedAcrossAPause) {
    const KeyedToneSettings before = toneSettings(11025, 22.0, -10.0, 0.2);
    const std::string first = repeated(kExchangeText, 1);
    const std::vector<float> firstPart = synthesizeKeyedTone(
        [&] {
            KeyedToneSettings k = before;
            k.pitchHz = 0.0;
            k.amplitude = 1.0;
            k.noiseRms = 0.0;
            return k;
        }(),
        first);
    const double pauseStartS = static_cast<double>(firstPart.size()) / 11025;
    KeyedToneSettings after = toneSettings(11025, 22.0, -10.0, 0.0);
    after.pitchHz = 700.0;
    after.leadingSilenceS = pauseStartS + 5.0;
    KeyedToneSettings neighbour = toneSettings(11025, 18.0, -10.0, 0.0);
    neighbour.pitchHz = 850.0;
    neighbour.leadingSilenceS = pauseStartS + 1.5;
    std::vector<float> other = synthesizeKeyedTone(after, kExchangeText);
    const std::vector<float> next =
        synthesizeKeyedTone(neighbour, repeated("VVV DE DL1XX DL1XX QRL QRL K", 3));
    other.resize(std::max(other.size(), next.size()), 0.0f);
    for (std::size_t i = 0; i < next.size(); ++i) {
        other[i] += next[i];
    }
    const std::vector<std::uint8_t> bytes = movingTone(
        before, first, [](double) { return 700.0; }, other);
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    const test::DecodeResult result = decodeSamples(bytes, 11025, automatic);
    const std::string text = repeated(kExchangeText, 2);
    EXPECT_LE(characterErrorRate(result.text, text), 0.05) << result.text;
}

// The unchanged decoder behind the stage: keyed tone that the raw input cannot decode comes out
// with a low error rate.
TEST(ConditionedSource, RoundTripsThroughTheSamplingLoop) {
    struct Case {
        const char* name;
        double wpm;
        int rateHz;
        double levelDb;
        double noise;
        double jitter;
        double fadeDepth;
        double maxErrorRate;
        double pitchHz = 700.0;
    };
    const Case cases[] = {
        {"30 WPM at -20 dBFS with noise", 30.0, 22050, -20.0, 1.0, 0.0, 0.0, 0.03},
        {"20 WPM at a low 250 Hz pitch", 20.0, 22050, -20.0, 1.0, 0.0, 0.0, 0.03, 250.0},
        {"25 WPM at a high 2200 Hz pitch", 25.0, 8000, -20.0, 1.0, 0.0, 0.0, 0.03, 2200.0},
        {"12 WPM at -30 dBFS", 12.0, 8000, -30.0, 0.3, 0.0, 0.0, 0.03},
        {"20 WPM loud, very noisy", 20.0, 48000, -10.0, 2.0, 0.0, 0.0, 0.03},
        {"35 WPM hand keyed", 35.0, 11025, -6.0, 0.3, 0.15, 0.0, 0.05},
        {"25 WPM fading", 25.0, 44100, -10.0, 0.3, 0.0, 0.6, 0.05},
        {"15 WPM hand keyed and fading", 15.0, 22050, -20.0, 0.3, 0.1, 0.5, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(c.rateHz, c.wpm, c.levelDb, c.noise);
        s.jitter = c.jitter;
        s.pitchHz = c.pitchHz;
        s.seed = 11;
        std::string text(kExchangeText);
        while (text.size() < static_cast<std::size_t>(c.wpm * 3)) {
            text += " " + std::string(kExchangeText);
        }
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, text, Fading{c.fadeDepth, 4.0});
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, c.rateHz, automatic);
        EXPECT_LE(characterErrorRate(result.text, text), c.maxErrorRate) << result.text;
        ASSERT_TRUE(result.pitchHz.has_value());
        EXPECT_NEAR(*result.pitchHz, c.pitchHz, 3.0);
        DecodeOptions matched;
        matched.timeBase = static_cast<std::int32_t>(std::lround(dotSamples(s) / 2.0)) - 1;
        if (c.levelDb <= -20.0 || c.noise >= 1.0) {
            EXPECT_GE(characterErrorRate(decodeSamples(bytes, c.rateHz, matched).text, text), 0.5)
                << "the raw input decodes even with the window matched by hand";
        }
    }
}

TEST(ConditionedSource, FollowsASenderWhoChangesSpeed) {
    // The same station faster, then slower: the window follows within a word or two, and the
    // gaps learnt at the old speed do not pass for stretched ones at the new speed, which would
    // run the words together. Held back, the first fast letters are cut again at the new dot
    // rather than run together by the detector made for the old one: at most a letter is lost
    // at the change (two were, 0.006, before).
    for (const auto& [from, to] : {std::pair{15.0, 30.0}, std::pair{35.0, 18.0}}) {
        SCOPED_TRACE(from);
        KeyedToneSettings first = toneSettings(22050, from, -10.0, 0.5);
        KeyedToneSettings second = toneSettings(22050, to, -10.0, 0.5);
        first.trailingSilenceS = 0.0;
        second.leadingSilenceS = 7.0 * 1.2 / to;
        const std::string firstText = std::string(kExchangeText) + " " + std::string(kExchangeText);
        const std::string secondText = std::string(kExchangeText) + " " +
                                       std::string(kExchangeText) + " " +
                                       std::string(kExchangeText);
        std::vector<std::uint8_t> bytes = synthesizeBytes(first, firstText);
        const std::vector<std::uint8_t> rest = synthesizeBytes(second, secondText);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, 22050, automatic);
        EXPECT_LE(characterErrorRate(result.text, firstText + " " + secondText), 0.005)
            << result.text;
        const double timeBase = dotSamples(second) / 2.0 - 1.0;
        ASSERT_TRUE(result.finalTimeBase.has_value());
        EXPECT_NEAR(*result.finalTimeBase, timeBase, 0.1 * timeBase);
    }
}

// Letters at 25 WPM with the gaps of 12 WPM: the stage learns the stretched gaps and sets the
// spacing, so the words come out whole instead of a blank after every letter. At 20 with 17 the
// letter gaps are 4.4 dots, past the code's own word gap of four: their spacing is taken from the
// first ten seconds, looked at before they are decoded, so the first words are whole too (the
// first one went out with a blank after each letter, 0.032, before).
TEST(ConditionedSource, SetsTheSpacingOfAFarnsworthSender) {
    for (const auto& [letters, overall] :
         {std::pair{25.0, 12.0}, std::pair{15.0, 8.0}, std::pair{20.0, 17.0}}) {
        SCOPED_TRACE(letters);
        KeyedToneSettings s = toneSettings(11025, letters, -10.0, 0.3);
        s.farnsworthWpm = overall;
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText);
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, 11025, automatic);
        EXPECT_LE(characterErrorRate(result.text, kExchangeText), 0.01) << result.text;
    }
}

TEST(ConditionedSource, LosesNoLetterOfASignalThatStartsLate) {
    // 14 s of noise, then the text: the first acquisition sees no tone, the next one does.
    KeyedToneSettings s = toneSettings(22050, 20.0, -10.0, 0.3);
    s.leadingSilenceS = 14.0;
    const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText);
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    const test::DecodeResult result = decodeSamples(bytes, 22050, automatic);
    EXPECT_LE(characterErrorRate(result.text, kExchangeText), 0.02) << result.text;
    EXPECT_EQ(result.text.substr(0, 8), "CQ CQ DE") << result.text;
}

TEST(ConditionedSource, MakesNothingOfTheNoiseAroundASignal) {
    struct Case {
        const char* name;
        double wpm;
        int rateHz;
        double noise;
    };
    const Case cases[] = {
        {"slow, noisy", 12.0, 11025, 1.0},
        {"fast, very noisy", 35.0, 22050, 2.0},
        {"medium, light noise", 20.0, 48000, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(c.rateHz, c.wpm, -12.0, c.noise);
        s.leadingSilenceS = 4.0;
        s.trailingSilenceS = 6.0;
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            s.seed = seed;
            const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText);
            DecodeOptions automatic;
            automatic.automatic = AutoOptions{};
            const std::string text = decodeSamples(bytes, c.rateHz, automatic).text;
            EXPECT_EQ(text.substr(0, 3), "CQ ") << text;
            EXPECT_EQ(text.substr(text.size() - 7), "MILANO ") << text;
            EXPECT_LE(characterErrorRate(text, kExchangeText), 0.02) << text;
        }
    }
}

// On a weak signal (-6 dB in 2500 Hz), a lone dot far from the text, as noise makes them, is
// left out; the text's own Es, at the ends of words, are kept.
TEST(ConditionedSource, LeavesOutALoneDotBesideAWeakSignal) {
    // Noise of 2.1 times the peak at 11025 Hz: SNR 11025 / (4 * 2500 * 2.1^2), -6 dB, and
    // the dot's tone as loud.
    KeyedToneSettings s = toneSettings(11025, 20.0, -22.0, 2.1);
    s.trailingSilenceS = 4.0;
    KeyedToneSettings envelope = s;
    envelope.pitchHz = 0.0;
    envelope.noiseRms = 0.0;
    envelope.trailingSilenceS = 0.0;
    const double textS =
        static_cast<double>(synthesizeKeyedTone(envelope, kExchangeText).size()) / 11025;
    KeyedToneSettings dot = s;
    dot.noiseRms = 0.0;
    dot.leadingSilenceS = textS + 1.2;
    dot.trailingSilenceS = 0.0;
    const std::vector<float> lone = synthesizeKeyedTone(dot, "E");
    const std::vector<std::uint8_t> bytes = movingTone(
        s, kExchangeText, [](double) { return 700.0; }, lone);
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    const std::string text = decodeSamples(bytes, 11025, automatic).text;
    EXPECT_EQ(text.substr(text.size() - 7), "MILANO ") << text;
    EXPECT_LE(characterErrorRate(text, kExchangeText), 0.02) << text;
}

// At -8 dB in 2500 Hz the squelch stays open on the noise after the signal, whose crests made
// letters after the last word; held back, the output waits for a mark clear of the noise. At
// -10 dB the noise after the signal still made a few short marks, or one cut off by the
// input's end (Es after the last word), which the slots, with no signal around them, left as
// they were.
TEST(ConditionedSource, PrintsNothingOfTheNoiseAfterAWeakSignal) {
    // Noise of n times the peak at 22050 Hz: SNR 22050 / (4 * 2500 * n^2), -8 and -10 dB.
    const struct {
        double noise;
        std::uint64_t seed;
    } cases[] = {{2.7 * std::sqrt(2.0), 1},
                 {2.7 * std::sqrt(2.0), 5},
                 {std::sqrt(22050.0 / 1000.0), 24},
                 {std::sqrt(22050.0 / 1000.0), 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        KeyedToneSettings s = toneSettings(22050, 20.0, -22.0, c.noise);
        s.trailingSilenceS = 2.0;
        s.seed = c.seed;
        const std::vector<std::uint8_t> bytes = synthesizeBytes(s, kExchangeText);
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const std::string text = decodeSamples(bytes, 22050, automatic).text;
        EXPECT_EQ(text.substr(text.size() - 7), "MILANO ") << text;
        EXPECT_LE(characterErrorRate(text, kExchangeText), 0.05) << text;
    }
}

// The keyed tone of `s` (its own noise left out) through fades of `depthDb` every `periodS`,
// smooth in decibels, with white noise of `noiseToPeak` times the unfaded peak added after.
std::vector<std::uint8_t> fadedBytes(KeyedToneSettings s, const std::string& text, double depthDb,
                                     double periodS, double noiseToPeak) {
    const double peak = s.amplitude;
    s.noiseRms = 0.0;
    const std::vector<float> tone = synthesizeKeyedTone(s, text);
    std::mt19937_64 random(s.seed);
    std::normal_distribution<double> gauss(0.0, noiseToPeak * peak);
    std::vector<std::uint8_t> bytes(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const double t = static_cast<double>(i) / s.sampleRateHz;
        const double swing = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * t / periodS));
        const double gain = std::pow(10.0, -depthDb * swing / 20.0);
        bytes[i] = toUnsigned8(static_cast<float>(gain * tone[i] + gauss(random)));
    }
    return bytes;
}

// Fades of 20 dB every second take the marks' level down by several decibels from one mark to
// the next; the stage tells this from a steady signal and follows it, so marks in the fade are
// neither lost nor chopped into dots. The peak tracker alone follows fades of a second or two:
// it copies these at a CER of 0.74 to 0.85. With noise at 12.5 dB in 2500 Hz (a quarter of the
// peak at 11025 Hz) the fade's trough stands 12 dB over the noise's mean after the narrow
// detector: the slicer that looks ahead copies it, the tracker alone did not (CER 0.30). Until
// fading is told, the tracker loses each fade's bottom and measures the gaps around it long:
// at 25 and 34 dB SNR in 2500 Hz, a stage that kept the spacing they set ran every word into the
// next (0.25 and 0.28). At 21 and 23 dB the wide detector's marks, cut short on each fade's
// flanks, set the dot too long and letters ran together (0.10 each); the marks sliced at half
// of their own level, taken on a gate too loose, read a dozen words as runs of Ts (0.43). At 21
// dB and 24 WPM (11025 Hz) the fading was told from the counted marks only, which left those
// at the fades' bottoms out, and the sliced marks' gate came and went (0.13).
TEST(ConditionedSource, FollowsFastFades) {
    struct Case {
        const char* name;
        int rateHz;
        double wpm;
        double depthDb;
        double periodS;
        double noiseToPeak;
    };
    const Case cases[] = {
        {"20 dB every second, 20 WPM", 11025, 20.0, 20.0, 1.0, 0.02},
        {"15 dB every 0.7 s, 25 WPM", 22050, 25.0, 15.0, 0.7, 0.02},
        {"20 dB every 1.5 s, 16 WPM", 8000, 16.0, 20.0, 1.5, 0.02},
        {"20 dB every second in noise, 20 WPM", 11025, 20.0, 20.0, 1.0, 0.25},
        {"30 dB every 0.5 s, 20 WPM", 11025, 20.0, 30.0, 0.5, 0.005},
        {"30 dB every 0.5 s at 25 dB SNR, 24 WPM", 8000, 24.0, 30.0, 0.5, 0.05},
        {"30 dB every 0.5 s at 34 dB SNR, 20 WPM", 22050, 20.0, 30.0, 0.5, 0.03},
        {"30 dB every 0.5 s at 21 dB SNR, 18 WPM", 8000, 18.0, 30.0, 0.5, 0.08},
        {"30 dB every 0.5 s at 23 dB SNR, 18 WPM", 22050, 18.0, 30.0, 0.5, 0.10},
        {"30 dB every 0.5 s at 21 dB SNR, 24 WPM", 11025, 24.0, 30.0, 0.5, 0.0936},
    };
    const std::string text = std::string(kExchangeText) + " " + std::string(kExchangeText);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyedToneSettings s = toneSettings(c.rateHz, c.wpm, -6.0, 0.0);
        const std::vector<std::uint8_t> bytes =
            fadedBytes(s, text, c.depthDb, c.periodS, c.noiseToPeak);
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, c.rateHz, automatic);
        EXPECT_LE(characterErrorRate(result.text, text), 0.1) << result.text;
    }
}

// Held back, what is decoded does not depend on the pieces the input comes in: a pipe gives
// 64 K at a time, a file reader other sizes. The stage once conditioned and gated each read as
// a whole and ran its detectors a whole read ahead of the output, so the speed the decoder took
// up between windows, and the fading gates, moved with the reads: 20 dB fades read in 64 K
// pieces lost letters that 4 K pieces copied.
TEST(ConditionedSource, DecodesTheSameWhateverPiecesTheInputComesIn) {
    const std::string text = std::string(kExchangeText) + " " + std::string(kExchangeText);
    const KeyedToneSettings s = toneSettings(8000, 20.0, -6.0, 0.0);
    const std::vector<std::uint8_t> bytes = fadedBytes(s, text, 20.0, 1.0, 0.25);
    DecodeOptions automatic;
    automatic.automatic = AutoOptions{};
    const std::string first = decodeSamples(bytes, 8000, automatic).text;
    EXPECT_LE(characterErrorRate(first, text), 0.1) << first;
    for (const std::size_t piece : {std::size_t{65536}, std::size_t{1000}, std::size_t{1} << 20}) {
        automatic.inputBlock = piece;
        EXPECT_EQ(decodeSamples(bytes, 8000, automatic).text, first) << "pieces of " << piece;
    }
}

// The keyed tone of `s` through Rayleigh flutter of `spreadHz` (16 paths of random arrival angle
// and phase, mean power 1), with white noise of `noiseToPeak` times the peak added after.
std::vector<std::uint8_t> flutteredBytes(KeyedToneSettings s, const std::string& text,
                                         double spreadHz, double noiseToPeak) {
    const double peak = s.amplitude;
    const double pitchHz = s.pitchHz;
    s.pitchHz = 0.0;  // the keying envelope
    s.amplitude = 1.0;
    s.noiseRms = 0.0;
    const std::vector<float> keying = synthesizeKeyedTone(s, text);
    std::mt19937_64 random(s.seed);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
    constexpr int kPaths = 16;
    std::vector<double> dopplerHz(kPaths);
    std::vector<double> phases(kPaths);
    for (int k = 0; k < kPaths; ++k) {
        dopplerHz[static_cast<std::size_t>(k)] = spreadHz * std::cos(angle(random));
        phases[static_cast<std::size_t>(k)] = angle(random);
    }
    std::normal_distribution<double> gauss(0.0, noiseToPeak * peak);
    std::vector<std::uint8_t> bytes(keying.size());
    for (std::size_t i = 0; i < keying.size(); ++i) {
        const double t = static_cast<double>(i) / s.sampleRateHz;
        std::complex<double> gain{};
        for (std::size_t k = 0; k < kPaths; ++k) {
            gain += std::polar(1.0, 2.0 * std::numbers::pi * dopplerHz[k] * t + phases[k]);
        }
        gain /= std::sqrt(static_cast<double>(kPaths));
        const double x = peak * keying[i] *
                         (gain * std::polar(1.0, 2.0 * std::numbers::pi * pitchHz * t)).real();
        bytes[i] = toUnsigned8(static_cast<float>(x + gauss(random)));
    }
    return bytes;
}

// Flutter of 5 to 10 Hz turns the tone's phase within a dot: a dot-long sum cancels itself
// around each null, and a slicer on it chopped marks into dots or lost them (CER 0.13 to 0.25
// here, 0.21 on average); the stage slices such a signal on the flutter envelope instead (0.09
// to 0.14, 0.11 on average).
TEST(ConditionedSource, CopiesFastFlutter) {
    struct Case {
        const char* name;
        int rateHz;
        double wpm;
        double spreadHz;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"5 Hz, 20 WPM", 11025, 20.0, 5.0, 3},
        {"10 Hz, 22 WPM", 8000, 22.0, 10.0, 5},
        {"10 Hz, 18 WPM", 22050, 18.0, 10.0, 11},
    };
    const std::string text = std::string(kExchangeText) + " " + std::string(kExchangeText);
    double sum = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = toneSettings(c.rateHz, c.wpm, -10.0, 0.0);
        s.seed = c.seed;
        // 10 dB SNR in 2500 Hz.
        const double noiseToPeak = std::sqrt(1.0 / (2.0 * 10.0 * 2500.0 / (c.rateHz / 2.0)));
        const std::vector<std::uint8_t> bytes = flutteredBytes(s, text, c.spreadHz, noiseToPeak);
        DecodeOptions automatic;
        automatic.automatic = AutoOptions{};
        const test::DecodeResult result = decodeSamples(bytes, c.rateHz, automatic);
        const double cer = characterErrorRate(result.text, text);
        EXPECT_LE(cer, 0.2) << result.text;
        sum += cer;
    }
    EXPECT_LE(sum / static_cast<double>(std::size(cases)), 0.15);
}

}  // namespace
}  // namespace keldora
