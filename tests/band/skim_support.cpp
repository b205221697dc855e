/*
 * Renders a band plan to samples, feeds them to a Skimmer block by block and gathers the spots and
 * copy lines that come out. The two other functions only read that result: one joins the copy
 * found near an offset, the other matches spots against the plan's stations. Both lists keep the
 * order in which the skimmer handed them over.
 */
#include "skim_support.h"

#include <cmath>
#include <complex>

namespace keldora::test {

// `blockSamples` must be above zero, or the loops never advance. For an I/Q band it counts pairs,
// not floats.
SkimResult skimBand(const BandPlan& plan, std::size_t blockSamples, unsigned threads) {
    const std::vector<float> band = synthesizeBand(plan);
    Skimmer skimmer(plan.rateHz, plan.iq, threads);
    SkimResult result;
    auto take = [&] {
        for (Spot& s : skimmer.takeSpots()) {
            result.spots.push_back(std::move(s));
        }
        for (CopyLine& l : skimmer.takeLines()) {
            result.lines.push_back(std::move(l));
        }
    };
    // The floats lie interleaved as I, Q, and std::complex<float> has the layout of two floats, so
    // the view needs no copy and has half the length.
    if (plan.iq) {
        const std::span<const std::complex<float>> pairs(
            reinterpret_cast<const std::complex<float>*>(band.data()), band.size() / 2);
        for (std::size_t at = 0; at < pairs.size(); at += blockSamples) {
            skimmer.write(pairs.subspan(at, std::min(blockSamples, pairs.size() - at)));
            take();
        }
    } else {
        for (std::size_t at = 0; at < band.size(); at += blockSamples) {
            const std::size_t n = std::min(blockSamples, band.size() - at);
            skimmer.write(std::span<const float>(band.data() + at, n));
            take();
        }
    }
    skimmer.finish();
    // Picks up what finish() releases; without it the end of the band would be missing.
    take();
    result.counts = skimmer.counts();
    return result;
}

std::string copyOf(const SkimResult& result, double offsetHz, double toleranceHz) {
    std::string text;
    for (const CopyLine& l : result.lines) {
        if (std::abs(l.offsetHz - offsetHz) <= toleranceHz) {
            text += (text.empty() ? "" : " ") + l.text;
        }
    }
    return text;
}

SpotScore scoreSpots(const BandPlan& plan, const std::vector<Spot>& spots) {
    SpotScore score;
    score.stations = static_cast<int>(plan.signals.size());
    std::vector<bool> matched(spots.size(), false);
    for (const BandSignal& s : plan.signals) {
        bool found = false;
        for (std::size_t i = 0; i < spots.size(); ++i) {
            const double error = std::abs(spots[i].offsetHz - s.offsetHz);
            // A repeated spot of a station counts as matched, not wrong, yet adds to `found` once.
            // With a station at 1000 Hz, its call at 1020 matches and at 1026 is wrong.
            if (spots[i].call == s.call && error <= 25.0) {
                matched[i] = true;
                if (!found) {
                    score.worstHzError = std::max(score.worstHzError, error);
                }
                found = true;
            }
        }
        score.found += found ? 1 : 0;
    }
    for (const bool m : matched) {
        score.wrong += m ? 0 : 1;
    }
    return score;
}

}  // namespace keldora::test
