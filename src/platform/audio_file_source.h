// Sample sources for recorded input: any audio file libsndfile reads, resampled to the decoder's
// rate, and raw unsigned 8-bit samples from a file descriptor (standard input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/sampler.h"

struct sf_private_tag;
struct soxr;

namespace keldora {

// Channels averaged to mono, resampled with soxr's high-quality recipe when the file's rate is
// not `rateHz`, each sample x in [-1, 1] handed out as clamp(lround(x * 128) + 128, 0, 255).
// An unsigned 8-bit mono file at `rateHz` gives its own bytes; other integer PCM mono at `rateHz`
// is read as integers and converted in integer arithmetic to the same bytes.
class AudioFileSource final : public SampleSource {
public:
    // Opens any file libsndfile reads, for decoding at `rateHz`. On failure: nullptr, and
    // `error` holds one clear English line naming the file and what is wrong.
    static std::unique_ptr<AudioFileSource> open(const std::string& path, int rateHz,
                                                 std::string& error);
    ~AudioFileSource() override;
    AudioFileSource(const AudioFileSource&) = delete;
    AudioFileSource& operator=(const AudioFileSource&) = delete;

    // Fills as much of `out` as the file has left; 0 at the end of the file, or after a read
    // error (a truncated file ends where its data ends).
    std::size_t readBlock(std::span<std::uint8_t> out) override;

    // What the file holds, as opened.
    int fileRateHz() const { return fileRateHz_; }
    int channels() const { return channels_; }

private:
    AudioFileSource() = default;

    // Reads the next chunk of frames into mono_; false at the end of the file.
    bool readChunk();
    // Makes more samples ready in output_ (from mono_ directly, or through soxr); false once
    // nothing is left.
    bool produce();

    sf_private_tag* file_ = nullptr;
    soxr* resampler_ = nullptr;  // null when the file is at the decoder's rate
    int fileRateHz_ = 0;
    int channels_ = 0;
    std::size_t chunkFrames_ = 0;

    std::vector<float> interleaved_;  // one chunk as read, chunkFrames_ * channels_
    std::vector<float> mono_;         // the same chunk averaged
    std::size_t monoNext_ = 0;
    std::size_t monoEnd_ = 0;
    std::vector<float> resampled_;   // soxr's output
    const float* output_ = nullptr;  // samples ready to hand out: in mono_ or resampled_
    std::size_t outputNext_ = 0;
    std::size_t outputEnd_ = 0;

    // How the samples become bytes: the file's bytes as they stand, 16- or 32-bit integers
    // converted directly, or floats (averaged, resampled, bounded).
    enum class Path { rawBytes, pcm16, pcm32, floats };
    Path path_ = Path::floats;
    std::vector<std::int16_t> pcm16_;  // one chunk of a 16-bit path
    std::vector<std::int32_t> pcm32_;  // one chunk of a 32-bit path
    bool fileEnded_ = false;
    bool flushed_ = false;  // soxr's tail has been drained
};

// Raw unsigned 8-bit samples at the decoder's rate from a file descriptor (standard input for
// "--input -"). The descriptor is not closed.
class RawFdSource final : public SampleSource {
public:
    // With `stallRateHz` set, an input that stays quiet for half a second is bridged with
    // silence at that rate, 10 ms at a time, until data comes again: the operator's screen and
    // keys keep working while a pipe stalls. No byte of the input is dropped or reordered.
    explicit RawFdSource(int fd, int stallRateHz = 0) : fd_(fd), stallRateHz_(stallRateHz) {}

    // Reads what is available, waiting for at least one byte. 0 at the end of the input, on a
    // read error, and on a stop signal (stopRequested) that interrupts the wait; a wait or read
    // interrupted by any other signal (a resize, a resume after Ctrl-Z) goes on.
    std::size_t readBlock(std::span<std::uint8_t> out) override;

private:
    enum class Wait { ready, quiet, interrupted };
    // Waits for input up to timeoutMs (-1: for ever); interrupted only by a stop.
    Wait waitForInput(int timeoutMs);

    int fd_;
    int stallRateHz_;
    bool stalled_ = false;
    bool ended_ = false;
};

}  // namespace keldora
