// keldora-band-grid: the skimmer over families of generated bands, scored against their truth:
// per-signal character error rate, spot recall and precision, frequency and speed errors.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <liquid/liquid.h>

#include "band/skimmer.h"
#include "band_signal.h"
#include "copy_error.h"
#include "decoder/morse_table.h"
#include "decoder/sampling_loop.h"
#include "signal/conditioned_source.h"

namespace {

using keldora::BandPlan;

// One row of the result table: the settings that its bands share, while the seed varies from band
// to band.
struct Family {
    const char* name;
    int stations;
    double spacingHz;
    double snrLowDb;
    double snrHighDb;
    double jitter;
    int rateHz;
    int carriers;
};

// The values are positional and follow the order of Family's fields. The longest name has 54
// characters, the width of the first column in main's printf formats; a longer one would push its
// row out of line.
constexpr Family kFamilies[] = {
    {"easy: 8 stations 100 Hz apart, 10-25 dB", 8, 100, 10, 25, 0.0, 12000, 0},
    {"mixed: 8 stations 80 Hz apart, 3-25 dB", 8, 80, 3, 25, 0.0, 12000, 0},
    {"close: 10 stations 60 Hz apart, 6-25 dB", 10, 60, 6, 25, 0.0, 12000, 0},
    {"weak: 6 stations 150 Hz apart, 0-8 dB", 6, 150, 0, 8, 0.0, 12000, 0},
    {"hand: 8 stations 100 Hz apart, 8-25 dB, jitter 0.15", 8, 100, 8, 25, 0.15, 12000, 0},
    {"48 kHz: 8 stations 100 Hz apart, 6-25 dB", 8, 100, 6, 25, 0.0, 48000, 0},
    {"carriers: 8 stations 100 Hz apart, 6-25 dB, 2 carriers", 8, 100, 6, 25, 0.0, 12000, 2},
    {"carriers and noise, no station", 0, 100, 0, 0, 0.0, 12000, 3},
};

// The character error rate of one signal, capped at 1 as a whole copy gone wrong.
double cappedErrorRate(std::string_view decoded, std::string_view sent) {
    return std::min(1.0, keldora::characterErrorRate(decoded, sent));
}

// The baseline: one station cut out of the band at its known frequency through a 500 Hz
// filter, moved to a 700 Hz pitch and decoded by the single-signal mode's --auto chain (pitch
// finder, conditioning, decoder), as an operator tuning each signal in turn would.
class BytesSource final : public keldora::SampleSource {
public:
    // Keeps a reference, not a copy: the vector must outlive the source and keep its size.
    explicit BytesSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    // at_ never passes the size, so the subtraction cannot wrap; once all bytes are out, it
    // returns 0.
    std::size_t readBlock(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

// The hooks that runSamplingLoop and flushLetter are given. Those for display and keyboard do
// nothing, so the decoder runs unattended; the letters and word gaps gather in text, and the speed
// found by the conditioning goes on to the settings.
struct BaselineActions {
    keldora::Settings& settings;
    std::string& ticker;
    std::string& text;
    keldora::AutoSpeed& speed;
    keldora::AutoSpeedHandOver handOver{};
    struct Meter {};
    Meter signalMeter() const { return {}; }
    static void showSignalColours(Meter&, int, int, std::int16_t) {}
    void settleSignalColours(Meter&) {}
    // Takes the letter from the end of the ticker, so this must be the same string that the
    // LoopContext holds.
    void logLetter() { text.push_back(ticker.back()); }
    void logWordGap() { text.push_back(' '); }
    void drawStatus() {}
    bool keyWaiting() const { return false; }
    bool pollKeyboard() { return false; }
    bool betweenBlocks() { return true; }
    void betweenWindows() { keldora::handOverAutoSpeed(speed, handOver, settings); }
};

// Shifts the station to 0 Hz, low-passes it, shifts it up to 700 Hz and scales it to unsigned
// bytes for the decoder. A station at 1500 Hz goes to 0 and then to 700, while a neighbour at 1900
// Hz lands at 400, outside the filter's 250 Hz.
std::string singleSignalCopy(const std::vector<float>& band, int rateHz, double offsetHz,
                             const keldora::MorseTable& table) {
    // liquid takes the cutoff as a fraction of the sample rate: 250 / 12000 is about 0.021. Around
    // 0 Hz a 250 Hz low-pass keeps both sides, hence 500 Hz in all.
    iirfilt_crcf filter = iirfilt_crcf_create_lowpass(6, static_cast<float>(250.0 / rateHz));
    std::vector<std::complex<float>> cut(band.size());
    // Starts just above zero so that a silent band does not divide by zero below.
    float peak = 1e-9f;
    for (std::size_t i = 0; i < band.size(); ++i) {
        const double t = static_cast<double>(i) / rateHz;
        const std::complex<float> down =
            band[i] * std::polar(1.0f, static_cast<float>(-2.0 * 3.14159265358979 * offsetHz * t));
        iirfilt_crcf_execute(filter, down, &cut[i]);
        peak = std::max(peak, std::abs(cut[i]));
    }
    iirfilt_crcf_destroy(filter);
    std::vector<std::uint8_t> bytes(band.size());
    for (std::size_t i = 0; i < band.size(); ++i) {
        const double t = static_cast<double>(i) / rateHz;
        const float y =
            (cut[i] * std::polar(1.0f, static_cast<float>(2.0 * 3.14159265358979 * 700.0 * t)))
                .real();
        // The real part is never larger than the magnitude that set the peak, so the bytes stay
        // between about 28 and 228, with 128 as zero. The peak covers the whole band, which is why
        // this needs a second pass.
        bytes[i] = static_cast<std::uint8_t>(
            128 + std::clamp(std::lround(100.0f * y / peak), -128L, 127L));
    }
    BytesSource raw(bytes);
    keldora::ConditionedSource conditioned(raw, rateHz, keldora::AutoOptions{});
    keldora::Settings settings{700, 4, 2, 0};
    keldora::DecoderState decoder;
    std::string ticker(79, ' ');
    keldora::TextScreen screen;
    keldora::moveCursor(screen, 2, 8);
    keldora::Sampler sampler;
    sampler.source = &conditioned;
    std::string text;
    BaselineActions actions{settings, ticker, text, conditioned.speed()};
    // Fills the sampler and hands over the speed once before the loop, so that the settings are
    // already updated when decoding starts.
    keldora::refillSamples(sampler);
    actions.betweenWindows();
    keldora::LoopContext context{settings, decoder, table, ticker, screen, sampler, 0};
    keldora::runSamplingLoop(context, actions);
    // Uses the same actions as the loop, so a letter it completes after the last sample is still
    // added to text.
    keldora::flushLetter(context, actions);
    return text;
}

// Takes its own copy because sorting reorders it. For an even count it gives the upper of the two
// middle values: 1, 2, 3, 10 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Skips the station itself by address, so `s` must be an element of plan.signals and not a copy,
// or the result would be 0. A lone station gets 1e9, which passes any spacing test.
double nearestNeighbourHz(const BandPlan& plan, const keldora::BandSignal& s) {
    double nearest = 1e9;
    for (const keldora::BandSignal& o : plan.signals) {
        if (&o != &s) {
            nearest = std::min(nearest, std::abs(o.offsetHz - s.offsetHz));
        }
    }
    return nearest;
}

}  // namespace

// Usage: keldora-band-grid [SEEDS]   (10 bands a family by default)
int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which the max raises to one band.
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("%-54s %6s %6s %6s %7s %9s %6s %6s %6s %6s\n", "family", "sigs", "CER", "CER10",
                "recall", "precision", "dHz", "dWPM%", "xRT", "1-sig");
    // The sums run over all seeds of a family, so the means weigh each station equally, not each
    // band.
    for (const Family& f : kFamilies) {
        double cer = 0.0;
        double baseline = 0.0;
        double cerEasy = 0.0;
        int signals = 0;
        int easy = 0;
        int found = 0;
        int spots = 0;
        int right = 0;
        double seconds = 0.0;
        double cpuSeconds = 0.0;
        std::vector<double> hzErrors;
        std::vector<double> wpmErrors;
        for (int seed = 1; seed <= seeds; ++seed) {
            BandPlan plan =
                keldora::randomBand(f.stations, 300, 2700, f.spacingHz, f.snrLowDb, f.snrHighDb,
                                    static_cast<std::uint64_t>(seed), f.jitter);
            plan.rateHz = f.rateHz;
            // Without stations the tail alone gives the band its length: a minute in which any
            // spot is a false one.
            if (f.stations == 0) {
                plan.tailS = 60.0;
            }
            // The seed moves the carriers by 13 Hz from band to band. Seed 1 puts them at 463,
            // 1240 and 2017 Hz, with 15, 25 and 35 dB.
            for (int c = 0; c < f.carriers; ++c) {
                plan.carriers.push_back({450.0 + 777.0 * c + 13.0 * seed, 15.0 + 10.0 * c});
            }
            const std::vector<float> band = keldora::synthesizeBand(plan);
            keldora::MorseTable table;
            keldora::buildMorseTable(table);
            // The clock covers building, feeding and draining the skimmer, but neither the
            // synthesis nor the baseline. It is elapsed time, so other load on the machine lowers
            // xRT.
            const auto start = std::chrono::steady_clock::now();
            keldora::Skimmer skimmer(plan.rateHz);
            std::vector<keldora::Spot> allSpots;
            std::vector<keldora::CopyLine> lines;
            for (std::size_t at = 0; at < band.size(); at += 4096) {
                skimmer.write(std::span<const float>(
                    band.data() + at, std::min<std::size_t>(4096, band.size() - at)));
                for (auto& s : skimmer.takeSpots()) allSpots.push_back(s);
                for (auto& l : skimmer.takeLines()) lines.push_back(l);
            }
            // Must come before the last draining, which collects what the skimmer gives out only
            // at the end.
            skimmer.finish();
            for (auto& s : skimmer.takeSpots()) allSpots.push_back(s);
            for (auto& l : skimmer.takeLines()) lines.push_back(l);
            cpuSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            seconds += static_cast<double>(band.size()) / plan.rateHz;

            // One flag a spot, so a spot counts once at most for precision, however many stations
            // it is compared with.
            std::vector<bool> matched(allSpots.size(), false);
            for (const keldora::BandSignal& s : plan.signals) {
                std::string copy;
                for (const keldora::CopyLine& l : lines) {
                    // Joins all lines near the station, in the order taken. The families keep
                    // stations at least 60 Hz apart, so these 25 Hz windows cannot overlap; a
                    // wider window or closer stations could credit a line to two. No line at all
                    // leaves an empty copy, which scores 1.
                    if (std::abs(l.offsetHz - s.offsetHz) <= 25.0) {
                        copy += (copy.empty() ? "" : " ") + l.text;
                    }
                }
                const double c = cappedErrorRate(copy, s.text);
                cer += c;
                baseline +=
                    cappedErrorRate(singleSignalCopy(band, plan.rateHz, s.offsetHz, table), s.text);
                ++signals;
                // The CER10 column: only stations of 10 dB or more whose nearest neighbour is at
                // least 80 Hz away.
                if (s.snrDb >= 10.0 && nearestNeighbourHz(plan, s) >= 80.0) {
                    cerEasy += c;
                    ++easy;
                }
                bool hit = false;
                for (std::size_t i = 0; i < allSpots.size(); ++i) {
                    if (allSpots[i].call == s.call &&
                        std::abs(allSpots[i].offsetHz - s.offsetHz) <= 25.0) {
                        // Only the first matching spot gives the frequency and speed errors, so a
                        // station spotted often does not outweigh the others in the medians.
                        // Repeats still count as right.
                        if (!hit) {
                            hzErrors.push_back(std::abs(allSpots[i].offsetHz - s.offsetHz));
                            wpmErrors.push_back(100.0 * std::abs(allSpots[i].wpm - s.wpm) / s.wpm);
                        }
                        hit = true;
                        matched[i] = true;
                    }
                }
                found += hit ? 1 : 0;
            }
            spots += static_cast<int>(allSpots.size());
            right += static_cast<int>(std::count(matched.begin(), matched.end(), true));
        }
        // A family without stations or spots has nothing to divide by and prints 0 for error rates
        // and 100% for recall or precision. xRT is signal time over processing time: 600 s handled
        // in 2 s prints 300.
        std::printf("%-54s %6d %6.3f %6.3f %6.1f%% %8.1f%% %6.1f %6.1f %6.0f %6.3f\n", f.name,
                    signals, signals ? cer / signals : 0.0, easy ? cerEasy / easy : 0.0,
                    signals ? 100.0 * found / signals : 100.0,
                    spots ? 100.0 * right / spots : 100.0, median(hzErrors), median(wpmErrors),
                    seconds / cpuSeconds, signals ? baseline / signals : 0.0);
        if (f.stations == 0) {
            std::printf("%-54s spots on a band without stations: %d\n", "", spots);
        }
    }
    return 0;
}
