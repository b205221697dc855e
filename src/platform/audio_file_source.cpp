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

#include "signal/keyed_tone.h"

namespace keldora {

namespace {

// Frames read from the file at once; fewer for files with many channels, so that one chunk of
// interleaved samples stays within kMaxChunkSamples.
constexpr std::size_t kChunkFrames = 4096;
constexpr std::size_t kMaxChunkSamples = 65536;
// Frames of soxr output taken at once.
constexpr std::size_t kResampledFrames = 4096;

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

// Float files may hold values past full scale, infinities or NaN: bound them before rounding.
inline std::uint8_t toByte(float sample) {
    const float bounded = std::isnan(sample) ? 0.0f : std::clamp(sample, -2.0f, 2.0f);
    return toUnsigned8(bounded);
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
    source->interleaved_.resize(source->chunkFrames_ * channels);
    source->mono_.resize(source->chunkFrames_);

    // Unsigned 8-bit mono at the decoder's rate is already what the decoder takes: its bytes
    // are read as they stand, which the conversion would give back unchanged anyway.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    source->rawBytes_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 &&
                        info.channels == 1 && info.samplerate == rateHz &&
                        (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                         major == SF_FORMAT_W64 || major == SF_FORMAT_RF64);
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
    if (rawBytes_) {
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
        const float* from = output_ + outputNext_;
        std::uint8_t* to = out.data() + written;
        for (std::size_t i = 0; i < n; ++i) {
            to[i] = toByte(from[i]);
        }
        outputNext_ += n;
        written += n;
    }
    return written;
}

RawFdSource::Wait RawFdSource::waitForInput(int timeoutMs) {
    pollfd ready{fd_, POLLIN, 0};
    const int n = ::poll(&ready, 1, timeoutMs);
    if (n < 0) {
        return Wait::interrupted;
    }
    return n == 0 ? Wait::quiet : Wait::ready;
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
            ended_ = true;  // a signal: as an interrupted read, the input ends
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
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait for data like a blocking one would.
            if (waitForInput(-1) == Wait::ready) {
                continue;
            }
        }
        // End of input, a read error, or a signal (EINTR): the input ends.
        ended_ = true;
        return 0;
    }
}

}  // namespace keldora
