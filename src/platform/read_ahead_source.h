// A source read on a thread of its own, a few blocks ahead of the decoder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pc/sampler.h"

namespace keldora {

// Reading and converting a file overlap with decoding: a thread fills a ring of kBlocks blocks
// from `inner` while the loop takes them. The samples and their order are the inner source's.
// `inner` must be one whose readBlock always comes back (a file, not a live input): the
// destructor waits for the block being read.
class ReadAheadSource final : public SampleSource {
public:
    // Large blocks by default: the two threads meet once every 256 K samples, not once a loop
    // block. A consumer far slower than the reader (the automatic mode) needs less.
    static constexpr std::size_t kBlockSamples = std::size_t{1} << 18;
    explicit ReadAheadSource(std::unique_ptr<SampleSource> inner,
                             std::size_t blockSamples = kBlockSamples);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    std::size_t readBlock(std::span<std::uint8_t> out) override;

private:
    static constexpr std::size_t kBlocks = 4;
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
        std::size_t next = 0;
    };

    void readAhead();  // the thread

    std::unique_ptr<SampleSource> inner_;
    std::vector<Block> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the ring's first full block and how many are full, the end of the
    // inner source, and the destructor's request to stop.
    std::size_t head_ = 0;
    std::size_t full_ = 0;
    bool ended_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace keldora
