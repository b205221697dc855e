#include "app/skim_mode.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/band_screen.h"
#include "app/skim_input.h"
#include "app/skim_progress.h"
#include "app/spot_sinks.h"
#include "band/skimmer.h"
#include "band/spot_line.h"
#include "files/decoded_words.h"
#include "pc/cp437.h"
#include "platform/process.h"

namespace keldora {

namespace {

constexpr std::size_t kReadFrames = 4096;

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

// The wall clock of a live input's first sample: each block read gives an upper bound (the
// clock now, less the input's time so far), and the least of them is kept, so that a block
// that waited in the device's ring does not move the time later.
class InputClock {
public:
    InputClock(bool live, int rateHz) : live_(live), rateHz_(rateHz) {}
    void afterRead(std::uint64_t framesSoFar) {
        if (!live_) {
            return;
        }
        const std::int64_t estimate =
            utcMilliseconds() -
            static_cast<std::int64_t>(framesSoFar * 1000 / static_cast<std::uint64_t>(rateHz_));
        startMs_ = startMs_ == 0 ? estimate : std::min(startMs_, estimate);
    }
    // 0 for a file, whose time is counted from its start.
    std::int64_t startMs() const { return startMs_; }
    // ISO 8601 of a moment of the input, "" for a file.
    std::string utcAt(double timeS) const {
        return live_ ? utcText(startMs_ + std::llround(timeS * 1000.0)) : std::string();
    }

private:
    bool live_;
    int rateHz_;
    std::int64_t startMs_ = 0;
};

}  // namespace

int runSkim(const CommandLine& cl) {
    SkimInput input;
    if (!input.open(cl)) {
        return 1;
    }
    DialFrequency dial{cl.dialKhz, cl.lowerSideband};
    if (cl.iq && dial.dialKhz == 0.0 && input.isFile()) {
        dial.dialKhz = centreKhzFromFileName(cl.input).value_or(0.0);
    }
    const unsigned threads = cl.threads > 0 ? static_cast<unsigned>(cl.threads)
                                            : std::max(1u, std::thread::hardware_concurrency());
    Skimmer skimmer(input.rateHz(), cl.iq, threads);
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
    InputClock clock(input.live(), input.rateHz());
    RealtimePacer pacer(input.rateHz(),
                        screen != nullptr ? bandScreenPacing(cl, input.isFile()) : cl.realtime);
    // On a terminal the band map has the screen; the progress line is for a headless file run.
    SkimProgress progress(screen == nullptr && !input.live() && isTerminal(kStandardErrorFd),
                          input.totalFrames(), input.rateHz());
    auto emit = [&] {
        for (const CopyWord& word : skimmer.takeWords()) {
            if (json) {
                out.write(wordJsonLine(word, dial, clock.utcAt(word.timeS)));
            }
        }
        for (const Spot& spot : skimmer.takeSpots()) {
            const std::string line = formatSpotLine(spot, cl.spotter, dial, clock.startMs());
            if (json) {
                out.write(spotJsonLine(spot, dial, clock.utcAt(spot.timeS)));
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
        screen != nullptr ? bandScreenBlockFrames(input.rateHz()) : kReadFrames;
    std::vector<float> block(cl.iq ? 0 : readFrames);
    std::vector<std::complex<float>> pairs(cl.iq ? readFrames : 0);
    std::uint64_t frames = 0;
    for (;;) {
        const std::size_t n = cl.iq ? input.read(std::span<std::complex<float>>(pairs))
                                    : input.read(std::span<float>(block));
        if (n == 0 || stopRequested() || out.broken()) {
            break;
        }
        frames += n;
        clock.afterRead(frames);
        if (cl.iq) {
            skimmer.write(std::span<const std::complex<float>>(pairs.data(), n));
        } else {
            skimmer.write(std::span<const float>(block.data(), n));
        }
        emit();
        progress.update(frames, skimmer.openChannels(), skimmer.counts().spots);
        if (screen != nullptr) {
            screen->setOverruns(input.overruns());
            if (!screen->afterBlock(skimmer)) {
                break;
            }
        }
        pacer.after(n);
    }
    progress.clear();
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
        out.write(
            skimEndJsonLine(skimmer.counts(), skimmer.timeS(),
                            stopped      ? "signal"
                            : readerGone ? "reader-gone"
                                         : "end-of-input",
                            input.isDevice() ? std::optional(input.overruns()) : std::nullopt));
    }
    const bool inputFailed = input.reportEnd();
    if (server != nullptr) {
        server->stop();
    }
    return spots.failed() || inputFailed ? 1 : 0;
}

}  // namespace keldora
