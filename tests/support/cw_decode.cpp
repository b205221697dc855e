/*
 * Builds Morse test signals as unsigned 8-bit samples and runs the sampling loop over them with no
 * visible screen or keyboard. The loop pulls samples through a Sampler from a memory source,
 * directly or through a conditioning stage, and reports its steps to HeadlessActions, which
 * gathers the text. With conditioning, the stage's speed estimate is handed between windows to the
 * settings that the loop works with.
 */
#include "support/cw_decode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"
#include "decoder/sampling_loop.h"
#include "decoder/settings.h"
#include "pc/text_screen.h"

namespace keldora::test {

std::vector<std::uint8_t> synthesizeBytes(const KeyedToneSettings& settings, std::string_view text,
                                          const Fading& fading) {
    if (fading.depth <= 0.0) {
        return synthesizeKeyedBytes(settings, text);
    }
    const std::vector<float> signal = synthesizeKeyedTone(settings, text);
    std::vector<std::uint8_t> bytes(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        double x = signal[i];
        const double t = static_cast<double>(i) / settings.sampleRateHz;
        // The signal starts at its weakest: with depth 0.5 and a period of 3 s the gain is 0.5 at
        // 0 s and 1 at 1.5 s. Noise in the signal fades with the tone.
        const double swing = 0.5 * (1.0 + std::cos(2.0 * std::numbers::pi * t / fading.periodS));
        x *= 1.0 - fading.depth * swing;
        bytes[i] = toUnsigned8(static_cast<float>(x));
    }
    return bytes;
}

KeyedToneSettings toneSettings(int rateHz, double wpm, double levelDb, double noiseToPeak) {
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.wpm = wpm;
    // Decibels of amplitude: -20 gives 0.1, and a noiseToPeak of 0.5 then gives a noiseRms of
    // 0.05.
    s.amplitude = std::pow(10.0, levelDb / 20.0);
    s.noiseRms = noiseToPeak * s.amplitude;
    s.pitchHz = 700.0;
    s.leadingSilenceS = 0.5;
    s.trailingSilenceS = 1.0;
    return s;
}

std::vector<std::uint8_t> noiseBytes(int rateHz, double seconds, double rms, std::uint64_t seed) {
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.amplitude = 0.0;
    s.noiseRms = rms;
    s.seed = seed;
    // With no text to key, this silence sets the length; the trailing silence keeps its default.
    s.leadingSilenceS = seconds;
    return synthesizeBytes(s, "");
}

namespace {

struct HeadlessActions {
    Settings& settings;
    std::string& ticker;
    std::string& text;
    AutoSpeed* speed = nullptr;
    AutoSpeedHandOver handOver{};

    struct Meter {};
    Meter signalMeter() const { return {}; }
    static void showSignalColours(Meter&, int, int, std::int16_t) {}
    void settleSignalColours(Meter&) {}
    // Reads the new letter from the ticker's end, so the ticker must already have been shifted
    // when this is called.
    void logLetter() { text.push_back(ticker.back()); }
    void logWordGap() { text.push_back(' '); }
    void drawStatus() {}
    bool keyWaiting() const { return false; }
    bool pollKeyboard() { return false; }
    bool betweenBlocks() { return true; }
    void betweenWindows() {
        if (speed != nullptr) {
            handOverAutoSpeed(*speed, handOver, settings);
        }
    }
};

}  // namespace

DecodeResult decodeSamples(std::span<const std::uint8_t> samples, int rateHz,
                           const DecodeOptions& options) {
    MemorySource raw(samples, options.inputBlock);
    std::optional<ConditionedSource> conditioned;
    SampleSource* source = &raw;
    if (options.automatic) {
        conditioned.emplace(raw, rateHz, *options.automatic);
        source = &*conditioned;
    }
    Settings settings{options.timeBase, 4, 2, 0};
    DecoderState decoder;
    MorseTable table;
    buildMorseTable(table);
    std::string ticker(79, ' ');
    TextScreen screen;
    moveCursor(screen, 2, 8);
    Sampler sampler;
    sampler.source = source;
    DecodeResult result;
    // The actions hold references, so letters land directly in result.text and speed changes in
    // the same settings the loop is given.
    HeadlessActions actions{settings, ticker, result.text,
                            conditioned ? &conditioned->speed() : nullptr};
    if (conditioned) {
        // The first block holds the acquisition; its estimate applies before the first window.
        refillSamples(sampler);
        actions.betweenWindows();
    }
    LoopContext context{settings, decoder, table, ticker, screen, sampler, 0};
    runSamplingLoop(context, actions);
    // A letter is decoded when the next mark comes; the last one has none, so it is flushed here
    // before the result is read.
    flushLetter(context, actions);
    result.finalTimeBase = settings.timeBase;
    if (conditioned) {
        result.pitchHz = conditioned->pitchHz();
    }
    return result;
}

}  // namespace keldora::test
