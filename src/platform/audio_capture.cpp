#include "platform/audio_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include <portaudio.h>
#include <soxr.h>

#include "pc/cp437.h"
#include "platform/capture_devices.h"
#include "platform/process.h"
#include "platform/quiet_audio_libraries.h"
#include "platform/sample_ring.h"
#include "signal/keyed_tone.h"

namespace keldora {

namespace {

// No data for kStallNs: feed silence; for kReopenAfterNs: reopen the device, at most once per
// kRetryNs. A freshly opened device gets longer (kWarmUp...): through PulseAudio's ALSA plugin
// the first samples take about 0.5 s to come.
constexpr std::int64_t kStallNs = 500'000'000;
constexpr std::int64_t kReopenAfterNs = 1'500'000'000;
constexpr std::int64_t kWarmUpStallNs = 2'000'000'000;
constexpr std::int64_t kWarmUpReopenAfterNs = 3'000'000'000;
constexpr std::int64_t kRetryNs = 1'000'000'000;
constexpr std::int64_t kEmptyWaitNs = 5'000'000;  // while the ring is empty: half a device buffer
constexpr double kRingSeconds = 2.0;

std::size_t ringSizeFor(int deviceRateHz) {
    const auto wanted = static_cast<std::size_t>(kRingSeconds * deviceRateHz);
    std::size_t size = 1024;
    while (size < wanted) {
        size *= 2;
    }
    return size;
}

}  // namespace

// What the device's callback reaches: the ring it fills (it is the producer, readBlock the
// consumer), the channels it mixes to mono, and the overflows the device reports.
struct DeviceFeed {
    SampleRing ring;
    int channels = 1;
    std::atomic<std::uint64_t> overflows{0};
};

namespace {

// Mixes the frames to mono into the ring; what does not fit is counted and dropped.
int onCapture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
              PaStreamCallbackFlags flags, void* user) {
    DeviceFeed& feed = *static_cast<DeviceFeed*>(user);
    if ((flags & paInputOverflow) != 0) {
        feed.overflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (input == nullptr) {
        return paContinue;
    }
    const auto* in = static_cast<const float*>(input);
    const auto channels = static_cast<std::size_t>(feed.channels);
    if (channels == 1) {
        feed.ring.push(frames, [in](std::size_t i) { return in[i]; });
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        feed.ring.push(frames, [in, channels, scale](std::size_t i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += in[i * channels + c];
            }
            return sum * scale;
        });
    }
    return paContinue;
}

}  // namespace

struct CaptureSource::State {
    CaptureOptions options;
    float gain = 1.0f;
    std::string deviceName;
    int deviceRateHz = 0;
    PaStream* stream = nullptr;
    bool audioUp = false;  // Pa_Initialize has succeeded and is not yet undone
    DeviceFeed feed;
    soxr_t resampler = nullptr;
    std::vector<float> resampled = std::vector<float>(kMaxBlockSamples);

    std::int64_t lastDataNs = 0;  // when data last came out of the ring (or the device opened)
    bool delivering = false;      // data has come since the device was opened
    bool stalled = false;
    std::int64_t stallStartNs = 0;
    std::uint64_t stallSamples = 0;  // silence fed since stallStartNs
    std::uint64_t silenceTotal = 0;
    std::int64_t lastAttemptNs = 0;
    int stallAttempts = 0;  // reopenings tried since the stall began
    std::uint64_t reopenings = 0;
    std::unique_ptr<StderrFilter> stderrFilter;

    ~State() {
        stderrFilter.reset();
        MutedStderr muted;
        closeDevice();
        if (resampler != nullptr) {
            soxr_delete(resampler);
        }
    }

    void closeDevice() {
        if (stream != nullptr) {
            Pa_AbortStream(stream);
            Pa_CloseStream(stream);
            stream = nullptr;
        }
        if (audioUp) {
            Pa_Terminate();
            audioUp = false;
        }
    }

    // Brings up PortAudio and starts the stream on the device the options name. On failure
    // `consoleLine` and `detail` say why, and nothing is left open. Call with stderr muted.
    bool openDevice(std::string& consoleLine, std::string& detail) {
        const std::string wanted = options.device.empty() ? "ingresso predefinito" : options.device;
        const auto fail = [&](std::string line, std::string why) {
            consoleLine = utf8ToCp437(line);
            detail = std::move(why);
            closeDevice();
            return false;
        };
        PaError err = initializeAudio();
        if (err != paNoError) {
            return fail("Scheda audio non trovata: " + wanted, Pa_GetErrorText(err));
        }
        audioUp = true;
        const PaDeviceIndex index = findCaptureDevice(options.device);
        if (index == paNoDevice) {
            return fail("Scheda audio non trovata: " + wanted,
                        options.device.empty()
                            ? "no default audio input device"
                            : "no audio capture device matches '" + options.device + "'");
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        deviceName = info->name;

        // Mono if the device gives it, else all its channels up to two, averaged; the
        // decoder's rate (or the one asked for) if the device takes it, else its own.
        PaStreamParameters in{};
        in.device = index;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info->defaultLowInputLatency;
        const int wantedRate = options.deviceRateHz > 0 ? options.deviceRateHz : options.rateHz;
        const int ownRate = static_cast<int>(std::lround(info->defaultSampleRate));
        bool found = false;
        for (const int rate : {wantedRate, ownRate}) {
            for (const int channels : {1, std::min(2, info->maxInputChannels)}) {
                in.channelCount = channels;
                if (!found && rate > 0 &&
                    Pa_IsFormatSupported(&in, nullptr, rate) == paFormatIsSupported) {
                    deviceRateHz = rate;
                    feed.channels = channels;
                    found = true;
                }
            }
        }
        if (!found) {
            return fail("Impossibile aprire la scheda audio: " + deviceName,
                        "the device takes neither " + std::to_string(wantedRate) + " Hz nor " +
                            std::to_string(ownRate) + " Hz in 32-bit float");
        }
        in.channelCount = feed.channels;

        feed.ring.resize(ringSizeFor(deviceRateHz));
        if (resampler != nullptr) {
            soxr_delete(resampler);
            resampler = nullptr;
        }
        if (deviceRateHz != options.rateHz) {
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t soxrError = nullptr;
            resampler = soxr_create(deviceRateHz, options.rateHz, 1, &soxrError, nullptr, &quality,
                                    nullptr);
            if (resampler == nullptr) {
                return fail("Impossibile aprire la scheda audio: " + deviceName,
                            std::string("resampler: ") + (soxrError ? soxrError : "failed"));
            }
        }

        const auto framesPerBuffer = static_cast<unsigned long>(std::max(64, deviceRateHz / 100));
        LeakCheckPause pause;
        err = Pa_OpenStream(&stream, &in, nullptr, deviceRateHz, framesPerBuffer, paClipOff,
                            onCapture, &feed);
        if (err != paNoError) {
            stream = nullptr;
            return fail("Impossibile aprire la scheda audio: " + deviceName, Pa_GetErrorText(err));
        }
        err = Pa_StartStream(stream);
        if (err != paNoError) {
            return fail("Impossibile aprire la scheda audio: " + deviceName, Pa_GetErrorText(err));
        }
        lastDataNs = monotonicNs();
        delivering = false;
        return true;
    }

    // Moves what the ring holds into `out`, resampled, with gain, as 8-bit samples. Answers
    // the samples written; `consumed` says whether the ring gave anything.
    std::size_t drain(std::span<std::uint8_t> out, bool& consumed) {
        consumed = false;
        SampleRing& ring = feed.ring;
        if (resampler == nullptr) {
            const std::size_t n = ring.pop(out, [this](float x) { return toUnsigned8(x * gain); });
            consumed = n > 0;
            return n;
        }
        std::size_t produced = 0;
        while (produced < out.size()) {
            const std::span<const float> in = ring.readable();
            const std::size_t room = std::min(out.size() - produced, resampled.size());
            std::size_t taken = 0;
            std::size_t made = 0;
            // A null input would mean the end of the signal: an empty one is passed instead.
            soxr_process(resampler, in.data(), in.size(), &taken, resampled.data(), room, &made);
            ring.consume(taken);
            consumed = consumed || taken > 0;
            for (std::size_t i = 0; i < made; ++i) {
                out[produced + i] = toUnsigned8(resampled[i] * gain);
            }
            produced += made;
            if (taken == 0 && made == 0) {
                break;
            }
        }
        return produced;
    }

    void reopen() {
        MutedStderr muted;
        closeDevice();
        std::string line;
        std::string why;
        if (openDevice(line, why)) {
            ++reopenings;
        }
    }
};

CaptureSource::CaptureSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptureSource::~CaptureSource() = default;

std::unique_ptr<CaptureSource> CaptureSource::open(const CaptureOptions& options,
                                                   std::string& consoleLine, std::string& detail) {
    auto state = std::make_unique<State>();
    state->options = options;
    state->gain = static_cast<float>(std::pow(10.0, options.gainDb / 20.0));
    {
        MutedStderr muted;
        if (!state->openDevice(consoleLine, detail)) {
            return nullptr;
        }
    }
    state->stderrFilter = std::make_unique<StderrFilter>();
    return std::unique_ptr<CaptureSource>(new CaptureSource(std::move(state)));
}

std::size_t CaptureSource::readBlock(std::span<std::uint8_t> out) {
    State& s = *state_;
    if (out.empty()) {
        return 0;
    }
    for (;;) {
        if (stopRequested()) {
            return 0;
        }
        bool consumed = false;
        const std::size_t n = s.stream != nullptr ? s.drain(out, consumed) : 0;
        const std::int64_t now = monotonicNs();
        if (consumed) {
            s.lastDataNs = now;
            s.delivering = true;
            s.stalled = false;
        }
        if (n > 0) {
            return n;
        }
        const std::int64_t quietNs = now - s.lastDataNs;
        if (!s.stalled && quietNs >= (s.delivering ? kStallNs : kWarmUpStallNs)) {
            // From the last data on, silence at the decoder's rate fills the gap.
            s.stalled = true;
            s.stallStartNs = s.lastDataNs;
            s.stallSamples = 0;
            s.stallAttempts = 0;
        }
        if (s.stalled) {
            const bool retry =
                s.stallAttempts == 0
                    ? quietNs >= (s.delivering ? kReopenAfterNs : kWarmUpReopenAfterNs)
                    : now - s.lastAttemptNs >= kRetryNs;
            if (retry) {
                s.lastAttemptNs = now;
                ++s.stallAttempts;
                s.reopen();
                continue;
            }
            const auto due = static_cast<std::uint64_t>((now - s.stallStartNs) / 1000 *
                                                        s.options.rateHz / 1'000'000);
            if (due > s.stallSamples) {
                const std::size_t m = static_cast<std::size_t>(
                    std::min<std::uint64_t>(due - s.stallSamples, out.size()));
                std::fill_n(out.begin(), m, std::uint8_t{128});
                s.stallSamples += m;
                s.silenceTotal += m;
                return m;
            }
        }
        sleepUntilNs(now + kEmptyWaitNs);
    }
}

std::uint64_t CaptureSource::overruns() const {
    return state_->feed.ring.dropped() + state_->feed.overflows.load(std::memory_order_relaxed);
}
std::uint64_t CaptureSource::silenceSamples() const { return state_->silenceTotal; }
std::uint64_t CaptureSource::reopenings() const { return state_->reopenings; }
const std::string& CaptureSource::deviceName() const { return state_->deviceName; }
int CaptureSource::deviceRateHz() const { return state_->deviceRateHz; }
int CaptureSource::deviceChannels() const { return state_->feed.channels; }

bool listCaptureDevices(std::string& out, std::string& detail) {
    MutedStderr muted;
    const PaError err = initializeAudio();
    if (err != paNoError) {
        detail = Pa_GetErrorText(err);
        return false;
    }
    out.clear();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr || info->maxInputChannels <= 0) {
            continue;
        }
        char line[64];
        std::snprintf(line, sizeof line, " (%d channels, %.0f Hz)\n", info->maxInputChannels,
                      info->defaultSampleRate);
        out += std::to_string(i) + ": " + info->name + line;
    }
    Pa_Terminate();
    if (out.empty()) {
        detail = count < 0 ? Pa_GetErrorText(count) : "no audio capture device";
        return false;
    }
    return true;
}

}  // namespace keldora
