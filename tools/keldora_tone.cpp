// keldora-tone: writes the keyed Morse tone of a text to a WAV file, for test signals and the
// shipped samples.
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "signal/keyed_tone.h"

namespace {

enum class SampleFormat { u8, s16, f32 };

// The switch has no default, so compilers can warn when a new SampleFormat is not handled here.
int sndfileFormat(SampleFormat format) {
    switch (format) {
        case SampleFormat::u8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        case SampleFormat::s16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SampleFormat::f32: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    }
    return 0;
}

// Generates the whole signal block by block into `file`. For u8 the bytes are the generator's
// own (written raw), so a reader at the same rate gets them back exactly. Samples written, or
// -1 on a write error.
long long writeTone(keldora::KeyedTone& tone, SampleFormat format, SNDFILE* file) {
    long long total = 0;
    std::array<float, 4096> samples{};
    std::array<std::uint8_t, 4096> bytes{};
    // The tone keeps its own position between calls, so each pass continues where the last one
    // stopped, and memory use stays at one block however long the text is. A block of 0 samples
    // marks the end.
    for (;;) {
        std::size_t n = 0;
        sf_count_t written = 0;
        if (format == SampleFormat::u8) {
            n = keldora::generateKeyedTone(tone, std::span<std::uint8_t>(bytes));
            // sf_write_raw counts bytes, which equals samples only because u8 takes one byte and
            // the file has one channel. The cast to sf_count_t below relies on the same: n is
            // samples in both branches.
            written = n == 0 ? 0 : sf_write_raw(file, bytes.data(), static_cast<sf_count_t>(n));
        } else {
            n = keldora::generateKeyedTone(tone, std::span<float>(samples));
            // This call counts frames, which are single samples in a mono file; libsndfile
            // converts the floats to the file's format, so s16 and float share this branch.
            written =
                n == 0 ? 0 : sf_writef_float(file, samples.data(), static_cast<sf_count_t>(n));
        }
        if (n == 0) {
            return total;
        }
        // A short write is an error, not a reason to retry: the generator has already moved on
        // past these samples.
        if (written != static_cast<sf_count_t>(n)) {
            return -1;
        }
        total += static_cast<long long>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes the keyed Morse tone of a text to a WAV file."};
    std::string text;
    std::string textFile;
    std::string outPath;
    // The options below write straight into this struct, so its initial values are the defaults
    // that the help shows.
    keldora::KeyedToneSettings settings;

    auto* textOption = app.add_option("--text", text, "the text to key (code page 437)");
    auto* fileOption = app.add_option("--text-file", textFile, "a file whose bytes are keyed")
                           ->check(CLI::ExistingFile);
    // Refuses both options together; that neither was given is tested after parsing.
    textOption->excludes(fileOption);
    app.add_option("--out", outPath, "the WAV file to write")->required();
    app.add_option("--rate", settings.sampleRateHz, "samples a second")->capture_default_str();
    app.add_option("--wpm", settings.wpm, "words a minute (a dot lasts 1.2 / wpm s)")
        ->capture_default_str();
    app.add_option("--farnsworth", settings.farnsworthWpm,
                   "overall speed, letter and word gaps stretched to it (0: off)")
        ->capture_default_str();
    app.add_option("--dash", settings.dashDots, "weighting: dots a dash lasts, gaps unchanged")
        ->capture_default_str();
    app.add_option("--pitch", settings.pitchHz, "tone frequency in Hz")->capture_default_str();
    app.add_option("--amplitude", settings.amplitude, "peak of the tone, 0..1 of full scale")
        ->capture_default_str();
    app.add_option("--noise", settings.noiseRms, "white noise RMS, fraction of full scale")
        ->capture_default_str();
    app.add_option("--jitter", settings.jitter, "each mark and gap lasts (1 + jitter * u), |u| < 1")
        ->capture_default_str();
    app.add_option("--seed", settings.seed, "seed of the noise and the jitter")
        ->capture_default_str();
    std::string formatName = "u8";
    app.add_option("--format", formatName, "sample format: u8, s16 or float")
        ->check(CLI::IsMember({"u8", "s16", "float"}))
        ->capture_default_str();
    app.add_option("--leading", settings.leadingSilenceS, "silence before the text, seconds")
        ->capture_default_str();
    app.add_option("--trailing", settings.trailingSilenceS, "silence after the text, seconds")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    // The check on --format lets only three names through, so whatever is left here is u8.
    const SampleFormat format = formatName == "s16"     ? SampleFormat::s16
                                : formatName == "float" ? SampleFormat::f32
                                                        : SampleFormat::u8;

    // Wrong usage exits with 2, while a bad text, bad settings or a failed file exit with 1.
    if (textOption->count() == 0 && fileOption->count() == 0) {
        std::fprintf(stderr, "keldora-tone: give the text with --text or --text-file\n");
        return 2;
    }
    if (fileOption->count() != 0) {
        // Binary mode keeps the bytes as they are, without translating line ends, so the position
        // reported for an unkeyable byte is its offset in the file.
        std::ifstream in(textFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that failed to open is neither good nor at its end, so it is reported here
        // instead of passing for an empty text.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "keldora-tone: cannot read %s\n", textFile.c_str());
            return 1;
        }
    }
    if (const auto bad = keldora::findUnkeyableByte(text)) {
        // Goes through unsigned char because a plain char may be signed: 0xE9 would then be
        // extended and print as FFFFFFE9. The position counts from 0.
        const auto byte = static_cast<unsigned char>(text[*bad]);
        std::fprintf(stderr,
                     "keldora-tone: byte %zu of the text (0x%02X) has no Morse code; "
                     "use letters, digits, blanks and the punctuation of the code\n",
                     *bad, byte);
        return 1;
    }
    // Both checks come before sf_open, which empties an existing file: a wrong text or setting
    // leaves the old output untouched.
    if (const auto problem = keldora::checkKeyedToneSettings(settings)) {
        std::fprintf(stderr, "keldora-tone: %s\n", problem->c_str());
        return 1;
    }

    SF_INFO info{};
    // The file must carry the generator's own rate, or pitch and speed would change on playback:
    // 8000 Hz samples marked as 16000 Hz would sound an octave higher and twice as fast.
    info.samplerate = settings.sampleRateHz;
    info.channels = 1;
    info.format = sndfileFormat(format);
    SNDFILE* file = sf_open(outPath.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "keldora-tone: cannot write %s: %s\n", outPath.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    keldora::KeyedTone tone = keldora::makeKeyedTone(settings, text);
    const long long samples = writeTone(tone, format, file);
    // Closes even after a failed write, so the handle is released, and counts an error on closing
    // as a failed file.
    const int closed = sf_close(file);
    if (samples < 0 || closed != 0) {
        std::fprintf(stderr, "keldora-tone: writing %s failed\n", outPath.c_str());
        return 1;
    }
    std::printf("%s: %lld samples, %.2f s at %d Hz\n", outPath.c_str(), samples,
                static_cast<double>(samples) / settings.sampleRateHz, settings.sampleRateHz);
    return 0;
}
