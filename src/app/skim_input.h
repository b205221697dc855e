// The skimmer's input as the command line names it: an audio or I/Q file, raw I/Q on standard
// input, or a capture device (a receiver's audio, or a sound-card SDR's I/Q).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "app/command_line.h"
#include "platform/band_capture.h"
#include "platform/band_file_source.h"
#include "platform/raw_iq_source.h"

namespace keldora {

class SkimInput {
public:
    // False, with the reason on standard error, when the input cannot be skimmed.
    bool open(const CommandLine& cl);

    // Fills the front of `out` (audio, or I/Q with --iq); 0 at the end of the input or on a
    // stop signal.
    std::size_t read(std::span<float> out);
    std::size_t read(std::span<std::complex<float>> out);

    int rateHz() const { return rateHz_; }
    // A live input's time is the wall clock's: a capture device, or standard input that is not
    // a regular file (a receiver's pipe). A file's time is counted from its start.
    bool live() const { return live_; }
    bool isDevice() const { return device_ != nullptr; }
    bool isFile() const { return file_ != nullptr; }
    // The frames a file holds, for progress; 0 when unknown.
    std::uint64_t totalFrames() const { return file_ != nullptr ? file_->frames() : 0; }
    // A capture device's overruns so far (times input was lost), 0 for any other input; any
    // thread may ask.
    std::uint64_t overruns() const { return device_ != nullptr ? device_->overruns() : 0; }
    std::uint64_t lostFrames() const { return device_ != nullptr ? device_->lostFrames() : 0; }

    // At the end: says on standard error what went wrong with the input or what it lost;
    // answers true when the run must end with status 1.
    bool reportEnd() const;

private:
    bool openDevice(const CommandLine& cl);

    std::unique_ptr<BandFileSource> file_;
    std::unique_ptr<RawIqSource> raw_;
    std::unique_ptr<BandCaptureSource> device_;
    int rateHz_ = 0;
    bool live_ = false;
};

}  // namespace keldora
