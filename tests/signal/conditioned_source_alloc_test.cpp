// The conditioned source allocates nothing once built: not while it acquires, not per block.
#include <gtest/gtest.h>

#include <vector>

#include "signal/conditioned_source.h"
#include "signal/keyed_tone.h"
#include "support/allocation_counter.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

TEST(ConditionedSourceAllocations, NoneAfterConstruction) {
    KeyedToneSettings s;
    s.wpm = 25.0;
    s.amplitude = 0.2;
    s.noiseRms = 0.05;
    s.leadingSilenceS = 12.0;  // the first acquisition finds no tone
    const std::vector<std::uint8_t> bytes = test::synthesizeBytes(
        s, "CQ CQ DE IK2XYZ IK2XYZ PSE K TNX FER CALL UR RST 599 QTH MILANO TNX FER CALL");
    for (bool holdBack : {true, false}) {
        SCOPED_TRACE(holdBack ? "held" : "live");
        test::MemorySource raw(bytes, 1000);
        AutoOptions options;
        options.holdBack = holdBack;
        ConditionedSource source(raw, s.sampleRateHz, options);
        std::vector<std::uint8_t> block(kMaxBlockSamples);
        std::size_t total = 0;
        long allocations = 0;
        {
            const test::AllocationCounter counter;
            while (const std::size_t n = source.readBlock(std::span(block.data(), 441))) {
                total += n;
            }
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_GT(total, bytes.size() / 2);
        EXPECT_TRUE(source.speed().dotSamples().has_value());
    }
}

}  // namespace
}  // namespace keldora
