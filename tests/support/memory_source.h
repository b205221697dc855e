// Sample sources over bytes held in memory, for tests and benchmarks. The bytes stay the
// caller's and must outlive the source; a block never holds more than the caller asked for.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "pc/sampler.h"

namespace keldora::test {

inline constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// Hands out `samples` once, in blocks of at most `piece` samples or as `cut` chooses, then 0.
// Counts the reads, the ones that find the end included.
class MemorySource final : public SampleSource {
public:
    // The length a block has (1 or more), given the samples handed out before it and the
    // length it would have uncut.
    using BlockCut = std::function<std::size_t(std::size_t delivered, std::size_t length)>;

    explicit MemorySource(std::span<const std::uint8_t> samples, std::size_t piece = kAnyLength)
        : samples_(samples), piece_(piece) {}
    MemorySource(std::span<const std::uint8_t> samples, BlockCut cut)
        : samples_(samples), cut_(std::move(cut)) {}

    std::size_t readBlock(std::span<std::uint8_t> out) override {
        ++reads_;
        std::size_t n = std::min({out.size(), piece_, samples_.size() - delivered_});
        if (n > 0 && cut_) {
            n = cut_(delivered_, n);
        }
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(delivered_), n, out.begin());
        delivered_ += n;
        return n;
    }

    std::size_t reads() const { return reads_; }
    std::size_t delivered() const { return delivered_; }

private:
    std::span<const std::uint8_t> samples_;
    std::size_t piece_ = kAnyLength;
    BlockCut cut_;
    std::size_t delivered_ = 0;
    std::size_t reads_ = 0;
};

// Hands out `recording` over and over, every block full, until `limit` samples have gone out.
class RepeatingSource final : public SampleSource {
public:
    explicit RepeatingSource(std::span<const std::uint8_t> recording,
                             std::size_t limit = kAnyLength)
        : recording_(recording), left_(limit) {
        assert(!recording_.empty());
    }

    std::size_t readBlock(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), left_);
        for (std::size_t done = 0; done < n;) {
            const std::size_t run = std::min(n - done, recording_.size() - at_);
            std::copy_n(recording_.begin() + static_cast<std::ptrdiff_t>(at_), run,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
            done += run;
            at_ = at_ + run == recording_.size() ? 0 : at_ + run;
        }
        left_ -= n;
        return n;
    }

private:
    std::span<const std::uint8_t> recording_;
    std::size_t left_;
    std::size_t at_ = 0;
};

}  // namespace keldora::test
