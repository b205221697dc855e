// Decoding a recorded file: samples handed out a second, straight and through the resampler.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/sampler.h"
#include "platform/audio_file_source.h"
#include "signal/keyed_tone.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The rate asked of the source in each run. A 44100 Hz fixture stands to it as exactly 2 to 1, a
// 48000 Hz one as 320 to 147.
constexpr int kDecodeRateHz = 22050;

// 60 s of keyed tone with noise, written to `path`; answers `path`, or nothing on failure.
fs::path writeFixture(const fs::path& path, int format, int rateHz, int channels) {
    keldora::KeyedToneSettings settings;
    settings.sampleRateHz = rateHz;
    settings.noiseRms = 0.05;
    settings.trailingSilenceS = 60.0;  // ~60 s in all with the text below
    const std::vector<float> mono = keldora::synthesizeKeyedTone(settings, "CQ CQ DE IK2XYZ K");
    std::vector<float> frames;
    frames.reserve(mono.size() * static_cast<std::size_t>(channels));
    for (const float x : mono) {
        // Interleaves by repeating each value once per channel: with two channels, a, b becomes a,
        // a, b, b.
        frames.insert(frames.end(), static_cast<std::size_t>(channels), x);
    }
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return {};
    }
    // The count is in frames, one per mono sample, not in floats: a stereo buffer holds twice as
    // many.
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(mono.size()));
    // Closing completes the header and flushes the data, so it must come before the path is opened
    // for reading.
    sf_close(file);
    return path;
}

// The fixture is written before the timed loop, while opening the source and draining it are both
// timed. Items are what readBlock returns, counted after any rate change, so fixtures of different
// rates compare by output rather than by input.
void readWholeFile(benchmark::State& state, int format, int rateHz, int channels) {
    const keldora::test::TempFolder folder;
    const fs::path path = writeFixture(folder / "tone.wav", format, rateHz, channels);
    std::vector<std::uint8_t> block(4096);
    std::int64_t samples = 0;
    for (auto _ : state) {
        std::string error;
        const auto source = keldora::AudioFileSource::open(path.string(), kDecodeRateHz, error);
        if (source == nullptr) {
            // SkipWithError does not leave the loop by itself; without the break the null source
            // would be used below.
            state.SkipWithError(error.c_str());
            break;
        }
        // A block may come back partly filled, so the returned counts are added up; zero ends the
        // file.
        while (const std::size_t n = source->readBlock(block)) {
            samples += static_cast<std::int64_t>(n);
        }
        benchmark::DoNotOptimize(block.data());
    }
    // The library expects the total over all iterations, which is why samples is never reset
    // inside the loop.
    state.SetItemsProcessed(samples);
}

// libsndfile's reading alone: 16-bit samples into a block, no conversion.
void BM_ReadS16Mono(benchmark::State& state) {
    const keldora::test::TempFolder folder;
    const fs::path path =
        writeFixture(folder / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kDecodeRateHz, 1);
    std::vector<short> block(keldora::kMaxBlockSamples);
    std::int64_t samples = 0;
    for (auto _ : state) {
        // libsndfile wants the format field zero when reading, so info starts afresh in each
        // iteration.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            state.SkipWithError("cannot open the fixture");
            break;
        }
        // The call counts frames. Passing block.size() fits only because the fixture is mono; with
        // two channels it would write twice the block's length.
        while (const sf_count_t n =
                   sf_readf_short(file, block.data(), static_cast<sf_count_t>(block.size()))) {
            samples += n;
        }
        sf_close(file);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(samples);
}

void BM_U8MonoAtTheDecodingRate(benchmark::State& state) {
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, kDecodeRateHz, 1);
}
void BM_S16StereoFrom44100(benchmark::State& state) {
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2);
}
void BM_FloatMonoFrom48000(benchmark::State& state) {
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1);
}
void BM_S16MonoFrom8000(benchmark::State& state) {
    // The one fixture below the decoding rate: each input sample must yield about 2.76 output
    // samples.
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1);
}
void BM_S16MonoAtTheDecodingRate(benchmark::State& state) {
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kDecodeRateHz, 1);
}
void BM_S16MonoFrom48000(benchmark::State& state) {
    readWholeFile(state, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1);
}

BENCHMARK(BM_ReadS16Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_U8MonoAtTheDecodingRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S16MonoAtTheDecodingRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S16StereoFrom44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatMonoFrom48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S16MonoFrom8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S16MonoFrom48000)->Unit(benchmark::kMillisecond);

}  // namespace
