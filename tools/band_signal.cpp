/*
 * Turns a plan of stations and carriers into the samples of a noisy radio band, and the same plan
 * into JSON that says what a decoder should find there. A plan is filled by hand, with single
 * stations made from a call and a kind, or drawn at random from a seed. Synthesis keys each
 * station on its own, adds them up with carriers and noise, and limits the sum at the very end;
 * the result is either one real channel or interleaved I/Q. The random state is passed by
 * reference, so the order of the draws is part of what a seed means.
 */
#include "band_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "signal/keyed_tone.h"

namespace keldora {

namespace {

// xorshift64*: the same band for the same seed on every machine.
std::uint64_t nextRandom(std::uint64_t& state) {
    // The state must not be 0: shifts and XORs of zero give zero, and the sequence would stay
    // there.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ULL;
}

double uniform(std::uint64_t& state) {
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // can be 0 but not 1.
    return static_cast<double>(nextRandom(state) >> 11) * (1.0 / 9007199254740992.0);
}

// Gives an index from 0 to n - 1; n must not be 0, as it is the divisor.
std::size_t pick(std::uint64_t& state, std::size_t n) {
    return static_cast<std::size_t>(nextRandom(state) % n);
}

constexpr const char* kPrefixes[] = {"K",  "W",  "N",  "AA", "KB", "VE", "G",  "M",  "F",
                                     "DL", "DJ", "EA", "I",  "IK", "IZ", "OH", "SM", "LA",
                                     "OK", "SP", "UA", "JA", "VK", "ZL", "PY", "LU", "9A",
                                     "S5", "HA", "YO", "LZ", "ON", "PA", "OE", "HB", "EI"};

// The tone's peak amplitude that stands `snrDb` over white noise of `noiseRms` in 500 Hz.
double amplitudeFor(double snrDb, double noiseRms, int rateHz) {
    // White noise spreads its power evenly up to half the rate, so 500 Hz gets its share of it. A
    // sine of amplitude A has power A²/2, hence the 2 below. With noise 0.05, rate 8000 and 20 dB:
    // 0.0025 * 500 / 4000 = 0.0003125, times 2 and 100 is 0.0625, and the root is 0.25.
    const double noiseIn500 = noiseRms * noiseRms * 500.0 / (rateHz / 2.0);
    return std::sqrt(2.0 * noiseIn500 * std::pow(10.0, snrDb / 10.0));
}

// Puts a backslash before quotes and backslashes; all other characters are copied as they are.
void escapeJson(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
}

}  // namespace

std::string_view callKindName(CallKind kind) {
    switch (kind) {
        case CallKind::cq: return "CQ";
        case CallKind::dx: return "DX";
        case CallKind::beacon: return "BEACON";
    }
    return "";
}

// Only the DX text uses `other`. In all three texts the call first appears as " DE call " with a
// space on both sides, and the tests look for it in that form.
std::string callText(CallKind kind, std::string_view call, std::string_view other) {
    const std::string c(call);
    const std::string o(other);
    switch (kind) {
        case CallKind::cq: return "CQ CQ DE " + c + " " + c + " K  CQ CQ DE " + c + " " + c + " K";
        case CallKind::dx:
            return o + " DE " + c + " " + c + " GM UR 599 599 BK  " + o + " DE " + c + " TU";
        case CallKind::beacon: return "VVV VVV DE " + c + " " + c + " BCN  VVV DE " + c;
    }
    return "";
}

// The start time and jitter keep the defaults of BandSignal.
BandSignal callingStation(double offsetHz, double wpm, double snrDb, CallKind kind,
                          std::string_view call) {
    BandSignal s;
    s.offsetHz = offsetHz;
    s.wpm = wpm;
    s.snrDb = snrDb;
    s.kind = kind;
    s.call = call;
    s.text = callText(kind, call, "W1AW");
    return s;
}

// Joins a prefix, one digit and one to three letters, such as DL, 0 and XYZ. The number of draws
// depends on the number of letters, so a change here shifts everything drawn later from the same
// seed.
std::string randomCall(std::uint64_t& random) {
    std::string call = kPrefixes[pick(random, std::size(kPrefixes))];
    call.push_back(static_cast<char>('0' + pick(random, 10)));
    const std::size_t letters = 1 + pick(random, 3);
    for (std::size_t i = 0; i < letters; ++i) {
        call.push_back(static_cast<char>('A' + pick(random, 26)));
    }
    return call;
}

BandPlan randomBand(int count, double lowHz, double highHz, double spacingHz, double snrLowDb,
                    double snrHighDb, std::uint64_t seed, double jitter) {
    BandPlan plan;
    plan.seed = seed;
    // The + 1 gives seed 0 a state of 1; a state of 0 would never change.
    std::uint64_t random = seed * 0x9E3779B97F4A7C15ULL + 1;
    std::vector<double> offsets;
    // Draws offsets and keeps those far enough from all kept before: with 1000 Hz taken and a
    // spacing of 80, 1079 is dropped and 1080 kept. When the range is too crowded the tries run
    // out and the plan has fewer stations than asked for. Offsets stay in the order drawn, not
    // sorted.
    for (int tries = 0; static_cast<int>(offsets.size()) < count && tries < 10000; ++tries) {
        const double f = std::round(lowHz + uniform(random) * (highHz - lowHz));
        if (std::all_of(offsets.begin(), offsets.end(),
                        [&](double g) { return std::abs(f - g) >= spacingHz; })) {
            offsets.push_back(f);
        }
    }
    for (const double f : offsets) {
        BandSignal s;
        s.offsetHz = f;
        // Whole speeds from 15 to 32 words per minute; the start below falls on a tenth of a
        // second from 0.0 to 3.0.
        s.wpm = std::round(15.0 + uniform(random) * 17.0);
        s.snrDb = std::round(snrLowDb + uniform(random) * (snrHighDb - snrLowDb));
        s.startS = std::round(uniform(random) * 30.0) / 10.0;
        s.jitter = jitter;
        s.call = randomCall(random);
        const std::size_t k = pick(random, 10);
        // Of the ten values, 0 to 5 give CQ, 6 to 8 DX and 9 a beacon: 60, 30 and 10 percent.
        s.kind = k < 6 ? CallKind::cq : k < 9 ? CallKind::dx : CallKind::beacon;
        // The other call is drawn even for kinds that don't use it, so changing the odds of the
        // kinds leaves the later stations as they were.
        s.text = callText(s.kind, s.call, randomCall(random));
        plan.signals.push_back(s);
    }
    return plan;
}

namespace {

// Noise of `rms` (and nothing else) for `length` samples.
std::vector<float> noiseOf(int rateHz, double rms, std::uint64_t seed, std::size_t length) {
    KeyedToneSettings n;
    n.sampleRateHz = rateHz;
    n.amplitude = 0.0;
    n.noiseRms = rms;
    n.seed = seed;
    // The noise is asked for as the silence before an empty text. Going from samples to seconds
    // and back may round, so the result is then set to the exact length, filled up with zeros if
    // short.
    n.leadingSilenceS = static_cast<double>(length) / rateHz;
    std::vector<float> noise = synthesizeKeyedTone(n, "");
    noise.resize(length, 0.0f);
    return noise;
}

// I/Q: each station's keying envelope turned at its offset; the amplitude of a complex tone
// that stands as far over the noise of both I and Q as a real one of amplitudeFor does.
std::vector<float> synthesizeIqBand(const BandPlan& plan) {
    std::vector<std::vector<float>> envelopes;
    std::size_t length = 0;
    std::uint64_t seed = plan.seed;
    for (const BandSignal& s : plan.signals) {
        KeyedToneSettings k;
        k.sampleRateHz = plan.rateHz;
        k.wpm = s.wpm;
        k.pitchHz = 0.0;
        k.amplitude = 1.0;
        k.jitter = s.jitter;
        // Each station gets its own seed so that their jitter differs; plan.seed itself is kept
        // for the noise.
        k.seed = ++seed;
        k.leadingSilenceS = s.startS;
        envelopes.push_back(synthesizeKeyedTone(k, s.text));
        length = std::max(length, envelopes.back().size());
    }
    // The tail comes after the longest station, and carriers and noise run on through it.
    length += static_cast<std::size_t>(plan.tailS * plan.rateHz);
    std::vector<double> i(length, plan.dcOffset);
    // Q gets half the constant offset of I, so the two channels differ.
    std::vector<double> q(length, plan.dcOffset * 0.5);
    constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
    // A null envelope means a steady tone over the whole band; otherwise the tone ends with its
    // envelope. A negative offset turns the other way and so lies below the centre.
    auto addTone = [&](double offsetHz, double amplitude, const std::vector<float>* envelope) {
        const double step = kTwoPi * offsetHz / plan.rateHz;
        const std::size_t n = envelope != nullptr ? envelope->size() : length;
        for (std::size_t t = 0; t < n; ++t) {
            const double a = amplitude * (envelope != nullptr ? (*envelope)[t] : 1.0);
            if (a == 0.0) {
                continue;
            }
            // Computed from the sample number and not summed step by step, so rounding errors
            // don't build up over a long band.
            const double phase = step * static_cast<double>(t);
            i[t] += a * std::cos(phase);
            q[t] += a * std::sin(phase);
        }
    };
    for (std::size_t k = 0; k < plan.signals.size(); ++k) {
        const BandSignal& s = plan.signals[k];
        addTone(s.offsetHz,
                std::min(1.0, amplitudeFor(s.snrDb, plan.noiseRms, plan.rateHz) / std::sqrt(2.0)),
                &envelopes[k]);
    }
    for (const BandCarrier& c : plan.carriers) {
        addTone(c.offsetHz, amplitudeFor(c.snrDb, plan.noiseRms, plan.rateHz) / std::sqrt(2.0),
                nullptr);
    }
    std::vector<float> band(2 * length);
    const std::vector<float> noiseI = noiseOf(plan.rateHz, plan.noiseRms, plan.seed, length);
    // Q needs a seed of its own. With the same noise in both channels the noise would be
    // correlated instead of independent.
    const std::vector<float> noiseQ =
        noiseOf(plan.rateHz, plan.noiseRms, plan.seed ^ 0x5DEECE66DULL, length);
    for (std::size_t t = 0; t < length; ++t) {
        band[2 * t] = std::clamp(static_cast<float>(i[t]) + noiseI[t], -1.0f, 1.0f);
        band[2 * t + 1] = std::clamp(static_cast<float>(q[t]) + noiseQ[t], -1.0f, 1.0f);
    }
    return band;
}

}  // namespace

std::vector<float> synthesizeBand(const BandPlan& plan) {
    if (plan.iq) {
        return synthesizeIqBand(plan);
    }
    std::vector<std::vector<float>> parts;
    std::size_t length = 0;
    std::uint64_t seed = plan.seed;
    for (const BandSignal& s : plan.signals) {
        KeyedToneSettings k;
        k.sampleRateHz = plan.rateHz;
        k.wpm = s.wpm;
        // Here the generator makes the tone at the station's own offset, so the parts only need
        // adding up.
        k.pitchHz = s.offsetHz;
        k.amplitude = std::min(1.0, amplitudeFor(s.snrDb, plan.noiseRms, plan.rateHz));
        k.jitter = s.jitter;
        k.seed = ++seed;
        k.leadingSilenceS = s.startS;
        parts.push_back(synthesizeKeyedTone(k, s.text));
        length = std::max(length, parts.back().size());
    }
    length += static_cast<std::size_t>(plan.tailS * plan.rateHz);
    std::vector<float> band(length, 0.0f);
    for (const std::vector<float>& part : parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            band[i] += part[i];
        }
    }
    if (plan.noiseRms > 0.0) {
        KeyedToneSettings n;
        n.sampleRateHz = plan.rateHz;
        n.amplitude = 0.0;
        n.noiseRms = plan.noiseRms;
        n.seed = plan.seed;
        n.leadingSilenceS = static_cast<double>(length) / plan.rateHz;
        const std::vector<float> noise = synthesizeKeyedTone(n, "");
        // The noise may come out a sample longer or shorter than the band after the rounding of
        // its length, so the loop stops at the shorter of the two.
        for (std::size_t i = 0; i < std::min(length, noise.size()); ++i) {
            band[i] += noise[i];
        }
    }
    for (const BandCarrier& c : plan.carriers) {
        const double a = amplitudeFor(c.snrDb, plan.noiseRms, plan.rateHz);
        const double step = 2.0 * 3.14159265358979323846 * c.offsetHz / plan.rateHz;
        for (std::size_t i = 0; i < length; ++i) {
            band[i] += static_cast<float>(a * std::sin(step * static_cast<double>(i)));
        }
    }
    // Limited once, after all parts are in; doing it earlier would clip sums that a later part
    // might bring back into range.
    for (float& x : band) {
        x = std::clamp(x, -1.0f, 1.0f);
    }
    return band;
}

std::string bandTruthJson(const BandPlan& plan) {
    // The iq key is written only for I/Q bands; a reader has to take its absence as a real band.
    std::string out = "{\"rate\":" + std::to_string(plan.rateHz) + (plan.iq ? ",\"iq\":true" : "") +
                      ",\"signals\":[";
    // Holds only the formatted numbers. Texts and calls are appended to the string directly, as
    // snprintf would cut them off at 63 characters.
    char number[64];
    for (std::size_t i = 0; i < plan.signals.size(); ++i) {
        const BandSignal& s = plan.signals[i];
        std::snprintf(number, sizeof number, "{\"offset\":%.1f,\"wpm\":%.1f,\"snr\":%.1f,",
                      s.offsetHz, s.wpm, s.snrDb);
        out += (i == 0 ? "" : ",");
        out += number;
        std::snprintf(number, sizeof number, "\"start\":%.2f,\"text\":\"", s.startS);
        out += number;
        escapeJson(out, s.text);
        out += "\",\"call\":\"";
        escapeJson(out, s.call);
        out += "\",\"kind\":\"";
        out += callKindName(s.kind);
        out += "\"}";
    }
    out += "],\"carriers\":[";
    for (std::size_t i = 0; i < plan.carriers.size(); ++i) {
        std::snprintf(number, sizeof number, "%s{\"offset\":%.1f,\"snr\":%.1f}", i == 0 ? "" : ",",
                      plan.carriers[i].offsetHz, plan.carriers[i].snrDb);
        out += number;
    }
    out += "]}\n";
    return out;
}

}  // namespace keldora
