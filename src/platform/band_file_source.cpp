/*
 * Opens a recording with libsndfile and reads it forward in bounded chunks, without loading it
 * whole. open checks the file and passes the handle to the source; after that each read fills
 * interleaved_ with whole frames and turns them into I/Q pairs or averaged mono. Both overloads
 * move the same file position, and one call may return fewer samples than out holds, so callers
 * read until 0.
 */
#include "platform/band_file_source.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace keldora {

namespace {

// Floats, not frames: a two-channel file gives at most 32768 frames a read.
constexpr std::size_t kMaxChunkSamples = 65536;

std::string describe(const std::string& path, const std::string& problem) {
    return "cannot read audio file '" + path + "': " + problem;
}

}  // namespace

std::unique_ptr<BandFileSource> BandFileSource::open(const std::string& path, std::string& error,
                                                     bool iq, bool swapIq) {
    // Looked at before sf_open so that a missing file or a folder gets its own message.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = describe(path, std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        error = describe(path, "it is a folder, not an audio file");
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = describe(path, "not a sound file in a format libsndfile reads");
        return nullptr;
    }
    std::unique_ptr<BandFileSource> source(new BandFileSource());
    // Handed over before the checks below, so that their early returns close the file through the
    // destructor.
    source->file_ = file;
    if (info.channels <= 0 || info.samplerate < 4000) {
        error = describe(path, "the skimmer needs a sample rate of 4000 Hz or more");
        return nullptr;
    }
    if (iq && info.channels != 2) {
        error = describe(path, "--iq needs two channels (I left, Q right), and it has " +
                                   std::to_string(info.channels));
        return nullptr;
    }
    source->rateHz_ = info.samplerate;
    source->frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    source->swapIq_ = swapIq;
    source->channels_ = info.channels;
    source->interleaved_.resize(kMaxChunkSamples);
    return source;
}

BandFileSource::~BandFileSource() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

std::size_t BandFileSource::read(std::span<std::complex<float>> out) {
    // Two floats a frame hold for a source opened with iq, where open takes only two-channel
    // files.
    const std::size_t frames = std::min(out.size(), interleaved_.size() / 2);
    const sf_count_t got =
        sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) {
        return 0;
    }
    const auto n = static_cast<std::size_t>(got);
    // The finite test comes first because clamp lets NaN through. NaN and infinities give 0, and
    // 3.5 gives 2.
    auto finite = [](float x) { return std::isfinite(x) ? std::clamp(x, -2.0f, 2.0f) : 0.0f; };
    for (std::size_t k = 0; k < n; ++k) {
        const float i = finite(interleaved_[2 * k]);
        const float q = finite(interleaved_[2 * k + 1]);
        out[k] = swapIq_ ? std::complex<float>(q, i) : std::complex<float>(i, q);
    }
    return n;
}

std::size_t BandFileSource::read(std::span<float> out) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t frames = std::min(out.size(), interleaved_.size() / channels);
    const sf_count_t got =
        sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) {
        return 0;
    }
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < n; ++i) {
        // A NaN or infinity in one channel carries into the sum and makes the whole frame 0; 0.5,
        // -0.1 and 0.2 give 0.2.
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved_[i * channels + c];
        }
        const float x = sum / static_cast<float>(channels);
        out[i] = std::isfinite(x) ? std::clamp(x, -2.0f, 2.0f) : 0.0f;
    }
    return n;
}

}  // namespace keldora
