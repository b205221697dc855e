// The keyed-tone tool run as a real program, and the sample it made that ships with the source.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio_file_source.h"
#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/envelope_decoder.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The tool works in the temporary folder, so the relative file names in the arguments refer to
// files there.
test::ChildResult runTone(const TempFolder& folder, const std::vector<std::string>& args) {
    test::ChildOptions options;
    options.folder = folder.path();
    return test::runChild(KELDORA_TONE, args, options);
}

// Read in binary so that the comparison is byte for byte. A file that can't be opened gives an
// empty string and no failure, so check that it exists where that matters.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FileFacts {
    int rateHz = 0;
    int channels = 0;
    int format = 0;
};

FileFacts factsOf(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With no handle to ask, sf_strerror takes a null pointer and reports the error of the
        // failed open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    sf_close(file);
    return {info.samplerate, info.channels, info.format};
}

// Reads through the program's own file source, which hands out 8-bit samples whatever the file's
// format, so that one decoder and one comparison serve all formats.
std::vector<std::uint8_t> readBack(const fs::path& path, int rateHz) {
    std::string error;
    const auto source = AudioFileSource::open(path.string(), rateHz, error);
    if (source == nullptr) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> block(4096);
    // A block may be only partly filled, so just the first n bytes are kept; 0 ends the loop.
    while (const std::size_t n = source->readBlock(block)) {
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return all;
}

TEST(KeldoraTone, WritesEachFormatWithTheTextKeyed) {
    struct Case {
        const char* format;
        int subtype;
    };
    const std::vector<Case> cases = {
        {"u8", SF_FORMAT_PCM_U8}, {"s16", SF_FORMAT_PCM_16}, {"float", SF_FORMAT_FLOAT}};
    constexpr const char* kText = "TEST DE F5ABC 599";
    KeyedToneSettings settings;
    settings.sampleRateHz = 8000;
    settings.leadingSilenceS = 0.2;
    settings.trailingSilenceS = 0.2;
    // The tool is told only the text, rate, format and silences. The lengths agree only while its
    // default speed matches the default in KeyedToneSettings.
    const std::size_t expectedLength = synthesizeKeyedTone(settings, kText).size();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TempFolder folder;
        const test::ChildResult result =
            runTone(folder, {"--text", kText, "--out", "tone.wav", "--rate", "8000", "--format",
                             c.format, "--leading", "0.2", "--trailing", "0.2"});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const FileFacts facts = factsOf(folder / "tone.wav");
        EXPECT_EQ(facts.rateHz, 8000);
        EXPECT_EQ(facts.channels, 1);
        EXPECT_EQ(facts.format, SF_FORMAT_WAV | c.subtype);
        const std::vector<std::uint8_t> got = readBack(folder / "tone.wav", 8000);
        EXPECT_EQ(got.size(), expectedLength);
        // Decoding the envelope shows that the text itself was keyed, which the right length and
        // header would not.
        EXPECT_EQ(test::decodeEnvelope(got, 8000), kText);
    }
}

// Every option reaches the generator: the 8-bit file holds the generator's own bytes.
TEST(KeldoraTone, PassesEveryOptionToTheGenerator) {
    KeyedToneSettings settings;
    settings.sampleRateHz = 11025;
    settings.wpm = 30.0;
    settings.pitchHz = 800.0;
    settings.amplitude = 0.3;
    settings.noiseRms = 0.05;
    settings.jitter = 0.1;
    settings.seed = 42;
    settings.leadingSilenceS = 0.3;
    settings.trailingSilenceS = 0.1;
    constexpr const char* kText = "cq de ik2xyz, qth milano?";
    // Noise and jitter are both on, so these bytes can be matched only if the seed reaches the
    // generator together with the other values.
    const std::vector<std::uint8_t> expected = synthesizeKeyedBytes(settings, kText);

    TempFolder folder;
    folder.write("text.txt", kText);
    // The same text goes in once as an argument and once from a file, and both must give the same
    // samples.
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "--text-file" : "--text");
        std::vector<std::string> args = {
            "--out",  "tone.wav",    "--rate",    "11025",   "--wpm",      "30",       "--pitch",
            "800",    "--amplitude", "0.3",       "--noise", "0.05",       "--jitter", "0.1",
            "--seed", "42",          "--leading", "0.3",     "--trailing", "0.1"};
        args.push_back(fromFile ? "--text-file" : "--text");
        args.push_back(fromFile ? "text.txt" : kText);
        const test::ChildResult result = runTone(folder, args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(readBack(folder / "tone.wav", 11025), expected);
    }
}

TEST(KeldoraTone, RefusesWhatItCannotKeyOrWrite) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A part of the error output that names the cause, so that a case can't pass by failing
        // for some other reason.
        const char* inMessage;
    };
    // The byte position counts from 0: in "CQ ~ DE" the C is byte 0, the Q byte 1, the space byte
    // 2 and the "~" byte 3.
    const std::vector<Case> cases = {
        {"a byte without a code", {"--text", "CQ ~ DE", "--out", "x.wav"}, "byte 3"},
        {"no text", {"--out", "x.wav"}, "--text"},
        {"both texts", {"--text", "CQ", "--text-file", "t.txt", "--out", "x.wav"}, "excludes"},
        {"a missing text file", {"--text-file", "absent.txt", "--out", "x.wav"}, "absent.txt"},
        {"no output", {"--text", "CQ"}, "--out"},
        {"an unknown format", {"--text", "CQ", "--out", "x.wav", "--format", "mp3"}, "mp3"},
        {"a pitch above half the rate",
         {"--text", "CQ", "--out", "x.wav", "--pitch", "12000"},
         "pitch"},
        {"an output folder that does not exist", {"--text", "CQ", "--out", "no/x.wav"}, "no/x.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // Present in every case so that "both texts" is refused for the clash of options and not
        // for a missing file.
        folder.write("t.txt", "CQ");
        const test::ChildResult result = runTone(folder, c.args);
        EXPECT_NE(result.exitStatus, 0);
        EXPECT_NE(result.err.find(c.inMessage), std::string::npos) << result.err;
        // A refused run must leave no output, not even an empty or half-written file.
        EXPECT_FALSE(folder.exists("x.wav"));
    }
}

// The shipped sample: 8-bit mono at 22050 Hz, small, keying its text, and made by the recipe
// beside it, samples/make-samples.sh, byte for byte.
TEST(ShippedSample, IsTheKeyingOfItsTextByTheRecordedRecipe) {
    const fs::path samples = KELDORA_SAMPLES;
    const fs::path wav = samples / "cq-20wpm.wav";
    ASSERT_TRUE(fs::exists(wav));
    // At one byte per sample, the limit of 1,048,576 bytes allows about 47 seconds at 22050 Hz.
    // The check below asks for more than 25 seconds, or 551,250 samples.
    EXPECT_LT(fs::file_size(wav), 1u << 20);
    const FileFacts facts = factsOf(wav);
    EXPECT_EQ(facts.rateHz, 22050);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);

    // The text is compared whole and untrimmed, so a newline added at the end of the text file
    // would count as a difference.
    const std::string text = fileBytes(samples / "cq-20wpm.txt");
    const std::vector<std::uint8_t> shipped = readBack(wav, 22050);
    EXPECT_GT(shipped.size(), 25u * 22050u);
    EXPECT_EQ(test::decodeEnvelope(shipped, 22050), text);

    TempFolder folder;
    // The script is given the tool and the output folder as arguments, so the sample is made again
    // with the tool of this build and the shipped file is not touched. Running it through sh means
    // that it needs no execute permission.
    const test::ChildResult result = test::runChild(
        "/bin/sh", {(samples / "make-samples.sh").string(), KELDORA_TONE, folder.path().string()},
        {});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The script must leave exactly this one file, with no temporary files beside it.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cq-20wpm.wav"});
    // The samples are compared first and the whole file after that, so a failure of the second
    // check alone points to the header or other data around the audio.
    EXPECT_EQ(readBack(folder / "cq-20wpm.wav", 22050), shipped);
    EXPECT_EQ(folder.read("cq-20wpm.wav"), fileBytes(wav));
}

}  // namespace
}  // namespace keldora
