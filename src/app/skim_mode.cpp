#include "app/skim_mode.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "band/skimmer.h"
#include "band/spot_line.h"
#include "pc/cp437.h"
#include "platform/band_file_source.h"
#include "platform/process.h"

namespace keldora {

namespace {

constexpr const char* kSpotsFileName = "spots.txt";
constexpr std::size_t kReadFrames = 4096;

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

// Spots appended to spots.txt in the run's folder, one line each, the file opened at the first.
class SpotsFile {
public:
    explicit SpotsFile(const std::string& folder)
        : path_(folder.empty() ? std::string(kSpotsFileName) : folder + "/" + kSpotsFileName) {}
    ~SpotsFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    // False once a write has failed (reported once).
    bool append(const std::string& line) {
        if (failed_) {
            return false;
        }
        if (file_ == nullptr) {
            file_ = std::fopen(path_.c_str(), "ab");
        }
        if (file_ == nullptr || std::fputs((line + "\n").c_str(), file_) < 0 ||
            std::fflush(file_) != 0) {
            printError("cannot append to " + path_ + "; the spots go on standard output only");
            failed_ = true;
        }
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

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
    SpotsFile spots(cl.folder);
    auto emit = [&] {
        for (const Spot& spot : skimmer.takeSpots()) {
            const std::string line = formatSpotLine(spot, cl.spotter, dial);
            out.write(line + "\n");
            spots.append(line);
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
    }
    skimmer.finish();
    emit();
    return spots.failed() ? 1 : 0;
}

}  // namespace keldora
