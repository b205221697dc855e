#include "platform/audio_file_source.h"

#include <poll.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/process.h"
#include "signal/sample_bytes.h"

namespace keldora {

namespace {

// Frames read from the file at once; fewer for files with many channels, so that one chunk of
// interleaved samples stays within kMaxChunkSamples.
constexpr std::size_t kChunkFrames = 16384;
constexpr std::size_t kMaxChunkSamples = 65536;
// Frames of soxr output taken at once.
constexpr std::size_t kResampledFrames = 16384;
// Frames read at once on the integer paths: one block of the loop in one read.
constexpr std::size_t kDirectFrames = kMaxBlockSamples;

std::string describe(const std::string& path, const std::string& problem) {
    return "cannot read audio file '" + path + "': " + problem;
}

// libsndfile's messages end in a full stop; the line they go into has its own end.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

// Containers whose integer PCM libsndfile reads with its plain PCM code, where a float is the
// integer over 2^(bits-1): the integer paths give exactly the bytes of the float path there.
bool plainPcmContainer(int major) {
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_W64:
        case SF_FORMAT_RF64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_CAF: return true;
        default: return false;
    }
}

}  // namespace

std::unique_ptr<AudioFileSource> AudioFileSource::open(const std::string& path, int rateHz,
                                                       std::string& error) {
    if (rateHz <= 0) {
        error =
            describe(path, "the decoding rate " + std::to_string(rateHz) + " Hz is not positive");
        return nullptr;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = describe(path, std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = describe(path, "it is a folder, not an audio file");
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        error = describe(path, "the file is empty");
        return nullptr;
    }

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = describe(path, sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT
                                   ? "not a sound file in a format libsndfile reads"
                                   : trimmed(sf_strerror(nullptr)));
        return nullptr;
    }
    std::unique_ptr<AudioFileSource> source(new AudioFileSource());
    source->file_ = file;
    if (info.channels <= 0 || info.samplerate <= 0) {
        error = describe(path, "the file gives no channels or no sample rate");
        return nullptr;
    }
    source->fileRateHz_ = info.samplerate;
    source->channels_ = info.channels;
    const auto channels = static_cast<std::size_t>(info.channels);
    source->chunkFrames_ = std::clamp<std::size_t>(kMaxChunkSamples / channels, 1, kChunkFrames);

    // Unsigned 8-bit mono at the decoder's rate is already what the decoder takes: its bytes
    // are read as they stand, which the conversion would give back unchanged anyway. Other
    // integer PCM mono at that rate is read as integers; everything else as floats.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool direct = info.channels == 1 && info.samplerate == rateHz;
    if (direct && subtype == SF_FORMAT_PCM_U8 &&
        (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 ||
         major == SF_FORMAT_RF64)) {
        source->path_ = Path::rawBytes;
    } else if (direct && plainPcmContainer(major) &&
               (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ||
                subtype == SF_FORMAT_PCM_16)) {
        source->path_ = Path::pcm16;
        source->pcm16_.resize(kDirectFrames);
    } else if (direct && plainPcmContainer(major) &&
               (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32)) {
        source->path_ = Path::pcm32;
        source->pcm32_.resize(kDirectFrames);
    } else {
        source->interleaved_.resize(source->chunkFrames_ * channels);
        source->mono_.resize(source->chunkFrames_);
    }
    if (info.samplerate != rateHz) {
        soxr_error_t soxrError = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        source->resampler_ =
            soxr_create(info.samplerate, rateHz, 1, &soxrError, &io, &quality, &runtime);
        if (source->resampler_ == nullptr || soxrError != nullptr) {
            error = describe(path, "cannot resample from " + std::to_string(info.samplerate) +
                                       " Hz to " + std::to_string(rateHz) + " Hz (" +
                                       (soxrError != nullptr ? soxrError : "unknown error") + ")");
            return nullptr;
        }
        source->resampled_.resize(kResampledFrames);
    }
    return source;
}

AudioFileSource::~AudioFileSource() {
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
    }
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

bool AudioFileSource::readChunk() {
    if (fileEnded_) {
        return false;
    }
    const sf_count_t got =
        sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(chunkFrames_));
    if (got <= 0) {
        // The end of the data, or a read error: either way the input ends here.
        fileEnded_ = true;
        return false;
    }
    const auto frames = static_cast<std::size_t>(got);
    const auto channels = static_cast<std::size_t>(channels_);
    if (channels == 1) {
        std::copy_n(interleaved_.begin(), frames, mono_.begin());
    } else {
        const auto divisor = static_cast<float>(channels_);
        const float* frame = interleaved_.data();
        for (std::size_t i = 0; i < frames; ++i, frame += channels) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += frame[c];
            }
            mono_[i] = sum / divisor;
        }
    }
    monoNext_ = 0;
    monoEnd_ = frames;
    return true;
}

bool AudioFileSource::produce() {
    if (resampler_ == nullptr) {
        if (!readChunk()) {
            return false;
        }
        output_ = mono_.data();
        outputNext_ = 0;
        outputEnd_ = monoEnd_;
        monoNext_ = monoEnd_;
        return true;
    }
    for (;;) {
        std::size_t produced = 0;
        if (monoNext_ < monoEnd_) {
            std::size_t consumed = 0;
            const soxr_error_t soxrError =
                soxr_process(resampler_, mono_.data() + monoNext_, monoEnd_ - monoNext_, &consumed,
                             resampled_.data(), resampled_.size(), &produced);
            if (soxrError != nullptr) {
                fileEnded_ = true;
                flushed_ = true;
                return false;
            }
            monoNext_ += consumed;
        } else if (!fileEnded_) {
            readChunk();
            continue;
        } else if (!flushed_) {
            // No more input: soxr hands out the samples still inside its filter.
            const soxr_error_t soxrError = soxr_process(
                resampler_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &produced);
            flushed_ = soxrError != nullptr || produced == 0;
        } else {
            return false;
        }
        if (produced > 0) {
            output_ = resampled_.data();
            outputNext_ = 0;
            outputEnd_ = produced;
            return true;
        }
    }
}

std::size_t AudioFileSource::readBlock(std::span<std::uint8_t> out) {
    std::size_t written = 0;
    if (path_ == Path::pcm16 || path_ == Path::pcm32) {
        while (written < out.size() && !fileEnded_) {
            const std::size_t want = std::min(out.size() - written, kDirectFrames);
            const sf_count_t n =
                path_ == Path::pcm16
                    ? sf_readf_short(file_, pcm16_.data(), static_cast<sf_count_t>(want))
                    : sf_readf_int(file_, pcm32_.data(), static_cast<sf_count_t>(want));
            if (n <= 0) {
                fileEnded_ = true;
                break;
            }
            const auto got = static_cast<std::size_t>(n);
            if (path_ == Path::pcm16) {
                pcm16ToBytes(std::span(pcm16_.data(), got), out.data() + written);
            } else {
                pcm32ToBytes(std::span(pcm32_.data(), got), out.data() + written);
            }
            written += got;
        }
        return written;
    }
    if (path_ == Path::rawBytes) {
        while (written < out.size() && !fileEnded_) {
            const sf_count_t n = sf_read_raw(file_, out.data() + written,
                                             static_cast<sf_count_t>(out.size() - written));
            if (n <= 0) {
                fileEnded_ = true;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        return written;
    }
    while (written < out.size()) {
        if (outputNext_ == outputEnd_ && !produce()) {
            break;
        }
        const std::size_t n = std::min(out.size() - written, outputEnd_ - outputNext_);
        floatsToBytes(std::span(output_ + outputNext_, n), out.data() + written);
        outputNext_ += n;
        written += n;
    }
    return written;
}

RawFdSource::Wait RawFdSource::waitForInput(int timeoutMs) {
    // A signal that is not a stop (a resize, a resume after Ctrl-Z) only interrupts the wait:
    // it goes on for the time that is left.
    const std::int64_t deadlineNs = monotonicNs() + std::int64_t{timeoutMs} * 1'000'000;
    for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, timeoutMs);
        if (n > 0) {
            return Wait::ready;
        }
        if (n == 0) {
            return Wait::quiet;
        }
        if (errno != EINTR || stopRequested()) {
            return Wait::interrupted;
        }
        if (timeoutMs > 0) {
            const std::int64_t leftNs = deadlineNs - monotonicNs();
            if (leftNs <= 0) {
                return Wait::quiet;
            }
            timeoutMs = static_cast<int>((leftNs + 999'999) / 1'000'000);
        }
    }
}

std::size_t RawFdSource::readBlock(std::span<std::uint8_t> out) {
    if (ended_ || out.empty()) {
        return 0;
    }
    if (stallRateHz_ > 0) {
        constexpr int kStallMs = 500;
        constexpr int kBridgeMs = 10;
        const Wait wait = waitForInput(stalled_ ? kBridgeMs : kStallMs);
        if (wait == Wait::interrupted) {
            ended_ = true;  // a stop, or a descriptor poll cannot wait on
            return 0;
        }
        if (wait == Wait::quiet) {
            // Quiet: 10 ms of silence, after which the input is looked at again.
            stalled_ = true;
            const auto n = std::min(out.size(), static_cast<std::size_t>(stallRateHz_ / 100 + 1));
            std::fill_n(out.data(), n, std::uint8_t{128});
            return n;
        }
        stalled_ = false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, out.data(), out.size());
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got < 0 && errno == EINTR && !stopRequested()) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for data like a blocking one would.
            if (waitForInput(-1) == Wait::ready) {
                continue;
            }
        }
        // End of input, a read error, or a stop: the input ends.
        ended_ = true;
        return 0;
    }
}

}  // namespace keldora
