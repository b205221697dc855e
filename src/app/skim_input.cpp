/*
 * Turns the command line into one open source of samples and hides which kind it is from the
 * reading loop. A successful open leaves exactly one of device_, raw_ and file_ set, and the reads
 * and the end report choose their path by testing those pointers. The reads therefore need an open
 * that answered true. Refusals are printed here, so the caller only has to stop.
 */
#include "app/skim_input.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/process.h"

namespace keldora {

namespace {

constexpr int kLowestRateHz = 4000;
constexpr int kDeviceRateHz = 48000;
constexpr int kIqDeviceRatesHz[] = {48000, 96000, 192000};
constexpr int kHighestAudioDeviceRateHz = 192000;
constexpr const char* kDevicePrefix = "device:";

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

}  // namespace

bool SkimInput::openDevice(const CommandLine& cl) {
    if (cl.realtime > 0.0) {
        printError("--realtime paces a file; a capture device is live already");
        return false;
    }
    // The default of 48000 Hz passes both checks below, so a device opens without --rate in either
    // mode.
    const int rateHz = cl.rateGiven ? cl.rateHz : kDeviceRateHz;
    // I/Q needs one of the listed rates exactly, while audio takes anything within its bounds:
    // 44100 is accepted as audio and refused as I/Q.
    if (cl.iq) {
        bool known = false;
        for (const int r : kIqDeviceRatesHz) {
            known = known || r == rateHz;
        }
        if (!known) {
            printError("I/Q from a capture device is taken at --rate 48000, 96000 or 192000, not " +
                       std::to_string(rateHz));
            return false;
        }
    } else if (rateHz < kLowestRateHz || rateHz > kHighestAudioDeviceRateHz) {
        printError("a capture device's audio is taken at --rate " + std::to_string(kLowestRateHz) +
                   " to " + std::to_string(kHighestAudioDeviceRateHz) + ", not " +
                   std::to_string(rateHz));
        return false;
    }
    BandCaptureOptions options;
    // Cuts the seven characters of the prefix, so device:pulse asks for pulse. The caller has
    // already checked that the prefix is there.
    options.device = cl.input.substr(std::strlen(kDevicePrefix));
    options.rateHz = rateHz;
    options.iq = cl.iq;
    options.swapIq = cl.swapIq;
    std::string error;
    device_ = BandCaptureSource::open(options, error);
    if (device_ == nullptr) {
        printError(error);
        return false;
    }
    rateHz_ = rateHz;
    live_ = true;
    std::fprintf(stderr, "keldora: skimming '%s' at %d Hz%s\n", device_->deviceName().c_str(),
                 rateHz, cl.iq ? ", I/Q" : "");
    std::fflush(stderr);
    return true;
}

bool SkimInput::open(const CommandLine& cl) {
    const bool standardInput = cl.input == "-";
    // A search backwards from position 0 can match only at the very start, so a path with device:
    // further in is still taken as a file.
    const bool device = cl.input.rfind(kDevicePrefix, 0) == 0;
    // Standard input is accepted only with --iq; audio from a pipe is refused here, which is why
    // the audio read never has to consider raw_.
    if (cl.input.empty() || cl.input == "demo" || (standardInput && !cl.iq)) {
        printError(
            "--skim reads an audio file, an I/Q file with --iq, raw I/Q on standard input with "
            "--input - --iq --rate HZ, or a capture device with --input device:NAME: give it "
            "with --input");
        return false;
    }
    // Checked before the kinds part ways, so that one test covers both files and devices.
    if (!cl.sampleFormat.empty() && !standardInput) {
        printError(
            "--sample-format is for raw I/Q on standard input (--input -); a file or device says "
            "its own format");
        return false;
    }
    if (device) {
        return openDevice(cl);
    }
    if (standardInput) {
        // Without --sample-format the pairs are read as u8.
        const std::optional<IqSampleFormat> format =
            iqSampleFormatNamed(cl.sampleFormat.empty() ? "u8" : cl.sampleFormat);
        if (!format) {
            printError("unknown sample format '" + cl.sampleFormat + "': give u8, s16 or f32");
            return false;
        }
        // Raw samples carry no header to take a rate from, so the rate must be given outright and
        // a default is not accepted.
        if (!cl.rateGiven || cl.rateHz < kLowestRateHz) {
            printError("raw I/Q on standard input needs its rate: give --rate HZ, " +
                       std::to_string(kLowestRateHz) + " or more");
            return false;
        }
        raw_ = std::make_unique<RawIqSource>(kStandardInputFd, *format, cl.swapIq);
        rateHz_ = cl.rateHz;
        // A file redirected into standard input is not live, so its times count from its start
        // like those of a named file; a pipe is live.
        live_ = !isRegularFile(kStandardInputFd);
        return true;
    }
    std::string error;
    file_ = BandFileSource::open(cl.input, error, cl.iq, cl.swapIq);
    if (file_ == nullptr) {
        printError(error);
        return false;
    }
    rateHz_ = file_->rateHz();
    // The file's own rate is the one used; --rate can only confirm it. A 48000 Hz file with --rate
    // 96000 is refused rather than resampled.
    if (cl.rateGiven && cl.rateHz != rateHz_) {
        printError("'" + cl.input + "' is at " + std::to_string(rateHz_) + " Hz, not the " +
                   std::to_string(cl.rateHz) + " Hz of --rate");
        return false;
    }
    return true;
}

// For runs without --iq, where the source is either the device or the file.
std::size_t SkimInput::read(std::span<float> out) {
    return device_ != nullptr ? device_->read(out) : file_->read(out);
}

// For runs with --iq, where all three sources are possible; the file is what remains when the
// other two pointers are null.
std::size_t SkimInput::read(std::span<std::complex<float>> out) {
    if (device_ != nullptr) {
        return device_->read(out);
    }
    return raw_ != nullptr ? raw_->read(out) : file_->read(out);
}

bool SkimInput::reportEnd() const {
    if (device_ != nullptr) {
        char seconds[32];
        // Lost frames become seconds at the input's rate: 2400 frames at 48000 Hz print as 0.050.
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      static_cast<double>(device_->lostFrames()) / rateHz_);
        printError("capture from '" + device_->deviceName() +
                   "': " + std::to_string(device_->overruns()) + " overruns, " +
                   std::to_string(device_->lostFrames()) + " frames (" + seconds +
                   " s) of input lost");
        // Lost input alone is reported but does not fail the run; a device that went silent does.
        if (device_->deviceSilent()) {
            printError("the audio device '" + device_->deviceName() +
                       "' stopped delivering samples; the run ended there");
            return true;
        }
        return false;
    }
    // A read error is tested before a broken pair, so when both hold only the error is told.
    if (raw_ != nullptr && raw_->readError() != 0) {
        printError(std::string("reading standard input failed: ") +
                   std::strerror(raw_->readError()));
        return true;
    }
    if (raw_ != nullptr && raw_->brokenPairBytes() != 0) {
        printError("standard input ended inside an I/Q pair: its last " +
                   std::to_string(raw_->brokenPairBytes()) +
                   " bytes were left out, the pairs before them were skimmed");
        return true;
    }
    return false;
}

}  // namespace keldora
