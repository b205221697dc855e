// Live capture from an audio input device through PortAudio, as the decoder's sample source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pc/sampler.h"

namespace keldora {

struct CaptureOptions {
    std::string device;    // "" is the default input; else a device's index or name
    int rateHz = 22050;    // the decoder's rate
    double gainDb = 0.0;   // applied before the conversion to 8 bits
    int deviceRateHz = 0;  // capture at this rate and resample; 0: the decoder's rate if the
                           // device takes it, else the device's default rate
};

// Mono unsigned 8-bit samples at the decoder's rate. The device's callback fills a lock-free
// ring of about 2 s; readBlock takes what is there, resamples and converts it, and waits only
// while the ring is empty. When the device delivers nothing for 0.5 s, readBlock feeds silence
// at the real rate and tries to reopen the device about once a second.
class CaptureSource final : public SampleSource {
public:
    // Null on failure, with `consoleLine` set to one Italian line naming the device (code page
    // 437) and `detail` to the audio system's own words.
    static std::unique_ptr<CaptureSource> open(const CaptureOptions& options,
                                               std::string& consoleLine, std::string& detail);
    ~CaptureSource() override;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // At least one sample; 0 only on a stop signal.
    std::size_t readBlock(std::span<std::uint8_t> out) override;

    // Samples dropped because the ring was full, plus the device's overflow reports.
    std::uint64_t overruns() const;
    // Silence fed while the device delivered nothing, in samples at the decoder's rate.
    std::uint64_t silenceSamples() const;
    // Times the device was opened again after it stopped delivering.
    std::uint64_t reopenings() const;
    // What was opened: the device's name, its rate and channels.
    const std::string& deviceName() const;
    int deviceRateHz() const;
    int deviceChannels() const;

    struct State;

private:
    explicit CaptureSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The capture devices, one line each: "index: name (N channels, R Hz)". False with `detail`
// when the audio system fails or there is no capture device.
bool listCaptureDevices(std::string& out, std::string& detail);

}  // namespace keldora
