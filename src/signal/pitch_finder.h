// The tone's pitch: the strongest line between 200 and 2500 Hz in an averaged power spectrum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct spgramf_s;

namespace keldora {

// Pitch search band and the contrast that says a tone is there. Receivers are set anywhere from
// a low 200 Hz to well above 2 kHz. A keyed tone's spectral peak stands 15 dB or more above the
// band's median on every signal tried, noise alone under 3 dB.
inline constexpr double kPitchLowHz = 200.0;
inline constexpr double kPitchHighHz = 2500.0;
inline constexpr double kToneContrastDb = 8.0;
// A keyed tone's line is as wide as its keying, and one that drifts by 10 Hz a second over the
// ten seconds looked at about 100 Hz; noise through a receiver's 200 Hz CW filter makes a flat
// band at least that wide, which is no tone.
inline constexpr double kWidestLineHz = 150.0;

// The top of the search band at a sample rate: kPitchHighHz, or 0.45 of the rate where that is
// lower, so that the band stays clear of half the rate.
double pitchSearchHighHz(int rateHz);

struct PitchEstimate {
    double pitchHz = 0.0;     // the strongest line in the band, interpolated between bins
    double contrastDb = 0.0;  // its power above the band's median
    double widthHz = 0.0;     // the line's width 6 dB down from its peak
    bool tone() const { return contrastDb >= kToneContrastDb && widthHz <= kWidestLineHz; }
};

// An averaged power spectrum of unsigned 8-bit samples. Everything is allocated at construction.
class PitchFinder {
public:
    explicit PitchFinder(int rateHz);
    ~PitchFinder();
    PitchFinder(const PitchFinder&) = delete;
    PitchFinder& operator=(const PitchFinder&) = delete;

    void write(std::span<const std::uint8_t> samples);
    void reset();
    // Nothing before the first full transform.
    std::optional<PitchEstimate> estimate() const;

private:
    int rateHz_;
    unsigned nfft_;
    spgramf_s* spectrum_;
    std::vector<float> block_;  // samples as floats, one transform's worth at a time
    mutable std::vector<float> psd_;
    mutable std::vector<float> band_;
};

}  // namespace keldora
