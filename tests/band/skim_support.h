// Runs the skimmer over a generated band in memory and scores it against the band's truth.
#pragma once

#include <string>
#include <vector>

#include "band/skimmer.h"
#include "band_signal.h"

namespace keldora::test {

struct SkimResult {
    std::vector<Spot> spots;
    std::vector<CopyLine> lines;
    SkimmerCounts counts;
};

// The band synthesised (audio or I/Q, as the plan says) and skimmed in blocks of `blockSamples`.
// The channels are decoded on `threads` threads.
SkimResult skimBand(const BandPlan& plan, std::size_t blockSamples = 4096, unsigned threads = 1);

// Each station's copy: the lines of the channels within `toleranceHz` of its offset, joined.
std::string copyOf(const SkimResult& result, double offsetHz, double toleranceHz = 25.0);

struct SpotScore {
    int stations = 0;  // stations that sent their call
    int found = 0;     // spotted with the right call within 25 Hz
    int wrong = 0;     // spots that match no station
    double worstHzError = 0.0;
};
SpotScore scoreSpots(const BandPlan& plan, const std::vector<Spot>& spots);

}  // namespace keldora::test
