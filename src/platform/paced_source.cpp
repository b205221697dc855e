/*
 * Hands out the inner source's samples no faster than real time. Each block waits until its first
 * sample is due, counted from the first call, so a late block is made up by the next ones and
 * delays do not add up.
 */
#include "platform/paced_source.h"

#include <algorithm>

#include "platform/process.h"

namespace keldora {

PacedSource::PacedSource(SampleSource& inner, int rateHz, bool silenceAtEnd)
    : inner_(inner),
      rateHz_(std::max(1, rateHz)),
      chunkSamples_(static_cast<std::size_t>(std::max<std::int64_t>(1, rateHz_ / 100))),
      silenceAtEnd_(silenceAtEnd) {}

std::size_t PacedSource::readBlock(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return 0;
    }
    if (startNs_ == 0) {
        startNs_ = monotonicNs();
    }
    // The time of the next sample, split so that the product cannot overflow in any run.
    const auto done = static_cast<std::int64_t>(delivered_);
    // At 8000 Hz, sample 12000 is due 1 s + 4000 * 1000000000 / 8000 ns = 1.5 s after the start.
    const std::int64_t dueNs =
        startNs_ + (done / rateHz_) * 1000000000 + (done % rateHz_) * 1000000000 / rateHz_;
    while (!stopRequested() && monotonicNs() < dueNs) {
        sleepUntilNs(dueNs);
    }
    if (stopRequested()) {
        return 0;
    }

    const std::span<std::uint8_t> chunk = out.first(std::min(out.size(), chunkSamples_));
    std::size_t n = 0;
    if (!innerEnded_) {
        n = inner_.readBlock(chunk);
        // Remembered, so the inner source is not read again after its first 0.
        innerEnded_ = n == 0;
    }
    if (innerEnded_) {
        if (!silenceAtEnd_) {
            return 0;
        }
        std::fill(chunk.begin(), chunk.end(), std::uint8_t{128});
        n = chunk.size();
    }
    // Silence counts too, so it is paced like the input.
    delivered_ += n;
    return n;
}

}  // namespace keldora
