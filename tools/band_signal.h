// A generated band: several keyed signals, each at its own audio offset, speed, strength and
// text, over one white noise, with unkeyed carriers if asked; and the truth about it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldora {

// How a station's text gives its call.
enum class CallKind { cq, dx, beacon };

struct BandSignal {
    double offsetHz = 700.0;  // audio frequency of the tone
    double wpm = 20.0;
    double snrDb = 10.0;  // tone power over the noise in 500 Hz
    double startS = 0.5;  // when the keying starts
    double jitter = 0.0;  // share of an element by which marks and gaps vary (hand keying)
    std::string text;
    std::string call;  // the station that sends, as a skimmer should spot it
    CallKind kind = CallKind::cq;
};

struct BandCarrier {
    double offsetHz = 1000.0;
    double snrDb = 20.0;
};

struct BandPlan {
    int rateHz = 12000;
    // Complex baseband instead of audio: offsets from minus to plus half the rate around the
    // centre, noise of noiseRms in each of I and Q, and a DC offset as I/Q receivers have.
    bool iq = false;
    double dcOffset = 0.0;
    double noiseRms = 0.02;  // full scale 1
    double tailS = 1.0;      // silence after the last signal ends
    std::uint64_t seed = 1;
    std::vector<BandSignal> signals;
    std::vector<BandCarrier> carriers;
};

// A station's text of a kind, for `call` (and `other`, the station it works in a QSO).
std::string callText(CallKind kind, std::string_view call, std::string_view other);

// A station at `offsetHz` sending `call`'s text of `kind` (a QSO with W1AW for DX), from 0.5 s.
BandSignal callingStation(double offsetHz, double wpm, double snrDb, CallKind kind,
                          std::string_view call);

// A random amateur call of a common form (prefix, digit, suffix), from `random`.
std::string randomCall(std::uint64_t& random);

// A band of `count` stations between `lowHz` and `highHz`, at least `spacingHz` apart, with
// speeds from 15 to 32 WPM and SNRs from `snrLowDb` to `snrHighDb`, starting within 3 s.
// Each station's marks and gaps vary by up to `jitter` of their length (hand keying).
BandPlan randomBand(int count, double lowHz, double highHz, double spacingHz, double snrLowDb,
                    double snrHighDb, std::uint64_t seed, double jitter = 0.0);

// The band's samples in [-1, 1] (clipped), the noise included; for I/Q interleaved pairs, I
// first.
std::vector<float> synthesizeBand(const BandPlan& plan);

// The truth as JSON: the rate and every signal's offset, wpm, snr, start, text, call and kind.
std::string bandTruthJson(const BandPlan& plan);

std::string_view callKindName(CallKind kind);

}  // namespace keldora
