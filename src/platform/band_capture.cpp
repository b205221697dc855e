/*
 * Streams live samples from a PortAudio input to a reader on another thread. open picks a device
 * and channel count, fills in Feed and only then starts the stream, since onBandCapture runs on
 * PortAudio's side and reads Feed from its first buffer on. The callback pushes floats into the
 * ring without waiting; both read overloads go through waitForData, which polls the ring and
 * decides when a stop or a silent device ends the input. Feed's destructor undoes as much as open
 * had done, so a failed open cleans up by just returning.
 */
#include "platform/band_capture.h"

#include <algorithm>
#include <atomic>

#include <portaudio.h>

#include "platform/capture_devices.h"
#include "platform/process.h"
#include "platform/quiet_audio_libraries.h"
#include "platform/sample_ring.h"

namespace keldora {

namespace {

constexpr double kRingSeconds = 4.0;
// A device that delivers nothing this long has gone; through PulseAudio's ALSA plugin the
// first samples of a fresh stream take about 0.5 s to come.
constexpr std::int64_t kSilentNs = 3'000'000'000;
constexpr std::int64_t kFirstDataNs = 5'000'000'000;
constexpr std::int64_t kEmptyWaitNs = 5'000'000;

// Rounds up to a power of two, which also keeps the size even for I/Q pairs. At 48000 Hz with two
// channels, 384000 floats are wanted and 524288 are given, about 5.5 s.
std::size_t ringSizeFor(int rateHz, int channels) {
    const auto wanted = static_cast<std::size_t>(kRingSeconds * rateHz * channels);
    std::size_t size = 1024;
    while (size < wanted) {
        size *= 2;
    }
    return size;
}

}  // namespace

// What the device's callback reaches. The ring holds interleaved samples, whole frames only:
// its size and every push and pop are multiples of the channels.
struct BandCaptureSource::Feed {
    SampleRing ring;
    int deviceChannels = 1;  // what the stream delivers
    bool iq = false;
    bool swapIq = false;
    std::atomic<std::uint64_t> overruns{0};
    PaStream* stream = nullptr;
    bool audioUp = false;
    std::unique_ptr<StderrFilter> stderrFilter;

    // The stream is closed before the members go, because the callback uses the ring until then,
    // and before Pa_Terminate. stream and audioUp tell how far open came, so this also serves a
    // half-opened Feed.
    ~Feed() {
        stderrFilter.reset();
        MutedStderr muted;
        if (stream != nullptr) {
            Pa_AbortStream(stream);
            Pa_CloseStream(stream);
        }
        if (audioUp) {
            Pa_Terminate();
        }
    }
};

namespace {

// I/Q frames go in as they come (I and Q exchanged with swapIq); audio frames are averaged to
// mono. What does not fit is dropped and counted.
int onBandCapture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags flags, void* user) {
    auto& feed = *static_cast<BandCaptureSource::Feed*>(user);
    if ((flags & paInputOverflow) != 0) {
        feed.overruns.fetch_add(1, std::memory_order_relaxed);
    }
    if (input == nullptr) {
        return paContinue;
    }
    const auto* in = static_cast<const float*>(input);
    std::size_t wanted = frames;
    std::size_t stored = 0;
    if (feed.iq) {
        wanted = 2 * frames;
        // Index i ^ 1 exchanges the two floats of each pair: 0 takes 1, 1 takes 0, 2 takes 3. With
        // flip 0 the index is unchanged.
        const std::size_t flip = feed.swapIq ? 1 : 0;
        stored = feed.ring.push(wanted, [in, flip](std::size_t i) { return in[i ^ flip]; });
    } else if (feed.deviceChannels == 1) {
        stored = feed.ring.push(wanted, [in](std::size_t i) { return in[i]; });
    } else {
        stored = feed.ring.push(wanted,
                                [in](std::size_t i) { return 0.5f * (in[2 * i] + in[2 * i + 1]); });
    }
    if (stored < wanted) {
        feed.overruns.fetch_add(1, std::memory_order_relaxed);
    }
    return paContinue;
}

}  // namespace

BandCaptureSource::BandCaptureSource() : feed_(std::make_unique<Feed>()) {}
// Defined here, where Feed is complete, since the unique_ptr must be able to delete it.
BandCaptureSource::~BandCaptureSource() = default;

std::unique_ptr<BandCaptureSource> BandCaptureSource::open(const BandCaptureOptions& options,
                                                           std::string& error) {
    std::unique_ptr<BandCaptureSource> source(new BandCaptureSource());
    Feed& feed = *source->feed_;
    const std::string named = options.device.empty() ? "the default input" : options.device;
    {
        MutedStderr muted;
        const PaError up = initializeAudio();
        if (up != paNoError) {
            error = std::string("cannot open the audio system: ") + Pa_GetErrorText(up);
            return nullptr;
        }
        feed.audioUp = true;
        const PaDeviceIndex index = findCaptureDevice(options.device);
        if (index == paNoDevice) {
            error = options.device.empty()
                        ? "there is no default audio input (keldora --list-devices names them)"
                        : "no audio capture device matches '" + options.device +
                              "' (keldora --list-devices names them)";
            return nullptr;
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        source->deviceName_ = info->name;
        PaStreamParameters in{};
        in.device = index;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info->defaultHighInputLatency;
        // I/Q takes two channels; audio takes one, or two averaged where the device has no mono.
        bool found = false;
        // One channel is tried first and the first fit is kept. I/Q skips it, so a device with a
        // single input channel is refused for I/Q.
        for (const int channels : {1, 2}) {
            in.channelCount = channels;
            if (!found && (channels == 2 || !options.iq) && channels <= info->maxInputChannels &&
                Pa_IsFormatSupported(&in, nullptr, options.rateHz) == paFormatIsSupported) {
                feed.deviceChannels = channels;
                found = true;
            }
        }
        if (!found) {
            error = "the audio device '" + source->deviceName_ + "' does not capture " +
                    (options.iq ? "two channels (I/Q)" : "audio") + " at " +
                    std::to_string(options.rateHz) + " Hz";
            return nullptr;
        }
        // The loop leaves channelCount at 2 whatever it found.
        in.channelCount = feed.deviceChannels;
        feed.iq = options.iq;
        feed.swapIq = options.swapIq;
        // One channel for audio even from a two-channel device, as the callback averages before it
        // pushes.
        feed.ring.resize(ringSizeFor(options.rateHz, options.iq ? 2 : 1));
        source->rateHz_ = options.rateHz;
        // About 20 ms a buffer, 960 frames at 48000 Hz, and never under 64.
        const auto framesPerBuffer = static_cast<unsigned long>(std::max(64, options.rateHz / 50));
        LeakCheckPause pause;
        PaError err = Pa_OpenStream(&feed.stream, &in, nullptr, options.rateHz, framesPerBuffer,
                                    paClipOff, onBandCapture, &feed);
        if (err == paNoError) {
            err = Pa_StartStream(feed.stream);
        } else {
            // Kept null so that ~Feed does not close a stream that never opened; one that opened
            // but did not start stays set and is closed there.
            feed.stream = nullptr;
        }
        if (err != paNoError) {
            error = "cannot open the audio device '" + source->deviceName_ +
                    "': " + Pa_GetErrorText(err);
            return nullptr;
        }
    }
    feed.stderrFilter = std::make_unique<StderrFilter>();
    // The wait for the first samples is timed from here.
    source->lastDataNs_ = monotonicNs();
    return source;
}

bool BandCaptureSource::waitForData() {
    for (;;) {
        if (stopRequested()) {
            return false;
        }
        const std::int64_t now = monotonicNs();
        // The ring is looked at before the deadline, so a reader that was itself away for longer
        // than the limit still gets what is waiting.
        if (!feed_->ring.readable().empty()) {
            lastDataNs_ = now;
            delivered_ = true;
            return true;
        }
        if (now - lastDataNs_ >= (delivered_ ? kSilentNs : kFirstDataNs)) {
            silent_ = true;
            return false;
        }
        sleepUntilNs(now + kEmptyWaitNs);
    }
}

std::size_t BandCaptureSource::read(std::span<float> out) {
    if (out.empty() || !waitForData()) {
        return 0;
    }
    return feed_->ring.pop(out, [](float x) { return x; });
}

std::size_t BandCaptureSource::read(std::span<std::complex<float>> out) {
    if (out.empty() || !waitForData()) {
        return 0;
    }
    std::size_t done = 0;
    // The ring's contents lie in at most two pieces, each of whole pairs.
    for (int piece = 0; piece < 2 && done < out.size(); ++piece) {
        // With 6 floats before the ring's end, 4 after its start and room for 8 pairs, the first
        // pass copies 3 pairs and the second 2.
        const std::span<const float> in = feed_->ring.readable();
        const std::size_t n = std::min(in.size() / 2, out.size() - done);
        for (std::size_t i = 0; i < n; ++i) {
            out[done + i] = {in[2 * i], in[2 * i + 1]};
        }
        // Only after the copy, since it gives up the floats just read; the next readable then
        // starts behind them.
        feed_->ring.consume(2 * n);
        done += n;
    }
    return done;
}

std::uint64_t BandCaptureSource::overruns() const {
    return feed_->overruns.load(std::memory_order_relaxed);
}

std::uint64_t BandCaptureSource::lostFrames() const {
    // The ring counts floats, so 960 dropped in I/Q are 480 frames.
    return feed_->ring.dropped() / (feed_->iq ? 2u : 1u);
}

int BandCaptureSource::channels() const { return feed_->iq ? 2 : 1; }

}  // namespace keldora
