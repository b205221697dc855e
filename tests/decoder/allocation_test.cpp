// Counts heap allocations while the loop runs: after start-up there must be none, through letter
// ends, word ends, trace rows wrapping, status redraws, log writes, long gaps and keys.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/keyboard_commands.h"
#include "platform/posix_file_system.h"
#include "run/run.h"
#include "signal/keyed_tone.h"
#include "support/allocation_counter.h"
#include "support/loop_harness.h"
#include "support/run_folder.h"

namespace keldora {
namespace {

using test::AllocationCounter;

// Proves that the counter works at all; with a counter that sees nothing, the tests below would
// pass whatever the loop did.
TEST(LoopAllocations, TheCounterSeesAnAllocation) {
    long allocations = 0;
    {
        AllocationCounter counter;
        // A hundred characters are more than a string keeps inside itself, so its text needs the
        // heap as well as the string object.
        auto text = std::make_unique<std::string>(100, 'x');
        allocations = counter.count();
    }
    EXPECT_GE(allocations, 1);
}

// Three passes of the same text, each closed by its own long silence, so the loop goes from a long
// gap back to letters twice and does not just end in one.
std::vector<std::uint8_t> longSignal() {
    KeyedToneSettings s;
    s.wpm = 22;
    s.noiseRms = 0.05;
    s.leadingSilenceS = 0.5;
    s.trailingSilenceS = 200.0;  // long enough to fold pattern in the default windows
    const std::string text =
        "CQ CQ DE IK0ABC IK0ABC PSE K = R TNX FER CALL UR RST 599 599 NAME PIERO QTH ROMA "
        "HW CPY? BK = WX HR FINE TEMP 20C = 73 ES GL SK";
    std::vector<std::uint8_t> bytes;
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<std::uint8_t> once = synthesizeKeyedBytes(s, text);
        bytes.insert(bytes.end(), once.begin(), once.end());
    }
    return bytes;
}

TEST(LoopAllocations, NoneWhileTheCoreLoopRuns) {
    const std::vector<std::uint8_t> samples = longSignal();
    auto run = std::make_unique<test::LoopRun>();
    run->settings = kDefaultSettings;
    buildMorseTable(run->table);
    // Room for more than the 78 characters of the ticker, taken before counting starts, so that
    // shifting letters through it needs no new buffer.
    run->ticker.reserve(80);
    run->ticker = test::kStartTicker;
    // The list of events belongs to the test, and if it grew during the run its allocations would
    // be blamed on the loop.
    run->events.reserve(100000);
    test::drawStartScreen(run->screen, run->ticker, run->settings);
    test::MemorySource source = test::choppedSource(samples, {}, 3);
    run->source = &source;
    run->sampler.source = &source;
    test::LoopActions actions{*run};
    LoopContext context{run->settings, run->decoder, run->table, run->ticker,
                        run->screen,   run->sampler, 0x220};
    long allocations = 0;
    {
        // The counter lives in a block of its own and the number is copied out before it ends, so
        // the checks afterwards are not counted. flushLetter() is inside because a letter still
        // open at the end of the input is finished there.
        AllocationCounter counter;
        runSamplingLoop(context, actions);
        flushLetter(context, actions);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    // Without this a loop that stopped at once would also show zero allocations.
    EXPECT_GT(run->events.size(), 600U);  // the run did decode its letters
}

// A manual clock for the log separator.
class FixedClock final : public Clock {
public:
    LocalTime now() override { return LocalTime{2026, 3, 14, 15, 9, 26, 53}; }
};

// Feeds the signal and presses keys between blocks, as a terminal would.
class KeyHooks final : public RunHooks {
public:
    // The source is held by reference and must outlive the hooks. The keys are a copy.
    KeyHooks(test::MemorySource& source, std::vector<std::uint16_t> keys)
        : source_(source), keys_(std::move(keys)) {}
    void message(std::string_view) override {}
    bool openSource(RunState& run) override {
        run.sampler.source = &source_;
        run.sampler.blockSamples = 4096;
        return true;
    }
    bool betweenBlocks(RunState& run) override {
        ++blocks_;
        // A key goes in at every 200th call until the list is used up, so the 18 keys of the test
        // below need 3600 calls. Spreading them out lets them fall among letters and gaps instead
        // of all at the start.
        if (blocks_ % 200 == 0 && next_ < keys_.size()) pushKey(run.keys, keys_[next_++]);
        return true;
    }

private:
    test::MemorySource& source_;
    std::vector<std::uint16_t> keys_;
    std::size_t next_ = 0;
    long blocks_ = 0;
};

TEST(LoopAllocations, NoneInAWholeRunAfterStartUp) {
    const test::RunFolder runFolder;
    const std::vector<std::uint8_t> samples = longSignal();
    test::MemorySource source = test::choppedSource(samples, {}, 4);
    // keypad + and -, [ and ], the arrows, Space and c: every key but Enter and Escape, twice.
    const std::vector<std::uint16_t> keys{0x4E2B, 0x4A2D, 0x1A5B, 0x1B5D, 0x4BE0, 0x4DE0,
                                          0x3920, 0x3920, 0x2E63, 0x3B00, 0x4E2B, 0x4A2D,
                                          0x1A5B, 0x1B5D, 0x4BE0, 0x4DE0, 0x2E63, 0x3B00};
    // 0x3B00 is in no row of the command table, so the path of an unknown key is counted too.
    // Escape has to stay out of the list, as it would end the run before the input does.
    KeyHooks hooks(source, keys);
    PosixFileSystem fs(runFolder.folder.path());
    FixedClock clock;
    auto run = std::make_unique<RunState>();
    run->dos.fs = &fs;
    run->log.clock = &clock;
    // Start-up may use the heap, so it is finished before the counter exists.
    ASSERT_EQ(startUp(*run, StartOptions{test::kBlaster}, hooks), StartResult::running);
    long allocations = 0;
    {
        AllocationCounter counter;
        // This check runs while the counter is alive, so it must not allocate when it passes.
        EXPECT_EQ(runLoop(*run, hooks), LoopEnd::endOfInput);
        allocations = counter.count();
    }
    // Closing down lies outside the count and comes before the log is read, so that the file is
    // complete by then.
    shutDown(*run, hooks);
    EXPECT_EQ(allocations, 0);
    // The run must have written a real amount of copy, or the zero above would say nothing about
    // log writes.
    EXPECT_GT(runFolder.folder.read("keldora.txt").size(), 300U);
}

}  // namespace
}  // namespace keldora
