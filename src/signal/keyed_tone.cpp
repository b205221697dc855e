/*
 * Turns text into a keyed cosine one sample at a time, with a state machine of marks and gaps held
 * wholly in the KeyedTone. Building it cleans the text, derives the durations and starts the first
 * silence. Generating then shapes and emits samples while the current segment lasts, and picks the
 * next segment when it runs out. As the state carries over between calls, the block size does not
 * change the signal.
 */
#include "signal/keyed_tone.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "decoder/morse_table.h"

namespace keldora {

namespace {

bool isBlank(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// Only a to z change. Code page 437 bytes from 128 up pass through untouched, whatever the locale.
std::uint8_t upperAscii(std::uint8_t byte) {
    return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 'a' + 'A') : byte;
}

// splitmix64: small, fast and the same on every platform.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in (0, 1].
double uniformOpen(std::uint64_t& state) {
    // Adding 1 to the top 53 bits moves the range off 0, which keeps the logarithm in gaussian
    // finite.
    return (static_cast<double>(nextRandom(state) >> 11) + 1.0) * 0x1.0p-53;
}

// Box-Muller: two uniform draws make two independent normal values. The second is kept for the
// next call, so the noise state advances only on every other call.
double gaussian(KeyedTone& tone) {
    if (tone.haveSpareGaussian) {
        tone.haveSpareGaussian = false;
        return tone.spareGaussian;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniformOpen(tone.noiseRandom)));
    const double angle = 2.0 * std::numbers::pi * uniformOpen(tone.noiseRandom);
    tone.spareGaussian = radius * std::sin(angle);
    tone.haveSpareGaussian = true;
    return radius * std::cos(angle);
}

// Starts a mark or gap that ends `seconds` after the previous one. Segment ends are rounded
// from the running time of the cycle, so rounding never accumulates.
void startSegment(KeyedTone& tone, bool keyDown, double seconds) {
    tone.keyDown = keyDown;
    tone.cycleTimeS += seconds;
    // A dot at 22 words per minute and 8000 Hz is 436.36 samples. From time 0, three dot-long
    // segments end at 436, 873 and 1309, so they last 436, 437 and 436 samples.
    const std::int64_t end = std::llround(tone.cycleTimeS * tone.settings.sampleRateHz);
    tone.segmentLeft = std::max<std::int64_t>(0, end - tone.cycleSamples);
    tone.cycleSamples += tone.segmentLeft;
}

// Scales a segment by a factor above 1 - jitter and up to 1 + jitter: with jitter 0.1, a draw of
// 0.75 gives 1.05. The silences at either end go straight to startSegment and keep their exact
// length.
void startTextSegment(KeyedTone& tone, bool keyDown, double seconds) {
    const double jitter = tone.settings.jitter;
    if (jitter > 0.0) {
        seconds *= 1.0 + jitter * (2.0 * uniformOpen(tone.jitterRandom) - 1.0);
    }
    startSegment(tone, keyDown, seconds);
}

// Restarts the running time on each pass, so it stays small however long a loop runs. Oscillator
// phase and both random states carry on, so repeats differ in noise and jitter.
void startCycle(KeyedTone& tone) {
    tone.cycleTimeS = 0.0;
    tone.cycleSamples = 0;
    tone.stage = KeyedTone::Stage::leading;
    startSegment(tone, false, tone.settings.leadingSilenceS);
}

// The word gap parts the last letter from the first of the next pass, so it is added only when
// looping. Raising segmentLeft without cycleSamples does no harm, as no further segment is timed
// in this cycle.
void startTrailing(KeyedTone& tone) {
    tone.stage = KeyedTone::Stage::trailing;
    const double gapS = tone.settings.loop ? tone.wordGapS : 0.0;
    startSegment(tone, false, gapS + tone.settings.trailingSilenceS);
    // The last fall must finish, and a loop over an empty text must still move on.
    tone.segmentLeft = std::max<std::int64_t>(tone.segmentLeft, tone.rampSamples);
}

// Needs `letter` on a byte with a code, never on a blank. It leaves `element` one past the mark
// begun, which startGapAfterMark counts on.
void startMark(KeyedTone& tone) {
    const std::string_view code = morseCodeOf(static_cast<std::uint8_t>(tone.text[tone.letter]));
    const double units = code[tone.element] == '-' ? tone.settings.dashDots : 1.0;
    ++tone.element;
    startTextSegment(tone, true, units * tone.dotS);
}

// After a mark: the gap inside the letter, between letters, between words, or the end.
void startGapAfterMark(KeyedTone& tone) {
    const std::string_view code = morseCodeOf(static_cast<std::uint8_t>(tone.text[tone.letter]));
    // `element` already counts the mark just ended: in a code of two elements, 1 means a gap
    // inside the letter and 2 means the letter is done.
    if (tone.element < code.size()) {
        startTextSegment(tone, false, tone.dotS);
        return;
    }
    tone.element = 0;
    if (tone.letter + 1 >= tone.text.size()) {
        startTrailing(tone);
        return;
    }
    if (tone.text[tone.letter + 1] == ' ') {
        // Steps over the blank as well. The text has single blanks and none at the end, so a
        // letter must follow: in "E T" the index goes from 0 to 2.
        tone.letter += 2;
        startTextSegment(tone, false, tone.wordGapS);
    } else {
        tone.letter += 1;
        startTextSegment(tone, false, tone.letterGapS);
    }
}

// Moves on to the next segment that holds at least one sample.
void advance(KeyedTone& tone) {
    // Segments that round to no samples, such as a leading silence of 0, are passed over here. The
    // loop cannot spin forever, because the trailing segment lasts at least one sample.
    while (tone.segmentLeft == 0 && tone.stage != KeyedTone::Stage::ended) {
        switch (tone.stage) {
            case KeyedTone::Stage::leading:
                if (tone.text.empty()) {
                    startTrailing(tone);
                } else {
                    tone.stage = KeyedTone::Stage::text;
                    tone.letter = 0;
                    tone.element = 0;
                    startMark(tone);
                }
                break;
            case KeyedTone::Stage::text:
                // Marks and gaps alternate within the text, so the key's state tells which of them
                // has just run out.
                if (tone.keyDown) {
                    startGapAfterMark(tone);
                } else {
                    startMark(tone);
                }
                break;
            case KeyedTone::Stage::trailing:
                if (tone.settings.loop) {
                    startCycle(tone);
                } else {
                    tone.stage = KeyedTone::Stage::ended;
                }
                break;
            case KeyedTone::Stage::ended: break;
        }
    }
}

// One sample; the caller has checked that the signal has not ended.
float nextSample(KeyedTone& tone) {
    --tone.segmentLeft;
    if (tone.keyDown) {
        // The rise lies inside the mark and the fall inside the gap after it. A mark shorter than
        // the ramp never reaches full level, and its fall starts from wherever the rise got to,
        // without a jump.
        tone.ramp = std::min(tone.ramp + 1, tone.rampSamples);
    } else {
        tone.ramp = std::max(tone.ramp - 1, 0);
    }
    double envelope = 0.0;
    if (tone.ramp == tone.rampSamples) {
        envelope = 1.0;
    } else if (tone.ramp > 0) {
        // With 4 ramp samples, positions 1, 2 and 3 give about 0.146, 0.5 and 0.854.
        envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * tone.ramp / tone.rampSamples);
    }
    double x = 0.0;
    if (envelope > 0.0) {
        x = tone.settings.amplitude * envelope * std::cos(2.0 * std::numbers::pi * tone.phase);
    }
    // The phase runs on through gaps, so all marks are cut from one continuous oscillator. At
    // pitch 0 it stays 0 and the cosine is 1, which leaves the bare envelope.
    tone.phase += tone.phaseStep;
    // One subtraction is enough, since the checked pitch keeps the step below half a cycle.
    if (tone.phase >= 1.0) {
        tone.phase -= 1.0;
    }
    if (tone.settings.noiseRms > 0.0) {
        x += tone.settings.noiseRms * gaussian(tone);
    }
    return static_cast<float>(std::clamp(x, -1.0, 1.0));
}

// Shared by both sample formats, which differ only in `convert`. Once the signal has ended,
// segmentLeft stays 0, so each later call stops at once and returns 0.
template <typename Sample, typename Convert>
std::size_t generate(KeyedTone& tone, std::span<Sample> out, Convert convert) {
    std::size_t written = 0;
    while (written < out.size()) {
        if (tone.segmentLeft == 0) {
            advance(tone);
            if (tone.stage == KeyedTone::Stage::ended) {
                break;
            }
        }
        out[written++] = convert(nextSample(tone));
    }
    return written;
}

// `format` must hold exactly one floating-point conversion. Integer settings arrive here as
// double, and text beyond 159 characters is cut off.
std::string describe(const char* format, double value) {
    char line[160];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

}  // namespace

// The alphabet and the codes are parallel tables, searched row by row. This runs when a text
// segment starts, not for each sample.
std::string_view morseCodeOf(std::uint8_t byte) {
    const std::uint8_t upper = upperAscii(byte);
    for (std::size_t row = 0; row < kMorseAlphabet.size(); ++row) {
        if (static_cast<std::uint8_t>(kMorseAlphabet[row]) == upper) {
            return kMorseCodes[row];
        }
    }
    return {};
}

std::optional<std::size_t> findUnkeyableByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (!isBlank(byte) && morseCodeOf(byte).empty()) {
            return i;
        }
    }
    return std::nullopt;
}

// Reports the first setting out of range. The floating-point tests are written as "not inside the
// range" so that a NaN, which fails every comparison, is refused too.
std::optional<std::string> checkKeyedToneSettings(const KeyedToneSettings& s) {
    if (s.sampleRateHz < 1000 || s.sampleRateHz > 384000) {
        return describe("the sample rate must be 1000 to 384000 Hz (got %.0f)", s.sampleRateHz);
    }
    if (!(s.wpm >= 1.0 && s.wpm <= 200.0)) {
        return describe("the speed must be 1 to 200 words per minute (got %g)", s.wpm);
    }
    // The limit depends on the sample rate, which has been checked by now.
    if (!(s.pitchHz >= 0.0 && s.pitchHz < s.sampleRateHz / 2.0)) {
        return describe("the pitch must be 0 Hz or more and below half the sample rate (got %g)",
                        s.pitchHz);
    }
    if (!(s.amplitude >= 0.0 && s.amplitude <= 1.0)) {
        return describe("the amplitude must be 0 to 1 of full scale (got %g)", s.amplitude);
    }
    if (!(s.riseTimeS >= 0.0 && s.riseTimeS <= 0.1)) {
        return describe("the rise time must be 0 to 100 ms (got %g ms)", s.riseTimeS * 1000.0);
    }
    if (!(s.farnsworthWpm == 0.0 || (s.farnsworthWpm >= 1.0 && s.farnsworthWpm <= s.wpm))) {
        return describe(
            "the Farnsworth speed must be 0 (off) or 1 up to the character speed "
            "(got %g)",
            s.farnsworthWpm);
    }
    if (!(s.dashDots >= 1.5 && s.dashDots <= 6.0)) {
        return describe("a dash must last 1.5 to 6 dots (got %g)", s.dashDots);
    }
    if (!(s.noiseRms >= 0.0 && s.noiseRms <= 1.0)) {
        return describe("the noise level must be 0 to 1 of full scale (got %g)", s.noiseRms);
    }
    if (!(s.jitter >= 0.0 && s.jitter <= 0.5)) {
        return describe("the timing jitter must be 0 to 0.5 of an element (got %g)", s.jitter);
    }
    if (!(s.leadingSilenceS >= 0.0 && s.leadingSilenceS <= 3600.0)) {
        return describe("the leading silence must be 0 to 3600 s (got %g)", s.leadingSilenceS);
    }
    if (!(s.trailingSilenceS >= 0.0 && s.trailingSilenceS <= 3600.0)) {
        return describe("the trailing silence must be 0 to 3600 s (got %g)", s.trailingSilenceS);
    }
    return std::nullopt;
}

KeyedTone makeKeyedTone(const KeyedToneSettings& settings, std::string_view text) {
    assert(!checkKeyedToneSettings(settings));
    KeyedTone tone;
    tone.settings = settings;
    tone.text.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (isBlank(byte)) {
            // Looking at what was kept, not at the input, also merges the blanks around a byte
            // that was left out. Blanks before the first letter are dropped.
            if (!tone.text.empty() && tone.text.back() != ' ') {
                tone.text.push_back(' ');
            }
        } else if (!morseCodeOf(byte).empty()) {
            tone.text.push_back(static_cast<char>(upperAscii(byte)));
        }
    }
    // Runs of blanks are merged already, so at most one can be left at the end.
    if (!tone.text.empty() && tone.text.back() == ' ') {
        tone.text.pop_back();
    }

    tone.dotS = 1.2 / settings.wpm;
    tone.letterGapS = 3.0 * tone.dotS;
    tone.wordGapS = 7.0 * tone.dotS;
    if (settings.farnsworthWpm > 0.0 && settings.farnsworthWpm < settings.wpm) {
        // The ARRL rule: letters at the character speed, the 19 units of gap in a standard
        // word ("PARIS ") stretched so the whole word takes the time of the overall speed.
        const double c = settings.wpm;
        const double s = settings.farnsworthWpm;
        // 31 of the 50 units in the standard word stay at the character speed, and 31 * 1.2 is the
        // 37.2. For 20 over 10 words per minute the gaps total 4.14 s; with 1.86 s of letters that
        // makes the 6 s a word takes at 10. The letter gap becomes about 0.65 s and the word gap
        // about 1.53 s.
        const double gapTotalS = (60.0 * c - 37.2 * s) / (s * c);
        tone.letterGapS = 3.0 * gapTotalS / 19.0;
        tone.wordGapS = 7.0 * gapTotalS / 19.0;
    }
    // At least 1, as nextSample divides by it. A rise time of 0 thus switches the tone fully
    // within one sample.
    tone.rampSamples =
        std::max(1, static_cast<int>(std::lround(settings.riseTimeS * settings.sampleRateHz)));
    tone.phaseStep = settings.pitchHz / settings.sampleRateHz;
    // Separate streams from one seed: turning the noise on or off leaves the jittered timing as it
    // was.
    tone.jitterRandom = settings.seed ^ 0x6A09E667F3BCC908ull;
    tone.noiseRandom = settings.seed ^ 0xBB67AE8584CAA73Bull;
    startCycle(tone);
    return tone;
}

std::size_t generateKeyedTone(KeyedTone& tone, std::span<float> out) {
    return generate(tone, out, [](float x) { return x; });
}

std::size_t generateKeyedTone(KeyedTone& tone, std::span<std::uint8_t> out) {
    return generate(tone, out, toUnsigned8);
}

// Collects blocks until one comes back empty. A looping signal never does, so the loop would not
// end.
std::vector<float> synthesizeKeyedTone(const KeyedToneSettings& settings, std::string_view text) {
    assert(!settings.loop);
    KeyedTone tone = makeKeyedTone(settings, text);
    std::vector<float> samples;
    std::array<float, 4096> block{};
    while (const std::size_t n = generateKeyedTone(tone, std::span<float>(block))) {
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    return samples;
}

std::vector<std::uint8_t> synthesizeKeyedBytes(const KeyedToneSettings& settings,
                                               std::string_view text) {
    assert(!settings.loop);
    KeyedTone tone = makeKeyedTone(settings, text);
    std::vector<std::uint8_t> samples;
    std::array<std::uint8_t, 4096> block{};
    while (const std::size_t n = generateKeyedTone(tone, std::span<std::uint8_t>(block))) {
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    return samples;
}

// Full scale is lopsided: -1 gives 0 and 0.5 gives 192, but 1 gives 256 and is clamped to 255.
std::uint8_t toUnsigned8(float sample) {
    const long value = std::lround(static_cast<double>(sample) * 128.0) + 128;
    return static_cast<std::uint8_t>(std::clamp(value, 0L, 255L));
}

}  // namespace keldora
