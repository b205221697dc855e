// A capture device for the skimmer: a receiver's audio (mono) or a sound-card SDR's I/Q (two
// channels, left I and right Q), as float samples at the device's own rate through PortAudio.
// No resampling and no 8-bit step, as for a band file.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace keldora {

struct BandCaptureOptions {
    std::string device;  // "" is the default input; else a device's index or name
    int rateHz = 48000;
    bool iq = false;  // two channels as I/Q pairs
    bool swapIq = false;
};

// The device's callback fills a lock-free ring of about 4 s; read takes what is there and waits
// only while it is empty. What the ring cannot take is dropped and counted, never waited for.
class BandCaptureSource {
public:
    // Null with `error` set (one English line naming the device) when it cannot be opened at
    // the rate and channels asked for.
    static std::unique_ptr<BandCaptureSource> open(const BandCaptureOptions& options,
                                                   std::string& error);
    ~BandCaptureSource();
    BandCaptureSource(const BandCaptureSource&) = delete;
    BandCaptureSource& operator=(const BandCaptureSource&) = delete;

    // Fills the front of `out` (audio, or I/Q as the source was opened for) with at least one
    // sample; 0 on a stop signal, or when the device has delivered nothing for a few seconds
    // (then deviceSilent()).
    std::size_t read(std::span<float> out);
    std::size_t read(std::span<std::complex<float>> out);

    // Times input was lost: the device's overflow reports and the callbacks whose samples did
    // not all fit in the ring. Any thread may ask.
    std::uint64_t overruns() const;
    // Frames the ring could not take.
    std::uint64_t lostFrames() const;
    bool deviceSilent() const { return silent_; }
    const std::string& deviceName() const { return deviceName_; }
    int rateHz() const { return rateHz_; }
    int channels() const;

    struct Feed;

private:
    BandCaptureSource();
    // Waits until the ring holds something; false on a stop or a silent device.
    bool waitForData();

    std::unique_ptr<Feed> feed_;
    std::string deviceName_;
    int rateHz_ = 0;
    bool silent_ = false;
    bool delivered_ = false;
    std::int64_t lastDataNs_ = 0;
};

}  // namespace keldora
