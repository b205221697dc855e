// A synthesiser of keyed Morse tone from a code page 437 text, generated block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldora {

struct KeyedToneSettings {
    int sampleRateHz = 22050;
    double wpm = 20.0;           // character speed; a dot lasts 1.2 / wpm seconds
    double pitchHz = 600.0;      // 0 gives the bare keying envelope (a keyed DC level)
    double amplitude = 0.5;      // peak of the tone, 0..1 of full scale
    double riseTimeS = 0.005;    // raised-cosine rise and fall of every mark
    double farnsworthWpm = 0.0;  // overall speed with stretched letter and word gaps; 0: off
    double dashDots = 3.0;       // weighting: a dash lasts this many dots, the gaps stay
    double noiseRms = 0.0;       // white Gaussian noise, RMS as a fraction of full scale
    double jitter = 0.0;         // each mark and gap lasts (1 + jitter * u) times, u in [-1, 1)
    std::uint64_t seed = 1;      // noise and jitter are the same for the same seed
    double leadingSilenceS = 0.0;
    double trailingSilenceS = 0.0;
    bool loop = false;  // repeat leading silence, text, word gap, trailing silence forever
};

// The dots and dashes of a code page 437 byte, as the decoder's Morse table gives them ("" for a
// byte the table lacks). Lower-case ASCII letters key as their capitals.
std::string_view morseCodeOf(std::uint8_t byte);

// Position of the first byte of `text` that is neither a blank (space, tab, CR, LF) nor has a
// code; nullopt when every byte can be keyed.
std::optional<std::size_t> findUnkeyableByte(std::string_view text);

// Why the settings cannot make a signal (one line), or nullopt when they can.
std::optional<std::string> checkKeyedToneSettings(const KeyedToneSettings& settings);

// The generator's whole state. Built once by makeKeyedTone; generating allocates nothing.
struct KeyedTone {
    KeyedToneSettings settings;
    std::string text;  // keyable bytes, upper case, single blanks between words, none at the ends

    // Durations derived from the settings, in seconds.
    double dotS = 0.0;
    double letterGapS = 0.0;
    double wordGapS = 0.0;
    int rampSamples = 1;     // samples of one rise or fall
    double phaseStep = 0.0;  // oscillator cycles per sample

    // Where the keying is.
    enum class Stage { leading, text, trailing, ended };
    Stage stage = Stage::leading;
    std::size_t letter = 0;   // index in `text` of the letter being keyed
    std::size_t element = 0;  // index of the next element in that letter's code
    bool keyDown = false;
    std::int64_t segmentLeft = 0;   // samples left in the current mark or gap
    double cycleTimeS = 0.0;        // end of the current segment since the cycle began
    std::int64_t cycleSamples = 0;  // the same, rounded to samples

    // Signal state.
    int ramp = 0;        // 0..rampSamples, position on the raised-cosine edge
    double phase = 0.0;  // oscillator phase, cycles in [0, 1)
    std::uint64_t jitterRandom = 0;
    std::uint64_t noiseRandom = 0;
    double spareGaussian = 0.0;
    bool haveSpareGaussian = false;
};

// A generator at the start of the signal. Bytes without a code are left out (use
// findUnkeyableByte to reject them first); the settings must pass checkKeyedToneSettings.
KeyedTone makeKeyedTone(const KeyedToneSettings& settings, std::string_view text);

// Fills the front of `out` with the next samples in [-1, 1]; fewer than out.size() only at the
// end of a signal that does not loop, 0 once it has ended.
std::size_t generateKeyedTone(KeyedTone& tone, std::span<float> out);

// The same as unsigned 8-bit samples, silence at 128.
std::size_t generateKeyedTone(KeyedTone& tone, std::span<std::uint8_t> out);

// The whole signal at once, for settings that do not loop.
std::vector<float> synthesizeKeyedTone(const KeyedToneSettings& settings, std::string_view text);

// The same as unsigned 8-bit samples, silence at 128.
std::vector<std::uint8_t> synthesizeKeyedBytes(const KeyedToneSettings& settings,
                                               std::string_view text);

// One sample in [-1, 1] as an unsigned 8-bit sample: clamp(lround(x * 128) + 128, 0, 255).
std::uint8_t toUnsigned8(float sample);

}  // namespace keldora
