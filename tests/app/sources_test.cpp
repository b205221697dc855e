// The program's sources: a file decoded fast and then silence, and the source each command line
// picks (paced or not, ending or followed by silence, opened now or at start-up).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/sources.h"
#include "signal/demo_source.h"
#include "support/cw_decode.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

// The tests draw samples through readSamples, which records the largest single read and whether a
// read answered 0, so pacing is judged by block size and not by a clock. The PickedSource fixture
// writes a short WAV for each test; openEarlySource or attachSource turns a command line into a
// source, and the samples are compared with the ramp kept in memory. Reading consumes a source, so
// a test reads the file's part first and what follows it second. No audio device is needed:
// captureOptions is asked only for its choice, and attachSource must leave its capture pointer
// null.
constexpr int kRateHz = 8000;
// The most a paced source hands out in one read: 10 ms.
constexpr std::size_t kPacedChunk = kRateHz / 100;

// The step 7 shares no factor with 251, so the values run through 0 to 250 without a repeat for
// 251 samples (i = 35 gives 245, i = 36 gives 1). A lost, doubled or shifted block therefore shows
// up in a comparison.
std::vector<std::uint8_t> ramp(std::size_t count) {
    std::vector<std::uint8_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    return v;
}

struct Reading {
    std::vector<std::uint8_t> samples;
    // Compared with kPacedChunk, 80 samples at 8000 Hz; it stays 0 when the very first read ends
    // the source.
    std::size_t largestRead = 0;
    bool ended = false;  // a read answered 0
};

// Reads until `count` samples have come or the source ends, asking for 4096 at a time.
Reading readSamples(SampleSource& source, std::size_t count) {
    Reading r;
    std::vector<std::uint8_t> block(4096);
    // The count is checked only between reads, and a read is kept whole, so the result can be
    // longer than `count`. A source that ends exactly at `count` leaves `ended` false; it takes a
    // further call to see the 0.
    while (r.samples.size() < count) {
        const std::size_t n = source.readBlock(block);
        if (n == 0) {
            r.ended = true;
            break;
        }
        r.largestRead = std::max(r.largestRead, n);
        // Only the first n entries belong to this read; the rest of the block still holds older
        // samples.
        r.samples.insert(r.samples.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return r;
}

// 128 is the midpoint of unsigned 8-bit audio. An empty vector also passes, so callers check the
// size as well.
bool allSilence(const std::vector<std::uint8_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::uint8_t s) { return s == 128; });
}

TEST(FastThenSilence, GivesTheWholeFileAsItComesThenSilenceAtTheRealRateForEver) {
    const std::vector<std::uint8_t> file = ramp(3000);
    FastThenSilence source(std::make_unique<test::MemorySource>(file, 1000), kRateHz);

    const Reading whole = readSamples(source, file.size());
    // Equality also shows that the read which finishes the file has no silence added to it, since
    // readSamples would have kept the extra samples.
    EXPECT_EQ(whole.samples, file);
    EXPECT_EQ(whole.largestRead, 1000u) << "the file is not paced";

    const Reading after = readSamples(source, 3 * kPacedChunk);
    EXPECT_FALSE(after.ended);
    // The size is exact only if the reads add up to 240, as three full reads of 80 do.
    EXPECT_EQ(after.samples.size(), 3 * kPacedChunk);
    EXPECT_TRUE(allSilence(after.samples));
    EXPECT_LE(after.largestRead, kPacedChunk) << "the silence is paced";
}

class PickedSource : public ::testing::Test {
protected:
    static constexpr std::size_t kFileSamples = 400;  // 50 ms
    // The members declared below are initialised before this body runs, so the folder exists and
    // the ramp is filled when the file is written.
    PickedSource() { test::writeWavU8(folder / "cq.wav", file, kRateHz); }

    std::string path(const char* name) const { return (folder / name).string(); }
    static CommandLine options(const std::string& input, bool headless, bool fast = false) {
        CommandLine cl;
        cl.input = input;
        cl.headless = headless;
        cl.fast = fast;
        cl.rateHz = kRateHz;
        return cl;
    }

    test::TempFolder folder;
    std::vector<std::uint8_t> file = ramp(kFileSamples);
};

TEST_F(PickedSource, AFileIsPacedOnlyForTheScreenAndEndsOnlyHeadless) {
    struct Case {
        const char* name;
        bool headless;
        bool fast;
        bool paced;         // the file no faster than the real rate
        bool silenceAfter;  // the end of the file followed by silence, else the end
    };
    const Case cases[] = {
        {"headless", true, false, false, false},
        {"headless, --fast changes nothing", true, true, false, false},
        {"screen", false, false, true, true},
        {"screen, fast", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::unique_ptr<SampleSource> source =
            openEarlySource(options(path("cq.wav"), c.headless, c.fast), error);
        ASSERT_NE(source, nullptr) << error;

        const Reading whole = readSamples(*source, kFileSamples);
        EXPECT_EQ(whole.samples, file);
        // Paced, the 400 samples need at least five reads of 80; unpaced, one read above 80 is
        // enough to tell the difference.
        if (c.paced) {
            EXPECT_LE(whole.largestRead, kPacedChunk);
        } else {
            EXPECT_GT(whole.largestRead, kPacedChunk);
        }

        const Reading after = readSamples(*source, 2 * kPacedChunk);
        // The first reading stopped as soon as it had 400 samples, so the end can only show here:
        // headless, the next read must answer 0, while for the screen 160 samples of silence
        // follow.
        EXPECT_EQ(after.ended, !c.silenceAfter);
        if (c.silenceAfter) {
            EXPECT_EQ(after.samples.size(), 2 * kPacedChunk);
            EXPECT_TRUE(allSilence(after.samples));
        } else {
            EXPECT_TRUE(after.samples.empty());
        }
    }
}

TEST_F(PickedSource, TheDemoIsTheBuiltInSignalPacedAndEndless) {
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "screen");
        std::string error;
        const std::unique_ptr<SampleSource> source =
            openEarlySource(options("demo", headless), error);
        ASSERT_NE(source, nullptr) << error;
        // A fresh DemoSource at the same rate starts from the signal's beginning, as the opened
        // source does, so the two can be compared sample by sample.
        DemoSource demo(kRateHz);
        const Reading expected = readSamples(demo, 4 * kPacedChunk);

        const Reading got = readSamples(*source, 4 * kPacedChunk);
        EXPECT_FALSE(got.ended);
        EXPECT_LE(got.largestRead, kPacedChunk);
        // The comparison runs over the length of got.samples, so `expected` must hold at least
        // that many.
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), expected.samples.begin()));
    }
}

TEST_F(PickedSource, AnInputThatCannotBeReadIsNamedInTheError) {
    folder.write("noise.wav", "this is not audio at all, just text with an audio name");
    for (const char* name : {"missing.wav", "noise.wav"}) {
        for (const bool headless : {false, true}) {
            SCOPED_TRACE(std::string(name) + (headless ? " headless" : " screen"));
            std::string error;
            EXPECT_EQ(openEarlySource(options(path(name), headless), error), nullptr);
            EXPECT_NE(error.find(name), std::string::npos) << error;
        }
    }
}

TEST(CaptureOptions, OnlyTheDefaultInputAndDeviceNamesAreCaptured) {
    struct Case {
        const char* input;
        // No value means the input is not captured at all; an empty string means capture without a
        // named device.
        std::optional<std::string> device;
    };
    // Only one leading "device:" is removed, so "device:device:x" names "device:x". The prefix
    // must stand at the very start and include the colon, which keeps "devices.wav" and
    // "./device:x" as files.
    const Case cases[] = {
        {"", ""},
        {"device:", ""},
        {"device:hw:1,0", "hw:1,0"},
        {"device:3", "3"},
        {"device:device:x", "device:x"},
        {"-", std::nullopt},
        {"demo", std::nullopt},
        {"cq.wav", std::nullopt},
        {"devices.wav", std::nullopt},
        {"./device:x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CommandLine cl;
        cl.input = c.input;
        cl.rateHz = 48000;
        cl.gainDb = -6.5;
        const std::optional<CaptureOptions> options = captureOptions(cl);
        // This has to be fatal: c.device is dereferenced below whenever options has a value.
        ASSERT_EQ(options.has_value(), c.device.has_value());
        if (options) {
            EXPECT_EQ(options->device, *c.device);
            EXPECT_EQ(options->rateHz, 48000);
            EXPECT_EQ(options->gainDb, -6.5);
            // The 48000 of the command line goes into rateHz alone; deviceRateHz stays 0.
            EXPECT_EQ(options->deviceRateHz, 0);
        }
    }
}

class NullSink final : public TextSink {
public:
    void write(std::string_view) override {}
};

TEST_F(PickedSource, AttachOpensAFileNowAndLeavesADeviceForStartUp) {
    struct Case {
        const char* name;
        CommandLine cl;
        bool attached;
        bool sourceNow;  // the hooks hold a source before start-up
    };
    // "device:hw:9" must attach whether or not the machine has such a device, because nothing is
    // opened yet.
    const Case cases[] = {
        {"a file", options(path("cq.wav"), true), true, true},
        {"a missing file", options(path("missing.wav"), true), false, false},
        {"the default device", options("", true), true, false},
        {"a named device", options("device:hw:9", false), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NullSink sink;
        AppHooks hooks(sink, sink);
        CaptureSource* capture = nullptr;
        std::string error;
        EXPECT_EQ(attachSource(c.cl, hooks, capture, error), c.attached);
        // The error text is set exactly when attaching fails, so the missing file must leave a
        // message and the other cases none.
        EXPECT_EQ(error.empty(), c.attached) << error;
        EXPECT_EQ(hooks.source() != nullptr, c.sourceNow);
        EXPECT_EQ(capture, nullptr) << "a device opens only at start-up";
    }
}

}  // namespace
}  // namespace keldora
