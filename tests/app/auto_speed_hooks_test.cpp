// Automatic speed in the program's hooks: suggestions reach timeBase between windows and the
// status line, until a key takes the speed back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "signal/conditioned_source.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

class NullSink final : public TextSink {
public:
    void write(std::string_view) override {}
};

std::string statusRow(const TextScreen& screen) {
    std::string row;
    for (int column = 1; column <= kScreenColumns; ++column) {
        row.push_back(static_cast<char>(cellAt(screen, 25, column).ch));
    }
    return row;
}

void feed(AutoSpeed& speed, double dotSamples) {
    for (std::size_t i = 0; i < AutoSpeed::kMarks; ++i) {
        speed.addMark(i % 2 == 0 ? dotSamples : 3.0 * dotSamples, 20.0);
    }
}

TEST(AutoSpeedHooks, SetTimeBaseBetweenWindowsUntilAKeyChangesIt) {
    NullSink sink;
    AppHooks hooks(sink, sink);
    AutoSpeed speed;
    hooks.useAutoSpeed(&speed);
    auto run = std::make_unique<RunState>();
    run->settings = kDefaultSettings;
    run->ticker.assign(79, ' ');

    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 700) << "no suggestion yet";

    feed(speed, 1000.0);
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 499);
    EXPECT_NE(statusRow(run->screen).find("Base tempi: 499 "), std::string::npos)
        << statusRow(run->screen);

    feed(speed, 600.0);
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 299) << "the sender's new speed is followed";

    run->settings.timeBase += 20;  // keypad +
    hooks.betweenWindows(*run);
    feed(speed, 1000.0);
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 319) << "the operator has the speed now";
}

TEST(AutoSpeedHooks, WithoutAutomaticSpeedNothingChanges) {
    NullSink sink;
    AppHooks hooks(sink, sink);
    auto run = std::make_unique<RunState>();
    run->settings = kDefaultSettings;
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 700);
    EXPECT_EQ(statusRow(run->screen), statusRow(TextScreen{})) << "nothing is drawn";
}

TEST(AutoSpeedHooks, TheFirstWindowAlreadyHasTheEstimatedLength) {
    KeyedToneSettings s;
    s.wpm = 25.0;
    s.amplitude = 0.1;
    s.noiseRms = 0.03;
    const std::string text = "CQ CQ DE IK2XYZ IK2XYZ PSE K TNX FER CALL UR RST 599 QTH MILANO";
    const std::vector<std::uint8_t> bytes = test::synthesizeBytes(s, text);
    auto source = std::make_unique<ConditionedSource>(
        std::make_unique<test::MemorySource>(bytes, test::kBlockSamples), 22050, AutoOptions{});
    AutoSpeed& speed = source->speed();
    NullSink sink;
    AppHooks hooks(sink, sink);
    hooks.useSource(std::move(source));
    hooks.useAutoSpeed(&speed);
    auto run = std::make_unique<RunState>();
    run->settings = kDefaultSettings;
    ASSERT_TRUE(hooks.openSource(*run));
    EXPECT_GT(run->sampler.end, 0u) << "the first block is waiting for the loop";
    const double timeBase = 1.2 / s.wpm * s.sampleRateHz / 2.0 - 1.0;
    EXPECT_NEAR(run->settings.timeBase, timeBase, 0.1 * timeBase);
}

}  // namespace
}  // namespace keldora
