// Hands out another source's samples no faster than real time, for a file or the demo signal
// shown on the operator's screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/sampler.h"

namespace keldora {

class PacedSource final : public SampleSource {
public:
    // `inner` must outlive this source. With `silenceAtEnd`, the end of `inner` is followed by
    // silence (128) at the real rate forever; without it, the end of `inner` is the end.
    PacedSource(SampleSource& inner, int rateHz, bool silenceAtEnd);

    // Waits until the monotonic clock reaches the time of the block's first sample, then hands
    // out at most ~10 ms of samples. 0 at once on a stop signal.
    std::size_t readBlock(std::span<std::uint8_t> out) override;

    // Samples handed out so far.
    std::uint64_t delivered() const { return delivered_; }

private:
    SampleSource& inner_;
    std::int64_t rateHz_;
    std::size_t chunkSamples_;
    bool silenceAtEnd_;
    bool innerEnded_ = false;
    std::int64_t startNs_ = 0;  // the time of sample 0, set by the first read
    std::uint64_t delivered_ = 0;
};

}  // namespace keldora
