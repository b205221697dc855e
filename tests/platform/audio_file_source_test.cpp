/*
 * Drives the two sources of unsigned 8-bit mono samples, one over sound files and one over a raw
 * descriptor, through the block-reading call they share. File tests write a sound into a temporary
 * folder, open it with a decoding rate, drain it and compare the bytes with values worked out
 * beforehand or by a second route. Where the rates differ, samples cannot match one for one, so
 * length, cycle count, loud span and decoded text stand in for equality. Pipe tests control when
 * bytes, silence or the end arrive, using a second thread where the reader has to wait.
 */
#include "platform/audio_file_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "signal/keyed_tone.h"
#include "support/allocation_counter.h"
#include "support/envelope_decoder.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The decoding rate asked for throughout, apart from the one case that asks for 0. Files written
// at this same rate keep one output sample per frame, which lets tests compare sizes and bytes
// directly.
constexpr int kRateHz = 22050;

// Writes interleaved frames through libsndfile in the given format.
void writeSound(const fs::path& path, int format, int rateHz, int channels,
                const std::vector<float>& interleaved) {
    // Zeroed first because libsndfile reads this struct as input, and only three of its fields are
    // set here.
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test runs on and meets the failure again when it opens the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // libsndfile counts frames, one sample for each channel: 10000 floats in 2 channels are 5000
    // frames. The division drops an incomplete last frame.
    const auto frames =
        static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), frames), frames);
    // Closing completes the header with the final length, so it has to happen before the file is
    // opened for reading.
    sf_close(file);
}

// An unsigned 8-bit mono WAV whose data chunk holds exactly `bytes`.
void writeU8Wav(const fs::path& path, int rateHz, const std::vector<std::uint8_t>& bytes) {
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(bytes.size());
    // The raw write skips libsndfile's sample conversion, so the bytes land unchanged. Its count
    // is in bytes, which equals samples here because a mono 8-bit frame is one byte.
    EXPECT_EQ(sf_write_raw(file, bytes.data(), count), count);
    sf_close(file);
}

// Returns null after recording the failure, since a function with a result cannot use a fatal
// assertion. Callers therefore check the pointer themselves before using it.
std::unique_ptr<AudioFileSource> openOrFail(const fs::path& path, int rateHz = kRateHz) {
    std::string error;
    auto source = AudioFileSource::open(path.string(), rateHz, error);
    EXPECT_NE(source, nullptr) << error;
    return source;
}

// Everything a source hands out, in blocks of `block`, and a check that the end stays the end.
std::vector<std::uint8_t> readAll(SampleSource& source, std::size_t block = 4096) {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(block);
    // A count of 0 is the only thing that ends the loop. A block shorter than the buffer is an
    // ordinary result, and only its first n bytes are kept, as the rest may be left over from an
    // earlier read.
    while (const std::size_t n = source.readBlock(buffer)) {
        EXPECT_LE(n, block);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(source.readBlock(buffer), 0u) << "the end of input is final";
    return all;
}

// Only the rate varies between calls, so the same text synthesized at two rates has the same
// timing in seconds. The lowest file rate used is 1000 Hz, whose limit of 500 Hz leaves room for
// the 300 Hz pitch.
KeyedToneSettings toneAt(int rateHz) {
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.wpm = 25.0;
    s.pitchHz = 300.0;  // below the Nyquist limit of every rate used here
    s.amplitude = 0.7;
    s.leadingSilenceS = 0.1;
    s.trailingSilenceS = 0.1;
    return s;
}

// Rising crossings of a Schmitt trigger at +-10% of full scale: the tone's cycles.
std::size_t countCycles(const std::vector<std::uint8_t>& samples) {
    // The trigger goes high at 141 and low again at 115. Between the two it keeps its state, so
    // small wiggles around the midpoint 128 add no cycles, while a tone of amplitude 0.7 swings
    // about 90 steps each way and crosses both.
    std::size_t cycles = 0;
    bool high = false;
    for (const std::uint8_t s : samples) {
        if (!high && s >= 128 + 13) {
            high = true;
            ++cycles;
        } else if (high && s <= 128 - 13) {
            high = false;
        }
    }
    return cycles;
}

// Index of the first and one past the last sample beyond +-10% of full scale.
std::pair<std::size_t, std::size_t> loudSpan(const std::vector<std::uint8_t>& samples) {
    // These starting values make the minimum work and also mark the case without a loud sample:
    // the result is then {size, 0}, with first not below last.
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i] - 128) >= 13) {
            first = std::min(first, i);
            last = i + 1;
        }
    }
    return {first, last};
}

// Uses the converter under test for single samples, so a tone synthesized at the decoding rate can
// serve as reference bytes. The converter's own values are pinned separately by the rounding and
// clamping test.
std::vector<std::uint8_t> asBytes(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes[i] = toUnsigned8(samples[i]);
    }
    return bytes;
}

// Every byte value, then a keyed tone with noise: several chunks of the reader.
std::vector<std::uint8_t> exactFixture() {
    std::vector<std::uint8_t> bytes;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    // Sample i of the fixture is simply i for the first 256, which covers both extremes.
    for (int v = 0; v < 256; ++v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    KeyedToneSettings s = toneAt(kRateHz);
    s.noiseRms = 0.05;
    const std::vector<std::uint8_t> tone = asBytes(synthesizeKeyedTone(s, "CQ DE IK2XYZ"));
    bytes.insert(bytes.end(), tone.begin(), tone.end());
    return bytes;
}

TEST(AudioFileSource, Unsigned8BitMonoAtTheDecodingRateGivesItsOwnBytes) {
    TempFolder folder;
    const std::vector<std::uint8_t> bytes = exactFixture();
    // Guards the fixture itself: at 12288 bytes or fewer, the larger block sizes below would cross
    // too few block boundaries to prove much.
    ASSERT_GT(bytes.size(), 3 * 4096u);
    writeU8Wav(folder / "u8.wav", kRateHz, bytes);

    // One sample at a time, an odd size that does not divide 4096, a middling size and the largest
    // block. The bytes must not depend on how the reads are cut.
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, kMaxBlockSamples}) {
        SCOPED_TRACE("block of " + std::to_string(block));
        // Opened afresh for each size, because a source runs forward once and its end is final.
        const auto source = openOrFail(folder / "u8.wav");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->fileRateHz(), kRateHz);
        EXPECT_EQ(source->channels(), 1);
        EXPECT_EQ(readAll(*source, block), bytes);
    }
}

// The sampler's own reader over the file gives the same samples, byte - 128.
TEST(AudioFileSource, FeedsTheSamplerByteForByte) {
    TempFolder folder;
    const std::vector<std::uint8_t> bytes = exactFixture();
    writeU8Wav(folder / "u8.wav", kRateHz, bytes);
    const auto source = openOrFail(folder / "u8.wav");
    ASSERT_NE(source, nullptr);
    Sampler sampler;
    // The sampler is handed a plain pointer, so the source has to stay alive while samples are
    // read; the owning pointer is declared first and is destroyed last.
    sampler.source = source.get();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The fixture's opening bytes span the whole signed range: byte 0 must come out as -128,
        // byte 128 as 0 and byte 255 as 127.
        ASSERT_EQ(readSample(sampler, 0), bytes[i] - 128) << "sample " << i;
    }
    EXPECT_FALSE(refillSamples(sampler));
}

TEST(AudioFileSource, AveragesChannelsToMono) {
    struct Case {
        const char* name;
        std::vector<float> frame;  // one frame, repeated
        std::uint8_t expected;
    };
    // Each expected byte is 128 plus 128 times the mean of the frame. For {0.5, 0} the mean is
    // 0.25, giving 128 + 32 = 160; for 0.8 in one of eight channels it is 0.1, and 12.8 rounds to
    // 13.
    const std::vector<Case> cases = {
        {"opposite stereo cancels", {0.5f, -0.5f}, 128},
        {"one channel of two", {0.5f, 0.0f}, 160},
        {"three channels", {0.75f, 0.25f, -0.25f}, 128 + 32},
        {"eight channels, one loud", {0.8f, 0, 0, 0, 0, 0, 0, 0}, 128 + 13},
        {"full scale in all of six", {-1, -1, -1, -1, -1, -1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const int channels = static_cast<int>(c.frame.size());
        std::vector<float> frames;
        // 5000 frames are more than the 4096 samples of one default block, so the averaging also
        // has to hold across a block boundary.
        for (int i = 0; i < 5000; ++i) {
            frames.insert(frames.end(), c.frame.begin(), c.frame.end());
        }
        // A float file holds the values as given, so no quantization by the file format can shift
        // the expected byte.
        writeSound(folder / "multi.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRateHz, channels,
                   frames);
        const auto source = openOrFail(folder / "multi.wav");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->channels(), channels);
        EXPECT_EQ(readAll(*source), std::vector<std::uint8_t>(5000, c.expected));
    }
}

// A keyed tone in one channel and silence in the other decodes as the same text at half level.
TEST(AudioFileSource, KeyingSurvivesStereoAveraging) {
    TempFolder folder;
    const std::vector<float> tone = synthesizeKeyedTone(toneAt(kRateHz), "TEST DE F5ABC");
    std::vector<float> stereo;
    for (const float x : tone) {
        stereo.push_back(0.0f);
        stereo.push_back(x);
    }
    writeSound(folder / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRateHz, 2, stereo);
    const auto source = openOrFail(folder / "stereo.wav");
    ASSERT_NE(source, nullptr);
    const std::vector<std::uint8_t> got = readAll(*source);
    // Equal rates mean one output sample per stereo frame, so the size must match exactly.
    ASSERT_EQ(got.size(), tone.size());
    EXPECT_EQ(test::decodeEnvelope(got, kRateHz), "TEST DE F5ABC");
    const auto [lowest, highest] = std::minmax_element(got.begin(), got.end());
    // Averaging 0.7 with silence leaves 0.35, a swing of 44.8 steps: peaks near 172.8 and 83.2.
    // The margin of 2 covers rounding and peaks that fall between samples.
    EXPECT_NEAR(*highest, 128 + 0.35 * 128, 2.0);
    EXPECT_NEAR(*lowest, 128 - 0.35 * 128, 2.0);
}

// Files in many formats and at rates far from the decoder's: the tone keeps its cycles, its
// keying and its place in time, and no sample of soxr's tail is lost.
TEST(AudioFileSource, ResamplesAnyFormatToTheDecodingRate) {
    struct Case {
        const char* name;
        int format;
        int fileRateHz;
        int channels;
    };
    const std::vector<Case> cases = {
        {"float, 48 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1},
        {"24-bit stereo, 44.1 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
        {"16-bit, 384 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 384000, 1},
        {"16-bit, 1000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 1},
        {"unsigned 8-bit, 8 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1},
        {"FLAC, 16 kHz", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1},
        {"24-bit, 16 channels, 32 kHz", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 32000, 16},
        {"double, 96 kHz, in AIFF", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 96000, 1},
    };
    constexpr const char* kText = "CQ 599";
    // The yardstick is the same text synthesized directly at the decoding rate, so it has never
    // been through a file or a resampler.
    const std::vector<std::uint8_t> reference =
        asBytes(synthesizeKeyedTone(toneAt(kRateHz), kText));
    const std::size_t referenceCycles = countCycles(reference);
    const auto [referenceFirst, referenceLast] = loudSpan(reference);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::vector<float> tone = synthesizeKeyedTone(toneAt(c.fileRateHz), kText);
        std::vector<float> frames;
        for (const float x : tone) {
            // The same sample goes into every channel, so averaging gives the tone back at full
            // level and one reference serves all channel counts.
            frames.insert(frames.end(), static_cast<std::size_t>(c.channels), x);
        }
        // The name has no extension and is the same for every case, so the format can only be
        // found from the file's contents.
        writeSound(folder / "tone", c.format, c.fileRateHz, c.channels, frames);
        const auto source = openOrFail(folder / "tone");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->fileRateHz(), c.fileRateHz);
        const std::vector<std::uint8_t> got = readAll(*source, 1000);

        // The length scales with the ratio of the rates: 48000 frames at 48 kHz become 22050
        // samples. A tail left in the resampler would show as a shortfall here.
        const double expectedLength = static_cast<double>(tone.size()) * kRateHz / c.fileRateHz;
        EXPECT_NEAR(static_cast<double>(got.size()), expectedLength, 2.0);
        // The pitch within 1%: a cycle may come or go on the edges of a mark.
        EXPECT_NEAR(static_cast<double>(countCycles(got)), static_cast<double>(referenceCycles),
                    0.01 * static_cast<double>(referenceCycles));
        // The keying in place within two samples of the file.
        const double slack = std::max(2.0, 2.0 * kRateHz / c.fileRateHz);
        const auto [first, last] = loudSpan(got);
        EXPECT_NEAR(static_cast<double>(first), static_cast<double>(referenceFirst), slack);
        EXPECT_NEAR(static_cast<double>(last), static_cast<double>(referenceLast), slack);
        EXPECT_EQ(test::decodeEnvelope(got, kRateHz), kText);
    }
}

// The tone's last cycles lie in soxr's filter when the file ends: they must come out.
TEST(AudioFileSource, FlushesTheResamplersTail) {
    TempFolder folder;
    constexpr int kFileRateHz = 44100;
    // 4410 frames are a tenth of a second, hence 2205 samples at the decoding rate. The first 4000
    // are silence, which puts the start of the tone at output sample 2000.
    std::vector<float> frames(4410, 0.0f);
    for (std::size_t i = 4000; i < frames.size(); ++i) {
        // The phase counts from frame 0, so frame 4000 falls about 27.2 cycles in, close to a
        // peak, and the tone is loud at once. It then runs for 410 frames, a little under three
        // cycles.
        frames[i] = 0.8f * static_cast<float>(
                               std::sin(2.0 * M_PI * 300.0 * static_cast<double>(i) / kFileRateHz));
    }
    writeSound(folder / "tail.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kFileRateHz, 1, frames);
    const auto source = openOrFail(folder / "tail.wav");
    ASSERT_NE(source, nullptr);
    const std::vector<std::uint8_t> got = readAll(*source);
    EXPECT_NEAR(static_cast<double>(got.size()), 2205.0, 1.0);
    const auto [first, last] = loudSpan(got);
    EXPECT_NEAR(static_cast<double>(first), 2000.0, 3.0);
    // The file ends exactly on the 30th cycle, at a zero crossing, so the last sample or two are
    // too quiet for the loud span; the allowance of 4 covers them but not a missing tail.
    EXPECT_GE(last, got.size() - 4);
}

TEST(AudioFileSource, ConvertsWithRoundingAndClampingWithoutDither) {
    struct Case {
        const char* name;
        float value;
        std::uint8_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The rule is 128 plus the value times 128, rounded and held within 0 to 255. So 1/256 is
    // exactly half a step and goes to 129, 0.0038 is 0.486 of a step and stays at 128, and 0.3
    // gives 38.4, hence 166. Not a number has no level and becomes the midpoint.
    const std::vector<Case> cases = {
        {"zero", 0.0f, 128},
        {"half", 0.5f, 192},
        {"minus half", -0.5f, 64},
        {"just below full scale", 127.0f / 128.0f, 255},
        {"full scale", 1.0f, 255},
        {"past full scale", 1.7f, 255},
        {"far past full scale", 1e9f, 255},
        {"minus full scale", -1.0f, 0},
        {"past minus full scale", -3.0f, 0},
        {"half a step rounds away from zero", 1.0f / 256.0f, 129},
        {"minus half a step", -1.0f / 256.0f, 127},
        {"under half a step", 0.0038f, 128},
        {"0.3 stays 0.3", 0.3f, 166},
        {"infinity", inf, 255},
        {"minus infinity", -inf, 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 128},
    };
    TempFolder folder;
    std::vector<float> samples;
    for (const Case& c : cases) {
        samples.insert(samples.end(), 100, c.value);  // a run: dither would vary within it
    }
    // Only a float format can carry values past full scale, infinities and not-a-number into the
    // file; an integer format would already have altered them.
    writeSound(folder / "levels.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRateHz, 1, samples);
    const auto source = openOrFail(folder / "levels.wav");
    ASSERT_NE(source, nullptr);
    const std::vector<std::uint8_t> got = readAll(*source);
    ASSERT_EQ(got.size(), samples.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (std::size_t k = 0; k < 100; ++k) {
            // Run i occupies samples i * 100 to i * 100 + 99, which holds only because the file is
            // at the decoding rate and nothing is resampled.
            ASSERT_EQ(got[i * 100 + k], cases[i].expected) << "sample " << k << " of the run";
        }
    }
}

// What the float path makes of a file: libsndfile's floats, bounded and rounded one at a time.
std::vector<std::uint8_t> bytesThroughFloats(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) {
        return {};
    }
    // Sized by frames alone, so the file has to be mono: each further channel would need as much
    // room again.
    std::vector<float> floats(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_readf_float(file, floats.data(), info.frames), info.frames);
    sf_close(file);
    std::vector<std::uint8_t> bytes;
    for (const float x : floats) {
        // The bound of 2 changes no result, since anything past full scale ends at 0 or 255
        // anyway, and it keeps infinities out of the conversion. A clamp cannot catch
        // not-a-number, so that is replaced first.
        bytes.push_back(toUnsigned8(std::isnan(x) ? 0.0f : std::clamp(x, -2.0f, 2.0f)));
    }
    return bytes;
}

// Every 16-bit value, and 24- and 32-bit values around each rounding edge and at the extremes,
// in the containers and byte orders the integer paths read: the bytes are the float path's.
TEST(AudioFileSource, IntegerPcmGivesTheFloatPathsBytes) {
    // One 8-bit step is 2^24 at the 32-bit scale, so the bytes change at odd multiples of 2^23.
    // The first entries are the extremes and the values next to zero.
    std::vector<std::int32_t> wide = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0, 1, -1};
    for (std::int64_t k = -128; k <= 128; ++k) {
        // Around each half step (2k + 1) * 2^23 at the 32-bit scale: the float rounding of a
        // 32-bit sample decides which way these go.
        const std::int64_t edge = (2 * k + 1) << 23;
        // Floats near 2^31 are 128 apart, so a 32-bit sample can move by up to 64 when it becomes
        // a float. A reach of 160 either side takes in all the values that could cross an edge
        // that way.
        for (std::int64_t d = -160; d <= 160; ++d) {
            const std::int64_t v = edge + d;
            if (v >= INT32_MIN && v <= INT32_MAX) {
                wide.push_back(static_cast<std::int32_t>(v));
            }
        }
    }
    // A fixed seed gives the same sequence on each run, so a failing sample can be found again.
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        wide.push_back(static_cast<std::int32_t>(random()));
    }
    std::vector<std::int16_t> narrow;
    // The loop variable is wider than the sample type: a 16-bit one could never exceed INT16_MAX,
    // and the loop would not end.
    for (int v = INT16_MIN; v <= INT16_MAX; ++v) {
        narrow.push_back(static_cast<std::int16_t>(v));
    }
    struct Case {
        const char* name;
        int format;
        bool wideSamples;
    };
    const Case cases[] = {
        {"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"16-bit AIFF (big-endian)", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
        {"8-bit signed AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, false},
        {"8-bit unsigned WAVEX", SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, false},
        {"24-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
        {"24-bit AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
        {"32-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_32, true},
        {"32-bit AU (big-endian)", SF_FORMAT_AU | SF_FORMAT_PCM_32, true},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "values";
        SF_INFO info{};
        info.samplerate = kRateHz;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        if (c.wideSamples) {
            // Formats narrower than the values given lose the low bits on writing. That does no
            // harm, because the expectation is read back from the finished file and not taken from
            // these arrays.
            sf_writef_int(file, wide.data(), static_cast<sf_count_t>(wide.size()));
        } else {
            sf_writef_short(file, narrow.data(), static_cast<sf_count_t>(narrow.size()));
        }
        sf_close(file);
        const std::vector<std::uint8_t> expected = bytesThroughFloats(path);
        ASSERT_EQ(expected.size(), c.wideSamples ? wide.size() : narrow.size());
        for (const std::size_t block : {std::size_t{kMaxBlockSamples}, std::size_t{1000}}) {
            const auto source = openOrFail(path);
            ASSERT_NE(source, nullptr);
            const std::vector<std::uint8_t> got = readAll(*source, block);
            ASSERT_EQ(got.size(), expected.size());
            // Compared one at a time so that a failure names the sample and the value written,
            // which a comparison of whole vectors of this size would bury.
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i], expected[i])
                    << "sample " << i << " (" << (c.wideSamples ? wide[i] : narrow[i]) << ")";
            }
        }
    }
}

TEST(AudioFileSource, RefusesWhatItCannotRead) {
    TempFolder folder;
    std::string random(5000, '\0');
    std::uint32_t state = 12345;
    for (char& c : random) {
        // The product wraps modulo 2^32, which is well defined for unsigned numbers. The top byte
        // is used because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    folder.write("random.wav", random);
    folder.write("empty.wav", "");
    folder.write("notes.txt", "CQ CQ DE IK2XYZ\r\nthis is no sound file at all\r\n");
    fs::create_directory(folder / "folder.wav");
    // A RIFF WAVE header naming an encoding (0x1234) that no reader knows.
    const std::vector<std::uint8_t> unknownCodec = {
        'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V',  'E',  //
        'f',  'm',  't', ' ', 16,   0,    0, 0, 0x34, 0x12, 1,    0,    // tag, channels
        0x22, 0x56, 0,   0,   0x22, 0x56, 0, 0, 1,    0,    8,    0,    // rates, sizes
        'd',  'a',  't', 'a', 4,    0,    0, 0, 0x80, 0x80, 0x80, 0x80};
    // The other fields agree with one another: 40 bytes after the size field are 4 for the form
    // name, 24 for the format chunk and 12 for the data chunk, and 0x5622 is 22050 Hz. That leaves
    // the encoding as the reason for refusal.
    folder.write("codec.wav", std::string(unknownCodec.begin(), unknownCodec.end()));
    // A sound file that can be read, so the case with a decoding rate of 0 is refused for its rate
    // and not for its contents.
    writeU8Wav(folder / "good.wav", kRateHz, {128, 129, 130});

    struct Case {
        const char* name;
        fs::path path;
        int rateHz;
    };
    const std::vector<Case> cases = {
        {"missing file", folder / "absent.wav", kRateHz},
        {"a folder", folder / "folder.wav", kRateHz},
        {"empty file", folder / "empty.wav", kRateHz},
        {"random bytes with a .wav name", folder / "random.wav", kRateHz},
        {"a text file", folder / "notes.txt", kRateHz},
        {"an unknown encoding", folder / "codec.wav", kRateHz},
        {"a decoding rate of 0", folder / "good.wav", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto source = AudioFileSource::open(c.path.string(), c.rateHz, error);
        EXPECT_EQ(source, nullptr);
        // The message has to name the path in quotes, add enough text to hold a reason, and stay
        // on one line. The 25 extra characters include the two quotes.
        EXPECT_NE(error.find("'" + c.path.string() + "'"), std::string::npos) << error;
        EXPECT_GT(error.size(), c.path.string().size() + 25) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A file cut short inside its data ends where the data ends, at any cut.
TEST(AudioFileSource, TruncatedFileEndsCleanly) {
    TempFolder folder;
    const std::vector<std::uint8_t> bytes = exactFixture();
    writeU8Wav(folder / "u8.wav", kRateHz, bytes);
    // What remains of the file size beyond the samples is taken as the header, so header + 5000
    // keeps exactly the first 5000 samples.
    const auto header = fs::file_size(folder / "u8.wav") - bytes.size();
    const std::vector<float> tone = synthesizeKeyedTone(toneAt(48000), "CQ CQ");
    // Only the tone's length matters here: the file holds a constant 0.25 in both channels, so its
    // output level is known wherever the cut falls.
    writeSound(folder / "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
               std::vector<float>(tone.size() * 2, 0.25f));

    {
        SCOPED_TRACE("unsigned 8-bit at the decoding rate");
        // Shortening the file leaves its header as it was, still announcing the full length, so
        // the source has to stop at the data that is really there.
        fs::resize_file(folder / "u8.wav", header + 5000);
        const auto source = openOrFail(folder / "u8.wav");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(readAll(*source), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5000));
    }
    {
        SCOPED_TRACE("16-bit stereo cut inside a frame, resampled");
        fs::resize_file(folder / "s16.wav", fs::file_size(folder / "s16.wav") / 2 + 3);
        const auto source = openOrFail(folder / "s16.wav");
        ASSERT_NE(source, nullptr);
        const std::vector<std::uint8_t> got = readAll(*source);
        EXPECT_NEAR(static_cast<double>(got.size()),
                    static_cast<double>(tone.size()) / 2 * kRateHz / 48000, 3.0);
        // A steady 0.25 resamples to itself, 128 + 32 = 160. The middle sample is checked because
        // the filter bends the level near the start and the cut.
        EXPECT_EQ(got[got.size() / 2], 128 + 32);
    }
}

// Buffers belong to the open: reading, resampling included, allocates nothing.
TEST(AudioFileSource, ReadingAllocatesNothing) {
    TempFolder folder;
    const std::vector<float> tone = synthesizeKeyedTone(toneAt(44100), "PARIS PARIS");
    std::vector<float> stereo;
    for (const float x : tone) {
        stereo.insert(stereo.end(), 2, x);
    }
    writeSound(folder / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);
    const auto source = openOrFail(folder / "tone.wav");
    ASSERT_NE(source, nullptr);
    // Allocated before the counter starts, as is everything the open sets up. The loop then only
    // adds up counts, since collecting the bytes with readAll would grow a vector and be counted.
    std::vector<std::uint8_t> block(kMaxBlockSamples);
    std::size_t total = 0;
    const test::AllocationCounter counter;
    while (const std::size_t n = source->readBlock(std::span(block).first(333))) {
        total += n;
    }
    EXPECT_EQ(counter.count(), 0);
    // From 44100 to 22050 Hz the length halves, which shows that the loop really read the whole
    // file and did not pass by reading nothing.
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(tone.size()) / 2, 2.0);
}

// A pipe whose two ends are closed at the end of the test.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    // If the pipe cannot be made, both ends stay at -1, which is why tests check the read end
    // before going on.
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (readEnd >= 0) {
            ::close(readEnd);
        }
    }
    // Closing the write end is what tells the reader that the input is over. Setting it to -1
    // makes a second call harmless; otherwise the destructor could close a descriptor number that
    // has since been reused.
    void closeWrite() {
        if (writeEnd >= 0) {
            ::close(writeEnd);
            writeEnd = -1;
        }
    }
};

TEST(RawFdSource, HandsOutThePipesBytesUntilItCloses) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    std::vector<std::uint8_t> bytes(200000);  // more than a pipe holds: the writer waits
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by 31, which is odd, runs through all 256 values before repeating, so lost
        // or swapped bytes show up as a mismatch.
        bytes[i] = static_cast<std::uint8_t>(i * 31 % 256);
    }
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Pieces of 7777 against reads of 5000 keep the two sides out of step. A write may
            // also take less than the piece, so progress follows the returned count.
            const std::size_t piece = std::min<std::size_t>(7777, bytes.size() - done);
            const ssize_t n = ::write(pipe.writeEnd, bytes.data() + done, piece);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Reached after a failed write too, so the reader gets an end and does not wait forever.
        pipe.closeWrite();
    });
    RawFdSource source(pipe.readEnd);
    const std::vector<std::uint8_t> got = readAll(source, 5000);
    writer.join();
    EXPECT_EQ(got, bytes);
}

TEST(RawFdSource, InputThatClosesAtOnceGivesTheEnd) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    pipe.closeWrite();
    RawFdSource source(pipe.readEnd);
    std::vector<std::uint8_t> block(64);
    EXPECT_EQ(source.readBlock(block), 0u);
    EXPECT_EQ(source.readBlock(block), 0u);
}

// A non-blocking descriptor still waits for its first byte instead of reporting the end.
TEST(RawFdSource, WaitsForDataOnANonBlockingDescriptor) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    // Adds the flag to those already set, so the descriptor's other flags survive.
    ASSERT_EQ(::fcntl(pipe.readEnd, F_SETFL, ::fcntl(pipe.readEnd, F_GETFL) | O_NONBLOCK), 0);
    std::thread writer([&] {
        // The pause lets the reader arrive while the pipe is still empty, when a non-blocking read
        // reports that it would block.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint8_t bytes[3] = {1, 2, 3};
        EXPECT_EQ(::write(pipe.writeEnd, bytes, 3), 3);
        pipe.closeWrite();
    });
    RawFdSource source(pipe.readEnd);
    std::vector<std::uint8_t> block(64);
    const std::size_t n = source.readBlock(block);
    // Joined before the fatal assertion: leaving the test with a running thread object would
    // terminate the program.
    writer.join();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(source.readBlock(block), 0u);
}

// An empty handler differs from ignoring the signal: it makes a waiting system call return early,
// whereas an ignored signal would not disturb it. The default action of SIGUSR1 would end the
// process.
void ignoreSignal(int) {}

// A signal that is not a stop (a resize, a resume after Ctrl-Z) interrupts the wait (handlers are
// installed without SA_RESTART) and the wait goes on: a blocked read, and the poll of the screen's
// bridged input alike. Stop signals, which do end the input, are tried on the whole program.
TEST(RawFdSource, ASignalThatIsNotAStopOnlyInterruptsTheWait) {
    struct sigaction action {};
    // Keeps the handler that was in place, so it can be put back after the loop and later tests
    // are not affected.
    struct sigaction previous {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // A rate of 0 leaves bridging off, and 22050 turns it on. In both cases the first call must
    // wait about 220 ms for the byte and return it alone, so silence is not handed out before any
    // input has come.
    for (const int stallRateHz : {0, 22050}) {
        SCOPED_TRACE(stallRateHz);
        Pipe pipe;
        ASSERT_GE(pipe.readEnd, 0);
        // Taken on the test's own thread, so the signals go to the thread that is waiting in the
        // read and not to the signaller.
        const pthread_t reader = ::pthread_self();
        std::atomic<bool> returned{false};
        // Signals every 20 ms while the reader waits, and after 10 of them the data comes.
        std::thread signaller([&] {
            for (int i = 0; !returned.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (i == 10) {
                    const std::uint8_t byte = 7;
                    EXPECT_EQ(::write(pipe.writeEnd, &byte, 1), 1);
                }
                if (!returned.load()) {
                    ::pthread_kill(reader, SIGUSR1);
                }
            }
        });
        RawFdSource source(pipe.readEnd, stallRateHz);
        std::vector<std::uint8_t> block(64);
        const std::size_t n = source.readBlock(block);
        returned.store(true);
        // Once joined, the signaller can send nothing more. A signal arriving after the old
        // handler is restored could end the process.
        signaller.join();
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(block[0], 7);
        pipe.closeWrite();
        EXPECT_EQ(source.readBlock(block), 0u);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// With the screen, a quiet pipe is bridged with silence and every byte still arrives in order.
TEST(RawFdSource, AStalledInputIsBridgedWithSilenceAndLosesNothing) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    RawFdSource source(pipe.readEnd, 22050);
    std::vector<std::uint8_t> block(4096);
    const std::uint8_t first[3] = {1, 2, 3};
    ASSERT_EQ(::write(pipe.writeEnd, first, 3), 3);
    ASSERT_EQ(source.readBlock(block), 3u);
    EXPECT_EQ(block[2], 3);

    // Nothing comes: silence, about 10 ms of it a call.
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = source.readBlock(block);
        // Ten milliseconds at 22050 Hz are 220.5 samples, rounded to 221. The block has room for
        // 4096, so the length comes from the rate and not from the buffer.
        ASSERT_EQ(n, 221u);
        EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 221,
                                [](std::uint8_t b) { return b == 128; }));
    }

    const std::uint8_t more[2] = {7, 9};
    ASSERT_EQ(::write(pipe.writeEnd, more, 2), 2);
    // Real bytes come back on their own, with no silence mixed into the same block, so the count
    // is exactly the two written.
    ASSERT_EQ(source.readBlock(block), 2u);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[1], 9);
    pipe.closeWrite();
    // A closed pipe is the end even with bridging on; only an open but quiet one is filled with
    // silence.
    EXPECT_EQ(source.readBlock(block), 0u);
}

}  // namespace
}  // namespace keldora
