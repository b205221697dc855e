/*
 * Runs the sampling loop on made-up signals and compares it with a serial reference that gets the
 * same samples, keys and starting state. runBoth prepares two separate sets of table, ticker and
 * screen and drives them to the end of input or to Escape; expectSameRun then compares events,
 * screens, counters and patterns. The parameterized suite does this with and without the signal
 * meter. The later tests add fixed expectations for window length, level arithmetic, gaps and
 * trace layout, because agreement between two implementations does not prove either right.
 */
#include "decoder/sampling_loop.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "signal/keyed_tone.h"
#include "support/loop_harness.h"
#include "support/screen_dump.h"

namespace keldora {
namespace {

using test::LoopEvent;
using test::ScheduledKey;
using test::TestKey;

// The fixed default seed makes a noisy signal repeatable. At the default settings the trailing
// second of silence is long enough for the last letter to be followed by a word gap, which the
// round-trip test expects.
std::vector<std::uint8_t> keyedTone(std::string_view text, double wpm, double amplitude = 0.5,
                                    double noiseRms = 0.0, std::uint64_t seed = 1,
                                    double leadingS = 0.3, double trailingS = 1.0) {
    KeyedToneSettings s;
    s.wpm = wpm;
    s.amplitude = amplitude;
    s.noiseRms = noiseRms;
    s.seed = seed;
    s.leadingSilenceS = leadingS;
    s.trailingSilenceS = trailingS;
    return synthesizeKeyedBytes(s, text);
}

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> bytes(n);
    // The cast keeps the low eight bits of each 64-bit draw, so the same seed gives the same bytes
    // on each run.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Bytes are centred on 128: the pair 128, 128 is silence, while 0, 255 is a full-scale carrier
// with distances of 128 and 127 from the centre.
std::vector<std::uint8_t> repeated(std::size_t n, std::uint8_t a, std::uint8_t b) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = i % 2 == 0 ? a : b;
    return bytes;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The decoder's state when the loop is entered (start-up's values unless a case says).
struct StartState {
    // These values go unchanged into both runs. A case that sets spaceRun or pattern has to choose
    // them so that they make sense together, since nothing here derives one from the other.
    std::int64_t markCount = 0;
    std::int64_t sampleCount = 0;
    std::int16_t level = 0;
    std::int16_t spaceRun = 0;
    std::string pattern = {};
};

// Keeps both finished runs so that a test can look at tickers, screens and counters after runBoth
// returns.
struct Outcome {
    test::LoopRun real;
    test::ReferenceRun reference;
    LoopEnd end = LoopEnd::endOfInput;
    bool referenceEscaped = false;
};

// Runs the real loop and the reference over the same samples and keys; with showsSignal false
// the loop runs its block step, as for a run that shows no signal meter.
template <bool ShowsSignal = true>
void runBoth(Outcome& out, const Settings& settings, const std::vector<std::uint8_t>& samples,
             const std::vector<ScheduledKey>& keys = {}, StartState start = {},
             std::uint64_t seed = 7, bool flush = true) {
    test::LoopRun& r = out.real;
    r.settings = settings;
    buildMorseTable(r.table);
    r.ticker.reserve(80);
    r.ticker = test::kStartTicker;
    // Drawing uses the ticker and the settings, so both are set first; the reference screen is
    // drawn in the same order further down.
    test::drawStartScreen(r.screen, r.ticker, r.settings);
    r.decoder.markCount = start.markCount;
    r.decoder.sampleCount = start.sampleCount;
    r.decoder.level = start.level;
    r.decoder.spaceRun = start.spaceRun;
    r.decoder.pattern = start.pattern;
    r.keys = keys;
    std::vector<std::int64_t> breaks;
    // The pass of each key is handed to the chopped source as a break position, along with the
    // seed for its chopping.
    for (const auto& k : keys) breaks.push_back(k.pass);
    // The run and its sampler both point at this local source, so it must stay alive through the
    // loop and the flush.
    test::MemorySource source = test::choppedSource(samples, breaks, seed);
    r.source = &source;
    r.sampler.source = &source;
    test::LoopActions<ShowsSignal> actions{r};
    LoopContext context{r.settings, r.decoder, r.table, r.ticker, r.screen, r.sampler, 0x220};
    out.end = runSamplingLoop(context, actions);
    // The flush finishes the letter still open when the input ends. After Escape it is left out,
    // because Escape drops that letter. Tests that inspect the open pattern pass flush as false.
    if (flush && out.end == LoopEnd::endOfInput) flushLetter(context, actions);
    r.source = nullptr;

    test::ReferenceRun& f = out.reference;
    f.settings = settings;
    buildMorseTable(f.table);
    f.ticker = test::kStartTicker;
    test::drawStartScreen(f.screen, f.ticker, f.settings);
    f.markCount = start.markCount;
    f.sampleCount = start.sampleCount;
    f.level = start.level;
    f.spaceRun = start.spaceRun;
    f.pattern = start.pattern;
    // The reference's run returns false when a key ended it, hence the negation.
    out.referenceEscaped = !f.run(samples, keys);
    if (flush && !out.referenceEscaped) f.flush();
}

// The shortest pattern that decodes like `pattern` now and after any further windows.
std::string folded(std::string pattern) {
    // foldPattern edits its argument in place; taking the pattern by value leaves the caller's
    // string unfolded.
    foldPattern(pattern);
    return pattern;
}

// A failed ASSERT returns from this function only, so the remaining comparisons are skipped while
// the calling test carries on with its own checks.
void expectSameRun(const Outcome& o, bool colours = true) {
    const test::LoopRun& r = o.real;
    const test::ReferenceRun& f = o.reference;
    EXPECT_EQ(o.end == LoopEnd::escape, o.referenceEscaped);
    EXPECT_EQ(r.ticker, f.ticker);
    EXPECT_EQ(r.windows, f.windows);
    // The sizes must agree before the loop indexes both lists with the same i. Inside it, the
    // first differing event ends the comparison, as later ones would mostly be consequences.
    ASSERT_EQ(r.events.size(), f.events.size());
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        ASSERT_EQ(r.events[i], f.events[i]) << "event " << i;
    }
    EXPECT_EQ(test::diffDumps(test::dumpScreen(f.screen), test::dumpScreen(r.screen)), "");
    EXPECT_EQ(r.decoder.level, f.level);
    EXPECT_EQ(r.decoder.markCount, f.markCount);
    EXPECT_EQ(r.decoder.sampleCount, f.sampleCount);
    // The loop's 16-bit run stops at 32767, whereas the reference keeps counting: 40000 space
    // windows there must appear as 32767 here.
    EXPECT_EQ(r.decoder.spaceRun, std::min<std::int64_t>(f.spaceRun, INT16_MAX));
    // Below the limit the loop must not have folded anything, so the strings have to be identical.
    // From the limit on, the loop may have folded at some earlier point, and only the fully folded
    // forms can be compared.
    if (f.pattern.size() < kPatternLimit) {
        EXPECT_EQ(r.decoder.pattern, f.pattern);
    } else {
        EXPECT_EQ(folded(r.decoder.pattern), folded(f.pattern));
    }
    EXPECT_LE(r.decoder.pattern.size(), kPatternLimit);
    // With colours false the loop body never runs. Otherwise the number of writes is compared as
    // well as the values, so a redundant palette write fails even if the final colour is right.
    for (std::size_t i = 0; i < 256 && colours; ++i) {
        SCOPED_TRACE("DAC entry " + std::to_string(i));
        EXPECT_EQ(r.screen.dac[i], f.screen.dac[i]);
        EXPECT_EQ(r.screen.dacWrites[i].count, f.screen.dacWrites[i].count);
        EXPECT_EQ(r.screen.dacWrites[i].r, f.screen.dacWrites[i].r);
        EXPECT_EQ(r.screen.dacWrites[i].g, f.screen.dacWrites[i].g);
        EXPECT_EQ(r.screen.dacWrites[i].b, f.screen.dacWrites[i].b);
    }
}

// Only letter and word events add text; other kinds are passed over. A letter E, a word gap and a
// letter T read "E T".
std::string loggedText(const std::vector<LoopEvent>& events) {
    std::string text;
    for (const auto& e : events) {
        if (e.kind == 'L') text += e.ch;
        if (e.kind == 'W') text += ' ';
    }
    return text;
}

// The defaults end a letter after 4 space windows and a word after 4 * 2 = 8.
Settings with(std::int32_t timeBase, std::int16_t letterPause = 4, std::int16_t wordSpacing = 2,
              std::int16_t flagMeter = -1) {
    return Settings{timeBase, letterPause, wordSpacing, flagMeter};
}

struct LoopCase {
    std::string name;
    Settings settings;
    // A function rather than a vector, so a case's samples, up to two million of them, are made
    // when its test runs and not when the list is built.
    std::function<std::vector<std::uint8_t>()> samples;
    std::vector<ScheduledKey> keys = {};
    StartState start = {};
};

// The word gap is the product of letterPause and wordSpacing in 16 bits: 4 * 16384 wraps to 0, 4 *
// 8192 wraps to -32768, and 1 * 32767 just fits. With timeBase INT32_MAX a window has 2147483648
// samples, so a sampleCount starting at 2147483500 closes it after 148 of the 300 samples
// supplied, which needs counters wider than 32 bits.
std::vector<LoopCase> loopCases() {
    // The lambdas below that use the text capture it by copy, because they are called long after
    // this function has returned.
    const std::string text = "CQ CQ DE IK0ABC PARIS 73";
    return {
        {"18 WPM defaults", kDefaultSettings, [=] { return keyedTone(text, 18); }},
        {"25 WPM defaults", kDefaultSettings, [=] { return keyedTone(text, 25); }},
        {"12 WPM timeBase 1400", with(1400), [=] { return keyedTone(text, 12); }},
        {"40 WPM timeBase 300", with(300), [=] { return keyedTone(text, 40); }},
        {"weak tone", kDefaultSettings, [=] { return keyedTone(text, 20, 0.12); }},
        {"clipped tone", kDefaultSettings, [=] { return keyedTone(text, 20, 1.0, 0.2, 6); }},
        {"light noise", kDefaultSettings, [=] { return keyedTone(text, 20, 0.5, 0.05, 3); }},
        {"heavy noise", kDefaultSettings, [=] { return keyedTone(text, 20, 0.4, 0.3, 4); }},
        {"level mode", with(700, 4, 2, 0), [=] { return keyedTone(text, 20, 0.5, 0.1, 5); }},
        {"flagMeter 1", with(700, 4, 2, 1), [=] { return keyedTone("EE", 20); }},
        {"timeBase 699", with(699), [=] { return keyedTone(text, 22); }},
        {"timeBase 0", with(0), [=] { return keyedTone("TEST", 20, 0.5, 0.0, 1, 0.01, 0.05); }},
        {"timeBase negative", with(-35),
         [=] { return keyedTone("E", 25, 0.5, 0.0, 1, 0.01, 0.05); }},
        {"timeBase 32767", with(32767), [=] { return keyedTone("TTTT MMM", 2); }},
        {"timeBase 40000", with(40000, 1, 2), [=] { return keyedTone("TTT", 1); }},
        {"letterPause 0", with(700, 0, 2), [=] { return keyedTone(text, 20); }},
        {"letterPause -1", with(200, -1, 2), [=] { return keyedTone("TEST", 20); }},
        {"letterPause 1", with(700, 1, 3), [=] { return keyedTone(text, 20); }},
        {"wordSpacing 0", with(700, 4, 0), [=] { return keyedTone(text, 20); }},
        {"wordSpacing -3", with(700, 4, -3), [=] { return keyedTone(text, 20); }},
        {"product wraps to 0", with(700, 4, 16384), [=] { return keyedTone(text, 20); }},
        {"product wraps negative", with(700, 4, 8192), [=] { return keyedTone(text, 20); }},
        {"product 32767", with(700, 1, 32767), [=] { return keyedTone(text, 20); }},
        {"random bytes timeBase 0", with(0), [] { return randomBytes(300000, 11); }},
        {"random bytes timeBase 3", with(3, 2, 2), [] { return randomBytes(300000, 12); }},
        {"random bytes defaults", kDefaultSettings, [] { return randomBytes(2000000, 13); }},
        {"random bytes letterPause 0", with(1, 0, 1), [] { return randomBytes(200000, 14); }},
        {"steady carrier", kDefaultSettings, [] { return repeated(2000000, 0, 255); }},
        {"steady carrier timeBase 0", with(0), [] { return repeated(500000, 0, 255); }},
        {"steady carrier letterPause 0", with(0, 0, 2), [] { return repeated(100000, 20, 236); }},
        {"magnitude 21 holds", with(10), [] { return repeated(50000, 107, 149); }},
        {"long silence timeBase 0 then text", with(0, 4, 2),
         [] {
             // With timeBase 0 one sample is one window, so the silence alone is 200000 space
             // windows, far beyond the range of a 16-bit run.
             return concat({repeated(200000, 128, 128), keyedTone("PARIS", 20, 0.5, 0, 1, 0, 0.3)});
         }},
        {"long silence timeBase -1, long pauses", with(-1, 30000, 1),
         [] {
             // A negative timeBase also gives one-sample windows. The gap of 40000 windows exceeds
             // the letter pause of 30000 as well as the 32767 at which spaceRun stops.
             return concat({repeated(40000, 128, 128), keyedTone("EE", 20),
                            repeated(40000, 128, 128), keyedTone("T", 20)});
         }},
        {"long silence, letterPause 32767", with(0, 32767, 1),
         [] {
             // The pause equals the highest value spaceRun can hold, so the letter ends only if
             // the count stays at 32767 during the long gap instead of wrapping.
             return concat({keyedTone("E", 20), repeated(100000, 128, 128), keyedTone("T", 20)});
         }},
        {"silence after a carrier", with(0, 8, 2),
         [] {
             // The pattern first outgrows its bound with marks and then with blanks, and the text
             // after that must still decode as in the reference.
             return concat(
                 {repeated(80000, 0, 255), repeated(80000, 128, 128), keyedTone("MAN", 20)});
         }},
        {"carrier after text", with(0, 8, 2),
         [] {
             // The bytes 255 and 1 are both 127 away from 128, so the level rises by the same step
             // on each carrier sample.
             return concat({keyedTone("NO", 20), repeated(90000, 255, 1), keyedTone("TO", 20)});
         }},
        {"timeBase INT32_MAX, counters near the limit",
         with(INT32_MAX),
         [] { return repeated(300, 0, 255); },
         {},
         {1073741000, 2147483500}},
        {"timeBase INT32_MAX, space window at the limit",
         with(INT32_MAX),
         [] { return repeated(300, 128, 128); },
         {},
         {1073741823, 2147483400}},
        {"keys change settings mid-window",
         kDefaultSettings,
         [=] { return keyedTone(text, 20); },
         {{1000, {TestKey::Kind::timeBase, 10}},
          {1010, {TestKey::Kind::timeBase, 650}},
          {30000, {TestKey::Kind::letterPause, 3}},
          {30000, {TestKey::Kind::wordSpacing, 3}},
          {30000, {TestKey::Kind::flagMeterToggle}},
          {60000, {TestKey::Kind::newPage}},
          {60001, {TestKey::Kind::flagMeterToggle}},
          {90000, {TestKey::Kind::timeBase, -5}},
          {90400, {TestKey::Kind::timeBase, 700}}}},
        {"Escape drops the letter in progress",
         kDefaultSettings,
         [=] { return keyedTone(text, 20); },
         {{50000, {TestKey::Kind::escape}}}},
    };
}

// GoogleTest finds this overload through the namespace of LoopCase and prints the case name in
// failures instead of the raw bytes of the struct.
void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

// Shared by both parameterized tests, so the single instantiation below runs the whole case list
// through each of them.
class SamplingLoopReference : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SamplingLoopReference, GivesTheSameTickerScreenLogStepsAndState) {
    const LoopCase& c = GetParam();
    const std::vector<std::uint8_t> samples = c.samples();
    auto o = std::make_unique<Outcome>();
    runBoth(*o, c.settings, samples, c.keys, c.start);
    expectSameRun(*o);
}

// Without a signal meter the loop integrates a block at once: every window, letter, key and
// the state at the end are the serial reference's (the colours are nobody's to show).
TEST_P(SamplingLoopReference, BlockStepWithoutMeterGivesTheSameRun) {
    const LoopCase& c = GetParam();
    const std::vector<std::uint8_t> samples = c.samples();
    auto o = std::make_unique<Outcome>();
    // Only the real loop changes its way of stepping; the reference stays serial. Colours are left
    // out of the comparison, since this variant has no meter to colour.
    runBoth<false>(*o, c.settings, samples, c.keys, c.start);
    expectSameRun(*o, false);
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique.
// Replacing one character by one underscore keeps "letterPause 1" and "letterPause -1" apart, as
// letterPause_1 and letterPause__1.
std::string caseName(const ::testing::TestParamInfo<LoopCase>& info) {
    std::string name;
    for (const char ch : info.param.name) {
        // The cast matters because std::isalnum is undefined for negative values other than EOF.
        name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Signals, SamplingLoopReference, ::testing::ValuesIn(loopCases()),
                         caseName);

TEST(SamplingLoop, RoundTripsTextAtDefaultSettings) {
    const std::string text = "CQ CQ DE IK0ABC TEST 5NN R 73 PARIS";
    // The same default settings have to cover the whole speed range; nothing is adjusted between
    // the passes.
    for (const double wpm : {18.0, 20.0, 22.0, 25.0}) {
        SCOPED_TRACE("WPM " + std::to_string(wpm));
        auto o = std::make_unique<Outcome>();
        runBoth(*o, kDefaultSettings, keyedTone(text, wpm, 0.5, 0.02, 9));
        // The leading silence is a first letter of space windows only: '@' and a word gap.
        EXPECT_EQ(loggedText(o->real.events), "@ " + text + " ");
        EXPECT_EQ(o->real.ticker.size(), 79U);
        // The newest characters stand at the right end. The text has 35 characters, so with its
        // closing blank it starts at index 43 of the 79.
        EXPECT_EQ(o->real.ticker.substr(79 - text.size() - 1), text + " ");
    }
}

TEST(SamplingLoop, LettersDecodeAfterHoursOfSilenceOrCarrier) {
    // The loop is entered as after a long gap already (pattern near its bound, spaceRun near the
    // top of 16 bits), so that two more million samples carry both past their bounds.
    struct Case {
        const char* name;
        StartState start;
        std::vector<std::uint8_t> gap;
        const char* logged;
    };
    StartState afterSilence;
    // Two million samples at 701 per window are about 2853 windows, and 32000 + 2853 passes 32767.
    // The pattern has fewer blanks than spaceRun counts, which is possible because folding
    // shortens the pattern but not the run.
    afterSilence.spaceRun = 32000;
    afterSilence.pattern = "** " + std::string(3997, ' ');
    StartState inCarrier;
    // Starting at full level makes the very first window a mark, so the 4000 marks continue as one
    // run. However long it gets, it is a single dash, logged as T once the silence before SOS
    // closes it.
    inCarrier.level = 255;
    inCarrier.pattern = std::string(4000, '*');
    const Case cases[] = {
        {"silence", afterSilence, repeated(2000000, 128, 128), "E SOS "},
        {"carrier", inCarrier, repeated(2000000, 0, 255), "T SOS "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = concat({c.gap, keyedTone("SOS", 20)});
        auto o = std::make_unique<Outcome>();
        runBoth(*o, kDefaultSettings, samples, {}, c.start);
        expectSameRun(*o);
        EXPECT_EQ(loggedText(o->real.events), c.logged);
    }
}

TEST(SamplingLoop, WindowHoldsTimeBasePlusOneSamples) {
    struct Case {
        std::int32_t timeBase;
        int counting;  // samples of the window whose level ends above 128
        bool mark;
    };
    // A window is a mark when more than half of its samples count. Of 701 samples 351 are enough
    // and 350 are not; of 700, exactly 350 is still a space. Zero and negative timeBase both leave
    // one sample, which decides alone.
    for (const Case& c : {Case{700, 351, true}, Case{700, 350, false}, Case{699, 350, false},
                          Case{699, 351, true}, Case{0, 1, true}, Case{-7, 1, true}}) {
        SCOPED_TRACE("timeBase " + std::to_string(c.timeBase) + " counting " +
                     std::to_string(c.counting));
        // From level 255 every full-scale sample counts, and silence keeps 12 more above 128.
        const int windowSamples = std::max(c.timeBase, 0) + 1;
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(windowSamples), 128);
        // Silence lowers the level by 10 a sample, so after 12 samples it is 135 and after 13 it
        // is 125. Hence 12 fewer loud samples are written than should count. For a count of 1 the
        // loop writes none, and the lone silent sample still leaves 245.
        for (int i = 0; i < c.counting - 12; ++i) samples[static_cast<std::size_t>(i)] = 0;
        auto o = std::make_unique<Outcome>();
        StartState start;
        start.level = 255;
        runBoth(*o, with(c.timeBase), samples, {}, start, 7, false);
        expectSameRun(*o);
        EXPECT_EQ(o->real.windows, 1);
        EXPECT_EQ(o->real.decoder.pattern, c.mark ? "*" : " ");
        // One sample short of the window: nothing is decided yet.
        samples.pop_back();
        // A fresh Outcome, because runBoth adds to the windows and events of the one it is given.
        // For a one-sample window the input is now empty, which must give no window at all.
        auto shorter = std::make_unique<Outcome>();
        runBoth(*shorter, with(c.timeBase), samples, {}, start, 7, false);
        EXPECT_EQ(shorter->real.windows, 0);
    }
}

// A step is half the distance from 128, rounded down, less 10, with the level held within 0 to
// 255. Byte 0 gives 64 - 10 = 54 per sample until 270 is cut to 255. Distances 20 and 21 both
// halve to 10 and change nothing, while 19 halves to 9 and lowers the level by 1.
TEST(SamplingLoop, IntegratorRisesByHalfTheMagnitudeLessTenAndStaysInRange) {
    struct Case {
        const char* name;
        std::uint8_t byte;
        int startLevel;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"full scale up", 0, 0, {54, 108, 162, 216, 255, 255}},
        {"silence down", 128, 255, {245, 235, 225, 215}},
        {"magnitude 20 holds", 148, 100, {100, 100}},
        {"magnitude 21 holds", 107, 100, {100, 100}},
        {"magnitude 19 falls", 147, 5, {4, 3}},
        {"floor", 128, 3, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each length starts again from startLevel with a new run, so the level is checked after
        // every sample and not just at the end.
        for (std::size_t n = 1; n <= c.levels.size(); ++n) {
            test::LoopRun r;
            // Far more samples than a case supplies, so no window closes and only the level
            // arithmetic is at work.
            r.settings = with(1000000);
            r.decoder.level = static_cast<std::int16_t>(c.startLevel);
            buildMorseTable(r.table);
            r.ticker = test::kStartTicker;
            const std::vector<std::uint8_t> samples(n, c.byte);
            test::MemorySource source = test::choppedSource(samples, {}, 1);
            r.source = &source;
            r.sampler.source = &source;
            test::LoopActions actions{r};
            LoopContext context{r.settings, r.decoder, r.table, r.ticker, r.screen, r.sampler, 0};
            runSamplingLoop(context, actions);
            EXPECT_EQ(r.decoder.level, c.levels[n - 1]) << "after " << n << " samples";
        }
    }
}

TEST(SamplingLoop, GapLengthDecidesLetterAndWordEnds) {
    // A dot of two mark windows, then `spaces` space windows, then one mark window.
    struct Case {
        std::int16_t spaces;
        const char* logged;
    };
    for (const Case& c :
         {Case{3, ""}, Case{4, "E"}, Case{7, "E"}, Case{8, "E "}, Case{2000, "E "}}) {
        SCOPED_TRACE(std::to_string(c.spaces) + " space windows");
        // Level 255 together with timeBase 0 makes the single full-scale sample one mark window.
        // It is this mark that reveals the end of the gap before it.
        StartState start;
        start.level = 255;
        // Must equal the number of blanks at the end of the pattern, as it would after real space
        // windows.
        start.spaceRun = c.spaces;
        start.pattern = "**" + std::string(static_cast<std::size_t>(c.spaces), ' ');
        auto o = std::make_unique<Outcome>();
        // Without a flush the new mark stays in the pattern, and no extra letter enters the log.
        runBoth(*o, with(0, 4, 2), {0}, {}, start, 7, false);
        expectSameRun(*o);
        EXPECT_EQ(loggedText(o->real.events), c.logged);
        // With 3 spaces the gap is inside the letter, so the mark is appended to give "**   *".
        // From 4 on the old letter has been taken out and the pattern starts again with this one
        // mark.
        EXPECT_EQ(o->real.decoder.pattern, *c.logged == 0 ? start.pattern + "*" : "*");
    }
}

TEST(SamplingLoop, TraceLinesWrapFromRow17ToRow2) {
    // letterPause 0: every mark window ends a letter, so each window starts a new trace line.
    auto o = std::make_unique<Outcome>();
    // The first two of the 40 windows are still spaces while the level builds up, which leaves 38
    // mark windows. That is more than twice the 16 rows from 2 to 17, so the trace has to wrap.
    runBoth(*o, with(0, 0, 2), repeated(40, 0, 255), {}, {}, 7, false);
    expectSameRun(*o);
    const TextScreen& screen = o->real.screen;
    EXPECT_GE(screen.cursorRow, 2);
    EXPECT_LE(screen.cursorRow, 17);
    // Row 18 (the top of the panels) is never cleared by a trace line.
    EXPECT_EQ(cellAt(screen, 18, 31).ch, 'T');
    EXPECT_EQ(cellAt(screen, 18, 1).attr, 0x27);
    // A lone mark window matches no row: every letter of a carrier is '@'.
    const std::string logged = loggedText(o->real.events);
    // Guards the next check, which would also pass on an empty log.
    EXPECT_GT(logged.size(), 30U);
    EXPECT_EQ(logged.find_first_not_of("@ "), std::string::npos) << logged;
}

// Window n is drawn in column n + 7, so column 74 is window 67. The thousands of windows after it
// still reach the pattern but must leave the screen and the cursor as they are.
TEST(SamplingLoop, ALongRunDrawsGlyphsUpToColumn74Only) {
    auto o = std::make_unique<Outcome>();
    runBoth(*o, with(0), repeated(5000, 0, 255), {}, {}, 7, false);
    expectSameRun(*o);
    const TextScreen& screen = o->real.screen;
    EXPECT_EQ(cellAt(screen, 2, 1).ch, '.');
    // The carrier's levels are 54, 107 and 161, so the third window is the first mark. Two leading
    // spaces are fewer than the letter pause of 4, so no letter ends and the trace stays on row 2.
    EXPECT_EQ(cellAt(screen, 2, 8).ch, 0xFA);  // the first two samples leave level below 129
    EXPECT_EQ(cellAt(screen, 2, 9).ch, 0xFA);
    for (int column = 10; column <= 74; ++column) {
        ASSERT_EQ(cellAt(screen, 2, column).ch, '*') << column;
    }
    for (int column = 75; column <= 80; ++column) {
        ASSERT_EQ(cellAt(screen, 2, column).ch, ' ') << column;
    }
    EXPECT_EQ(screen.cursorColumn, 75);
    // 5000 windows: pattern was folded on the way and still begins with a blank.
    EXPECT_LE(o->real.decoder.pattern.size(), kPatternLimit);
    EXPECT_EQ(o->real.decoder.pattern.front(), ' ');
}

TEST(SamplingLoop, TraceOfAShortMessageMatchesGolden) {
    // Letters at column 1 of their lines, glyphs from column 8, the "@" of the leading silence
    // shown as a blank, the letter in progress marked by its dot.
    auto o = std::make_unique<Outcome>();
    // With no trailing silence and no flush, the final 3 is still open when the picture is taken.
    runBoth(*o, kDefaultSettings, keyedTone("PARIS 73", 20, 0.5, 0.0, 1, 0.2, 0.0), {}, {}, 7,
            false);
    expectSameRun(*o);
    // An empty result means a match. The golden file fixes the picture itself, which the
    // comparison with the reference cannot do if both draw the same wrong thing.
    EXPECT_EQ(test::compareWithGolden(o->real.screen, "trace_paris.txt"), "");
}

}  // namespace
}  // namespace keldora
