#include "app/skim_mode.h"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/band_screen.h"
#include "app/spot_sinks.h"
#include "band/skimmer.h"
#include "band/spot_line.h"
#include "pc/cp437.h"
#include "platform/band_file_source.h"
#include "platform/process.h"
#include "platform/raw_iq_source.h"

namespace keldora {

namespace {

constexpr std::size_t kReadFrames = 4096;
constexpr int kLowestRateHz = 4000;

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

}  // namespace

namespace {

// The input as the command line names it: an audio or I/Q file, or raw I/Q on standard input.
struct SkimInput {
    std::unique_ptr<BandFileSource> file;
    std::unique_ptr<RawIqSource> raw;
    int rateHz = 0;
};

bool openInput(const CommandLine& cl, SkimInput& input) {
    const bool standardInput = cl.input == "-";
    if (cl.input.empty() || cl.input == "demo" || cl.input.rfind("device:", 0) == 0 ||
        (standardInput && !cl.iq)) {
        printError(
            "--skim reads an audio file, an I/Q file with --iq, or raw I/Q on standard input with "
            "--input - --iq --rate HZ: give it with --input");
        return false;
    }
    if (!cl.sampleFormat.empty() && !standardInput) {
        printError(
            "--sample-format is for raw I/Q on standard input (--input -); a file says "
            "its own format");
        return false;
    }
    if (standardInput) {
        const std::optional<IqSampleFormat> format =
            iqSampleFormatNamed(cl.sampleFormat.empty() ? "u8" : cl.sampleFormat);
        if (!format) {
            printError("unknown sample format '" + cl.sampleFormat + "': give u8, s16 or f32");
            return false;
        }
        if (!cl.rateGiven || cl.rateHz < kLowestRateHz) {
            printError("raw I/Q on standard input needs its rate: give --rate HZ, " +
                       std::to_string(kLowestRateHz) + " or more");
            return false;
        }
        input.raw = std::make_unique<RawIqSource>(kStandardInputFd, *format, cl.swapIq);
        input.rateHz = cl.rateHz;
        return true;
    }
    std::string error;
    input.file = BandFileSource::open(cl.input, error, cl.iq, cl.swapIq);
    if (input.file == nullptr) {
        printError(error);
        return false;
    }
    input.rateHz = input.file->rateHz();
    if (cl.rateGiven && cl.rateHz != input.rateHz) {
        printError("'" + cl.input + "' is at " + std::to_string(input.rateHz) + " Hz, not the " +
                   std::to_string(cl.rateHz) + " Hz of --rate");
        return false;
    }
    return true;
}

}  // namespace

int runSkim(const CommandLine& cl) {
    SkimInput input;
    if (!openInput(cl, input)) {
        return 1;
    }
    DialFrequency dial{cl.dialKhz, cl.lowerSideband};
    if (cl.iq && dial.dialKhz == 0.0 && input.file != nullptr) {
        dial.dialKhz = centreKhzFromFileName(cl.input).value_or(0.0);
    }
    const unsigned threads = cl.threads > 0 ? static_cast<unsigned>(cl.threads)
                                            : std::max(1u, std::thread::hardware_concurrency());
    Skimmer skimmer(input.rateHz, cl.iq, threads);
    FdTextSink out(kStandardOutputFd);
    OutputSpotSink printed(out);
    SpotsFile spots(cl.folder);
    const bool json = cl.format == "json";
    std::unique_ptr<ServerSpotSink> server;
    if (cl.telnetPort >= 0) {
        std::string error;
        server = ServerSpotSink::start(cl, error);
        if (server == nullptr) {
            printError(error);
            return kUsageError;
        }
    }
    // With the screen, standard output carries the band map instead of the lines.
    std::unique_ptr<BandScreen> screen;
    if (BandScreen::wanted(cl)) {
        std::string error;
        screen = BandScreen::open(cl, dial, cl.iq, error);
        if (screen == nullptr) {
            printError(error);
            return kUsageError;
        }
    }
    // With JSON, standard output takes each spot as an object; the cluster line goes to the rest.
    std::vector<SpotSink*> sinks;
    if (!json && screen == nullptr) {
        sinks.push_back(&printed);
    }
    sinks.push_back(&spots);
    if (server != nullptr) {
        sinks.push_back(server.get());
    }
    RealtimePacer pacer(input.rateHz, screen != nullptr
                                          ? bandScreenPacing(cl, input.file != nullptr)
                                          : cl.realtime);
    auto emit = [&] {
        for (const CopyWord& word : skimmer.takeWords()) {
            if (json) {
                out.write(wordJsonLine(word, dial));
            }
        }
        for (const Spot& spot : skimmer.takeSpots()) {
            const std::string line = formatSpotLine(spot, cl.spotter, dial);
            if (json) {
                out.write(spotJsonLine(spot, dial));
            }
            for (SpotSink* sink : sinks) {
                sink->spot(spot, line);
            }
        }
        for (const CopyLine& line : skimmer.takeLines()) {
            if (cl.skimText && !json && screen == nullptr) {
                out.write(cp437ToUtf8(formatCopyLine(line, dial)) + "\n");
            }
        }
    };
    const std::size_t readFrames =
        screen != nullptr ? bandScreenBlockFrames(input.rateHz) : kReadFrames;
    std::vector<float> block(cl.iq ? 0 : readFrames);
    std::vector<std::complex<float>> pairs(cl.iq ? readFrames : 0);
    for (;;) {
        std::size_t n = 0;
        if (input.raw != nullptr) {
            n = input.raw->read(pairs);
        } else if (cl.iq) {
            n = input.file->read(std::span<std::complex<float>>(pairs));
        } else {
            n = input.file->read(std::span<float>(block));
        }
        if (n == 0 || stopRequested() || out.broken()) {
            break;
        }
        if (cl.iq) {
            skimmer.write(std::span<const std::complex<float>>(pairs.data(), n));
        } else {
            skimmer.write(std::span<const float>(block.data(), n));
        }
        emit();
        if (screen != nullptr && !screen->afterBlock(skimmer)) {
            break;
        }
        pacer.after(n);
    }
    const bool stopped = stopRequested();
    const bool readerGone = out.broken();
    if (screen != nullptr) {
        screen->endOfInput(skimmer);
    }
    skimmer.finish();
    emit();
    if (screen != nullptr) {
        screen->holdUntilEnd(skimmer);
        screen.reset();
    }
    if (json) {
        out.write(skimEndJsonLine(skimmer.counts(), skimmer.timeS(),
                                  stopped      ? "signal"
                                  : readerGone ? "reader-gone"
                                               : "end-of-input"));
    }
    bool inputFailed = false;
    if (input.raw != nullptr && input.raw->readError() != 0) {
        printError(std::string("reading standard input failed: ") +
                   std::strerror(input.raw->readError()));
        inputFailed = true;
    } else if (input.raw != nullptr && input.raw->brokenPairBytes() != 0) {
        printError("standard input ended inside an I/Q pair: its last " +
                   std::to_string(input.raw->brokenPairBytes()) +
                   " bytes were left out, the pairs before them were skimmed");
        inputFailed = true;
    }
    if (server != nullptr) {
        server->stop();
    }
    return spots.failed() || inputFailed ? 1 : 0;
}

}  // namespace keldora
