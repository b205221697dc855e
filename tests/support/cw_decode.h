// Round trips for the automatic mode: keyed tone from a text, decoded by the real sampling loop
// with or without the conditioning stage, and the character error rate of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "copy_error.h"
#include "pc/sampler.h"
#include "signal/conditioned_source.h"
#include "signal/keyed_tone.h"
#include "support/memory_source.h"

namespace keldora::test {

// The decoders here read their samples in blocks of this many.
inline constexpr std::size_t kBlockSamples = 4096;

// Slow fading on top of the synthesiser's signal: the gain swings between 1 and 1 - depth
// over a period of `periodS`.
struct Fading {
    double depth = 0.0;
    double periodS = 3.0;
};

// The whole signal as unsigned 8-bit samples.
std::vector<std::uint8_t> synthesizeBytes(const KeyedToneSettings& settings, std::string_view text,
                                          const Fading& fading = {});

// A contact's worth of text, about 60 characters, that the conditioning tests key.
inline constexpr std::string_view kExchangeText =
    "CQ CQ DE IK2XYZ IK2XYZ PSE K TNX FER CALL UR RST 599 QTH MILANO";

// Keyed tone at 700 Hz, `levelDb` below full scale, with noise of `noiseToPeak` times the
// tone's peak (RMS), half a second of silence before it and a second after.
KeyedToneSettings toneSettings(int rateHz, double wpm, double levelDb, double noiseToPeak);

// `seconds` of noise alone, of RMS `rms` (full scale 1).
std::vector<std::uint8_t> noiseBytes(int rateHz, double seconds, double rms, std::uint64_t seed);

struct DecodeOptions {
    std::int32_t timeBase = 700;             // the decoder's window before any automatic change
    std::optional<AutoOptions> automatic;    // the conditioning stage and automatic speed
    std::size_t inputBlock = kBlockSamples;  // the most samples one read of the input gives
};

struct DecodeResult {
    std::string text;  // decoded characters and word blanks, as the log holds them
    std::optional<std::int32_t> finalTimeBase;
    std::optional<double> pitchHz;
};

// Runs the sampling loop over the samples headless and gathers what it decodes. With automatic
// mode, a new speed suggestion reaches timeBase between windows, the first before any sample.
DecodeResult decodeSamples(std::span<const std::uint8_t> samples, int rateHz,
                           const DecodeOptions& options);

using keldora::characterErrorRate;

}  // namespace keldora::test
