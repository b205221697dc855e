// keldora-band: writes a generated band (several keyed stations, noise, carriers) to a WAV file,
// as audio or as I/Q (left I, right Q), and the truth about it to a JSON file, for the
// skimmer's tests and its error-rate grid.
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "band_signal.h"

namespace {

// "OFFSET:WPM:SNR:KIND:CALL", KIND one of CQ, DX, BEACON.
bool parseSignal(const std::string& text, keldora::BandSignal& s) {
    // getline yields no part after a final ':', so "700:20:10:CQ:" splits into four parts and is
    // refused by the count, while "700:20:10:CQ::" gives five with an empty call, which the last
    // line refuses.
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');) {
        parts.push_back(part);
    }
    if (parts.size() != 5) {
        return false;
    }
    // stod throws when a part holds no number or one beyond the range of double; both end as
    // false, so main prints the expected form instead of terminating.
    try {
        s.offsetHz = std::stod(parts[0]);
        s.wpm = std::stod(parts[1]);
        s.snrDb = std::stod(parts[2]);
    } catch (const std::exception&) {
        return false;
    }
    if (parts[3] == "CQ") {
        s.kind = keldora::CallKind::cq;
    } else if (parts[3] == "DX") {
        s.kind = keldora::CallKind::dx;
    } else if (parts[3] == "BEACON") {
        s.kind = keldora::CallKind::beacon;
    } else {
        return false;
    }
    s.call = parts[4];
    // The text follows from kind and call, so both must be set first. startS and jitter keep their
    // defaults: stations given by hand all start at 0.5 s with exact timing.
    s.text = keldora::callText(s.kind, s.call, "W1AW");
    return !s.call.empty();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes a generated CW band to a WAV file and its truth to a JSON file."};
    std::string outPath;
    std::string truthPath;
    int count = 6;
    double lowHz = 300.0;
    double highHz = 2700.0;
    double spacingHz = 100.0;
    double snrLowDb = 6.0;
    double snrHighDb = 25.0;
    std::uint64_t seed = 1;
    int rateHz = 12000;
    double noiseRms = 0.02;
    std::vector<std::string> signalTexts;
    std::vector<std::string> carrierTexts;
    std::string formatName = "s16";
    bool iq = false;
    double dcOffset = 0.0;
    app.add_option("--out", outPath, "the WAV file to write")->required();
    app.add_option("--truth", truthPath, "the JSON file of the truth")->required();
    app.add_option("--rate", rateHz, "samples a second")
        ->capture_default_str()
        ->check(CLI::Range(4000, 2400000));
    app.add_option("--signals", count, "random stations")
        ->capture_default_str()
        ->check(CLI::Range(0, 200));
    app.add_option("--seed", seed, "seed of the stations and the noise")->capture_default_str();
    app.add_option("--low", lowHz, "lowest offset in Hz")->capture_default_str();
    app.add_option("--high", highHz, "highest offset in Hz")->capture_default_str();
    app.add_option("--spacing", spacingHz, "least spacing in Hz")->capture_default_str();
    app.add_option("--snr-low", snrLowDb, "weakest SNR in 500 Hz, dB")->capture_default_str();
    app.add_option("--snr-high", snrHighDb, "strongest SNR in 500 Hz, dB")->capture_default_str();
    app.add_option("--noise", noiseRms, "noise RMS, full scale 1")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 0.5));
    app.add_option(
        "--signal", signalTexts,
        "a station OFFSET:WPM:SNR:KIND:CALL (KIND CQ, DX or BEACON) instead of random ones");
    app.add_option("--carrier", carrierTexts, "an unkeyed carrier OFFSET:SNR");
    app.add_option("--format", formatName, "sample format: s16 or float")
        ->check(CLI::IsMember({"s16", "float"}))
        ->capture_default_str();
    app.add_flag("--iq", iq,
                 "complex baseband in a 2-channel file (left I, right Q); offsets from minus to "
                 "plus half the rate");
    app.add_option("--dc", dcOffset, "with --iq, the receiver's DC offset, full scale 1")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 0.5));
    // Returns from main on a bad option and on --help, so the required paths and the checked
    // ranges hold from here on.
    CLI11_PARSE(app, argc, argv);

    keldora::BandPlan plan;
    // One --signal is enough to drop the random stations; the count, range, spacing and SNR
    // options then have no effect.
    if (signalTexts.empty()) {
        plan = keldora::randomBand(count, lowHz, highHz, spacingHz, snrLowDb, snrHighDb, seed);
    }
    // These must come after randomBand, whose result replaces the whole plan, rate and noise
    // included.
    plan.seed = seed;
    plan.rateHz = rateHz;
    plan.noiseRms = noiseRms;
    plan.iq = iq;
    plan.dcOffset = dcOffset;
    for (const std::string& text : signalTexts) {
        keldora::BandSignal s;
        if (!parseSignal(text, s)) {
            std::fprintf(stderr, "keldora-band: --signal %s: give OFFSET:WPM:SNR:KIND:CALL\n",
                         text.c_str());
            return 1;
        }
        plan.signals.push_back(s);
    }
    for (const std::string& text : carrierTexts) {
        keldora::BandCarrier c;
        // sscanf returns the number of values it converted, so anything but 2 means that the
        // offset or the SNR is missing.
        if (std::sscanf(text.c_str(), "%lf:%lf", &c.offsetHz, &c.snrDb) != 2) {
            std::fprintf(stderr, "keldora-band: --carrier %s: give OFFSET:SNR\n", text.c_str());
            return 1;
        }
        plan.carriers.push_back(c);
    }
    // Audio reaches from 0 to half the rate, I/Q from minus to plus half of it: at 12000 Hz that
    // is 0 to 6000 or -6000 to 6000, both ends excluded.
    const double lowestHz = iq ? -rateHz / 2.0 : 0.0;
    for (const keldora::BandSignal& s : plan.signals) {
        // Written as negated ranges so that a NaN, which stod accepts as "nan", fails the test
        // too: every comparison with it is false.
        if (!(s.offsetHz > lowestHz && s.offsetHz < rateHz / 2.0) || !(s.wpm >= 5 && s.wpm <= 60)) {
            std::fprintf(stderr,
                         "keldora-band: a station needs an offset %s %d Hz and 5 to 60 WPM\n",
                         iq ? "within plus or minus" : "below", rateHz / 2);
            return 1;
        }
    }

    const std::vector<float> band = keldora::synthesizeBand(plan);
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = iq ? 2 : 1;
    info.format = SF_FORMAT_WAV | (formatName == "float" ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(outPath.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask, a null argument makes libsndfile report why the last open failed.
        std::fprintf(stderr, "keldora-band: cannot write %s: %s\n", outPath.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    const auto frames =
        static_cast<sf_count_t>(band.size() / static_cast<std::size_t>(info.channels));
    const sf_count_t written = sf_writef_float(file, band.data(), frames);
    // Closes before judging the write, so the handle is released on both paths and an error on
    // closing counts as well.
    const int closed = sf_close(file);
    if (written != frames || closed != 0) {
        std::fprintf(stderr, "keldora-band: writing %s failed\n", outPath.c_str());
        return 1;
    }
    std::ofstream truth(truthPath, std::ios::binary);
    truth << keldora::bandTruthJson(plan);
    // Closing flushes the buffer, so a disk error that shows up only then is still seen by the
    // test below.
    truth.close();
    if (!truth) {
        std::fprintf(stderr, "keldora-band: writing %s failed\n", truthPath.c_str());
        return 1;
    }
    std::printf("%s: %zu stations, %.1f s at %d Hz%s\n", outPath.c_str(), plan.signals.size(),
                static_cast<double>(frames) / rateHz, rateHz, iq ? " I/Q" : "");
    return 0;
}
