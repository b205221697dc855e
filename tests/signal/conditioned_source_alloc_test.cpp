// The conditioned source allocates nothing once built: not while it acquires, not per block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signal/conditioned_source.h"
#include "signal/keyed_tone.h"
#include "support/allocation_counter.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

TEST(ConditionedSourceAllocations, NoneAfterConstruction) {
    // A clear signal, and one at -10 dB in 2500 Hz (noise 3.3 times the peak at 11025 Hz),
    // whose key the slot detector decides on the clock it finds, as whole characters.
    struct Case {
        const char* name;
        double wpm;
        double amplitude;
        double noiseRms;
        int rateHz;
    };
    const Case cases[] = {{"clear", 25.0, 0.2, 0.05, 22050}, {"weak", 20.0, 0.05, 0.165, 11025}};
    for (const Case& c : cases) {
        KeyedToneSettings s;
        s.wpm = c.wpm;
        s.amplitude = c.amplitude;
        s.noiseRms = c.noiseRms;
        s.sampleRateHz = c.rateHz;
        s.leadingSilenceS = 12.0;  // the first acquisition finds no tone
        const std::vector<std::uint8_t> bytes = test::synthesizeBytes(
            s, "CQ CQ DE IK2XYZ IK2XYZ PSE K TNX FER CALL UR RST 599 QTH MILANO TNX FER CALL");
        for (bool holdBack : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (holdBack ? " held" : " live"));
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
}

}  // namespace
}  // namespace keldora
