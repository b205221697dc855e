// A day of audio through the headless program: steady carrier, silence and noise, at the window
// lengths' extremes. Memory stays what a minute needs, and the letters keyed right after the
// long stretch decode as they would after a short one.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/run_folder.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using test::settingsFileBytes;

constexpr int kRateHz = 22050;

std::string keyed(std::string_view text) {
    const std::vector<std::uint8_t> bytes = test::keyedBytes(text, 2.0, 2.0);
    return std::string(bytes.begin(), bytes.end());
}

// One second of the long stretch, repeated.
std::string secondOf(const std::string& kind) {
    std::string second(kRateHz, '\x80');
    if (kind == "carrier") {
        KeyedToneSettings s;
        s.sampleRateHz = kRateHz;
        for (int i = 0; i < kRateHz; ++i) {
            // 600 Hz divides 22050 Hz into whole periods of a second's length.
            const double x = 0.5 * std::sin(2 * 3.14159265358979 * 600.0 * i / kRateHz);
            second[static_cast<std::size_t>(i)] =
                static_cast<char>(toUnsigned8(static_cast<float>(x)));
        }
    } else if (kind == "noise") {
        std::mt19937 random(7);
        std::normal_distribution<double> normal(0.0, 0.25);
        for (char& c : second) {
            c = static_cast<char>(
                toUnsigned8(static_cast<float>(std::clamp(normal(random), -1.0, 1.0))));
        }
    }
    return second;
}

struct Outcome {
    std::string out;
    long maxResidentKb = 0;
    int exitStatus = -1;
};

// Runs `seconds` of the stretch and then the keyed text through `--input -`.
Outcome runStretch(const std::string& kind, std::int64_t seconds, std::int32_t timeBase,
                   const std::string& tail) {
    const test::RunFolder run;
    run.folder.write("KELDORA.CFG", settingsFileBytes(timeBase));
    test::ChildOptions options = run.options;
    options.timeout = 30min;
    const std::string second = secondOf(kind);
    std::string chunk;
    for (int i = 0; i < 16; ++i) {
        chunk += second;
    }
    std::int64_t left = seconds;
    bool tailSent = false;
    options.inputStream = [&](std::string& into) {
        if (left > 0) {
            const std::int64_t n = std::min<std::int64_t>(left, 16);
            into.assign(chunk, 0, static_cast<std::size_t>(n) * second.size());
            left -= n;
            return true;
        }
        if (!tailSent) {
            into = tail;
            tailSent = true;
            return true;
        }
        return false;
    };
    const test::ChildResult r =
        test::runChild(test::keldoraBinary(), {"--headless", "--input", "-"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.err, "");
    return {r.out, r.maxResidentKb, r.exitStatus};
}

struct Stretch {
    const char* kind;
    std::int32_t timeBase;
    bool decodesTail;  // whether the letters after the stretch are expected back
};

// Each case runs on its own, so that CTest can run them side by side.
class LongRun : public testing::TestWithParam<Stretch> {};

TEST_P(LongRun, ADayKeepsTheMemoryOfAMinuteAndTheLettersAfterIt) {
    const Stretch& c = GetParam();
    const std::string tail = keyed("PARIS PARIS");
    const std::int64_t day = 24 * 3600;
    const Outcome minute = runStretch(c.kind, 60, c.timeBase, tail);
    const Outcome longRun = runStretch(c.kind, day, c.timeBase, tail);
    EXPECT_EQ(minute.exitStatus, 0);
    EXPECT_EQ(longRun.exitStatus, 0);
    EXPECT_GT(minute.maxResidentKb, 0);
    EXPECT_LE(longRun.maxResidentKb, minute.maxResidentKb + 1024)
        << "a day took " << longRun.maxResidentKb << " kB, a minute " << minute.maxResidentKb;
    if (c.decodesTail) {
        // What follows the stretch is the same after a day as after a minute.
        const std::size_t fromMinute = minute.out.rfind("PARIS PARIS");
        ASSERT_NE(fromMinute, std::string::npos) << minute.out;
        const std::size_t tailSize = minute.out.size() - fromMinute;
        ASSERT_GE(longRun.out.size(), tailSize);
        EXPECT_EQ(longRun.out.substr(longRun.out.size() - tailSize), minute.out.substr(fromMinute));
    }
}

INSTANTIATE_TEST_SUITE_P(Stretches, LongRun,
                         testing::Values(Stretch{"silence", 700, true},
                                         Stretch{"carrier", 700, true}, Stretch{"noise", 700, true},
                                         Stretch{"silence", 1, false}, Stretch{"carrier", 1, false},
                                         Stretch{"carrier", 2147483647, false},
                                         Stretch{"silence", 2147483647, false}),
                         [](const testing::TestParamInfo<Stretch>& param) {
                             return std::string(param.param.kind) + "_timeBase_" +
                                    std::to_string(param.param.timeBase);
                         });

}  // namespace
}  // namespace keldora
