#include "app/skim_mode.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/spot_sinks.h"
#include "band/skimmer.h"
#include "band/spot_line.h"
#include "pc/cp437.h"
#include "platform/band_file_source.h"
#include "platform/process.h"

namespace keldora {

namespace {

constexpr std::size_t kReadFrames = 4096;

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

}  // namespace

int runSkim(const CommandLine& cl) {
    if (cl.input.empty() || cl.input == "-" || cl.input == "demo" ||
        cl.input.rfind("device:", 0) == 0) {
        printError("--skim reads an audio file: give it with --input FILE");
        return 1;
    }
    std::string error;
    const std::unique_ptr<BandFileSource> file = BandFileSource::open(cl.input, error);
    if (file == nullptr) {
        printError(error);
        return 1;
    }
    const DialFrequency dial{cl.dialKhz, cl.lowerSideband};
    Skimmer skimmer(file->rateHz());
    FdTextSink out(kStandardOutputFd);
    OutputSpotSink printed(out);
    SpotsFile spots(cl.folder);
    std::unique_ptr<ServerSpotSink> server;
    if (cl.telnetPort >= 0) {
        server = ServerSpotSink::start(cl, error);
        if (server == nullptr) {
            printError(error);
            return kUsageError;
        }
    }
    std::vector<SpotSink*> sinks{&printed, &spots};
    if (server != nullptr) {
        sinks.push_back(server.get());
    }
    RealtimePacer pacer(file->rateHz(), cl.realtime);
    auto emit = [&] {
        for (const Spot& spot : skimmer.takeSpots()) {
            const std::string line = formatSpotLine(spot, cl.spotter, dial);
            for (SpotSink* sink : sinks) {
                sink->spot(spot, line);
            }
        }
        for (const CopyLine& line : skimmer.takeLines()) {
            if (cl.skimText) {
                out.write(cp437ToUtf8(formatCopyLine(line, dial)) + "\n");
            }
        }
    };
    std::vector<float> block(kReadFrames);
    for (;;) {
        const std::size_t n = file->read(block);
        if (n == 0 || stopRequested() || out.broken()) {
            break;
        }
        skimmer.write(std::span<const float>(block.data(), n));
        emit();
        pacer.after(n);
    }
    skimmer.finish();
    emit();
    if (server != nullptr) {
        server->stop();
    }
    return spots.failed() ? 1 : 0;
}

}  // namespace keldora
