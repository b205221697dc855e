// Where samples come from: the card's port from BLASTER, and a block-refilled sample reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace keldora {

// Unsigned 8-bit samples, silence at 128: an audio device, a file, the demo signal, a test array.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Fills the front of `out` and says how many samples it wrote; 0 means the end of input.
    // A live source waits until it has at least one sample.
    virtual std::size_t readBlock(std::span<std::uint8_t> out) = 0;
};

// The largest block the loop takes at once. The palette sums of a block must fit their fields.
inline constexpr std::size_t kMaxBlockSamples = 16384;

struct Sampler {
    SampleSource* source = nullptr;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kMaxBlockSamples);
    std::size_t blockSamples = kMaxBlockSamples;  // how much of `block` one refill asks for
    std::size_t next = 0;                         // index of the next sample in `block`
    std::size_t end = 0;                          // samples held in `block`
    bool ended = false;                           // the source has reported the end of input
    std::int64_t takenBefore = 0;                 // samples of the blocks before this one
};

// Samples handed out so far, from the start of the input.
inline std::int64_t samplesTaken(const Sampler& sampler) {
    return sampler.takenBefore + static_cast<std::int64_t>(sampler.next);
}

// The base port from the value of BLASTER: the hexadecimal digits right after the A field's
// letter, as a 16-bit value. No value or an empty one: no card. A value without an A field, or
// with no digit after the A, gives port 0.
std::optional<std::uint16_t> readBlasterPort(const char* blasterValue);

// Asks the source for the next block (one virtual call), once the block held is used up.
// False at the end of input.
bool refillSamples(Sampler& sampler);

// One sample, byte - 128. The port is that of the card; sources other than the card need none.
inline std::int16_t readSample(Sampler& sampler, [[maybe_unused]] std::int16_t port) {
    if (sampler.next == sampler.end && !refillSamples(sampler)) {
        return 0;
    }
    return static_cast<std::int16_t>(sampler.block[sampler.next++] - 128);
}

}  // namespace keldora
