// Automatic speed in the program's hooks: suggestions reach timeBase between windows and the
// status line, until a key takes the speed back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/app_hooks.h"
#include "screen/screen_frame.h"
#include "signal/conditioned_source.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

// Discards the program's text output; these tests look only at the settings and the screen.
class NullSink final : public TextSink {
public:
    void write(std::string_view) override {}
};

// Reads row 25 as raw character bytes, blanks included, so a search can end in a space: "499 "
// does not match 4990.
std::string statusRow(const TextScreen& screen) {
    std::string row;
    for (int column = 1; column <= kScreenColumns; ++column) {
        row.push_back(static_cast<char>(cellAt(screen, 25, column).ch));
    }
    return row;
}

// Fills the estimator with kMarks marks, alternating dots and dashes three times as long, as from
// a sender of steady speed.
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
    // The time base is half the dot length in samples, less one: 1000 / 2 - 1 = 499, and below 600
    // / 2 - 1 = 299.
    EXPECT_EQ(run->settings.timeBase, 499);
    EXPECT_NE(statusRow(run->screen).find("Base tempi: 499 "), std::string::npos)
        << statusRow(run->screen);

    feed(speed, 600.0);
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 299) << "the sender's new speed is followed";

    run->settings.timeBase += 20;  // keypad +
    // This call comes before the new marks, so the hook meets a time base that it did not set
    // itself. The marks fed next would suggest 499, yet 299 + 20 = 319 has to stay.
    hooks.betweenWindows(*run);
    feed(speed, 1000.0);
    hooks.betweenWindows(*run);
    EXPECT_EQ(run->settings.timeBase, 319) << "the operator has the speed now";
}

// The same hook without useAutoSpeed: the default time base stays and row 25 still equals that of
// an untouched screen.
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
    // Taken before the source is moved into the hooks. Moving the unique_ptr hands over ownership
    // but leaves the object where it is, so the reference stays good while the hooks hold it.
    AutoSpeed& speed = source->speed();
    NullSink sink;
    AppHooks hooks(sink, sink);
    hooks.useSource(std::move(source));
    hooks.useAutoSpeed(&speed);
    auto run = std::make_unique<RunState>();
    run->settings = kDefaultSettings;
    // No betweenWindows call follows: opening the source alone must have set the time base.
    ASSERT_TRUE(hooks.openSource(*run));
    EXPECT_GT(run->sampler.end, 0u) << "the first block is waiting for the loop";
    // A dot lasts 1.2 / WPM seconds, 0.048 s at 25 WPM. At 22050 samples a second that is about
    // 1058 samples and a time base near 528, which the estimate may miss by a tenth.
    const double timeBase = 1.2 / s.wpm * s.sampleRateHz / 2.0 - 1.0;
    EXPECT_NEAR(run->settings.timeBase, timeBase, 0.1 * timeBase);
}

// The stage's state reaches the status line: searching while the first seconds are held, then
// the pitch and the speed, then the operator's hand-over after a key.
TEST(AutoSpeedHooks, TheStatusLineFollowsTheStageUntilTheOperatorTakesTheSpeed) {
    KeyedToneSettings s;
    s.wpm = 20.0;
    s.pitchHz = 900.0;
    s.amplitude = 0.3;
    s.noiseRms = 0.02;
    std::string text(test::kExchangeText);
    text += " " + text;  // about 30 s: past the ten that are searched
    const std::vector<std::uint8_t> bytes = test::synthesizeBytes(s, text);
    AutoOptions options;
    options.holdBack = false;  // as with the screen: silence while searching
    auto source = std::make_unique<ConditionedSource>(
        std::make_unique<test::MemorySource>(bytes, test::kBlockSamples), 22050, options);
    ConditionedSource& stage = *source;
    NullSink sink;
    AppHooks hooks(sink, sink);
    hooks.useSource(std::move(source));
    hooks.useAutoStage(stage);
    auto run = std::make_unique<RunState>();
    run->settings = kDefaultSettings;
    run->ticker.assign(79, ' ');
    ASSERT_TRUE(hooks.openSource(*run));
    EXPECT_EQ(run->autoStatus.phase, AutoStatus::Phase::searching);
    drawStatus(run->screen, run->ticker, run->settings, {}, run->autoStatus);  // as start-up does

    // The rows the status line shows, each once, as the blocks go by.
    std::vector<std::string> rows = {statusRow(run->screen)};
    // Compares with the last row only, so a status that went back to an earlier text would be
    // added again. The count of three below therefore also shows that the line never flickers.
    auto note = [&] {
        if (statusRow(run->screen) != rows.back()) {
            rows.push_back(statusRow(run->screen));
        }
    };
    std::size_t blocks = 0;
    // Stops at the end of the input or at the block limit, whichever comes first, so a stage that
    // never finds the signal cannot hang the test.
    while (refillSamples(run->sampler) && ++blocks < 80) {  // 80 blocks: 15 s
        hooks.betweenWindows(*run);
        note();
    }
    run->settings.timeBase += 20;  // keypad +
    hooks.betweenWindows(*run);
    note();
    // A second call after the key: the hand-over must hold and add no further row.
    hooks.betweenWindows(*run);
    note();

    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].find(" ricerca del segnale "), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find(" AUTO 900 Hz 20 WPM "), std::string::npos) << rows[1];
    // Row 1 was drawn before the key, so the 20 it added is taken off again.
    EXPECT_NE(rows[1].find("Base tempi: " + std::to_string(run->settings.timeBase - 20) + " "),
              std::string::npos)
        << rows[1];
    EXPECT_NE(rows[2].find(" AUTO 900 Hz manuale "), std::string::npos) << rows[2];
    EXPECT_TRUE(run->autoStatus.operatorHasSpeed);
}

}  // namespace
}  // namespace keldora
