/*
 * Runs an inner source on its own thread and hands its samples on in order through a ring of
 * blocks. readAhead() fills the block after the full ones and counts it in full_; readBlock()
 * empties the one at head_ and gives it back. The mutex guards the ring's counters, while the
 * samples are copied outside it. Both sides wait on changed_, and only one consumer at a time may
 * call readBlock().
 */
#include "platform/read_ahead_source.h"

#include <algorithm>

namespace keldora {

ReadAheadSource::ReadAheadSource(std::unique_ptr<SampleSource> inner, std::size_t blockSamples)
    : inner_(std::move(inner)),
      blocks_(kBlocks, Block{std::vector<std::uint8_t>(std::max<std::size_t>(1, blockSamples))}),
      thread_([this] { readAhead(); }) {}

ReadAheadSource::~ReadAheadSource() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAheadSource::readAhead() {
    for (;;) {
        std::size_t at = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || full_ < kBlocks; });
            if (stopping_) {
                return;
            }
            // With head_ 3 and full_ 2, blocks 3 and 0 are full and block 1 is next.
            at = (head_ + full_) % kBlocks;
        }
        // The block past the full ones is this thread's alone until it is counted full.
        Block& block = blocks_[at];
        const std::size_t n = inner_->readBlock(block.bytes);
        {
            const std::lock_guard lock(mutex_);
            if (n == 0) {
                ended_ = true;
            } else {
                block.size = std::min(n, block.bytes.size());
                block.next = 0;
                ++full_;
            }
        }
        changed_.notify_all();
        if (n == 0) {
            return;
        }
    }
}

std::size_t ReadAheadSource::readBlock(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return 0;
    }
    Block* block = nullptr;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return full_ > 0 || ended_; });
        // Blocks read before the end are still handed out; only then does 0 report it.
        if (full_ == 0) {
            return 0;
        }
        block = &blocks_[head_];
    }
    // The first full block is this side's alone until it is handed back.
    const std::size_t n = std::min(out.size(), block->size - block->next);
    // Takes from one block only, so an answer can be shorter than `out` before the end.
    std::copy_n(block->bytes.data() + block->next, n, out.data());
    block->next += n;
    if (block->next == block->size) {
        {
            const std::lock_guard lock(mutex_);
            head_ = (head_ + 1) % kBlocks;
            --full_;
        }
        changed_.notify_all();
    }
    return n;
}

}  // namespace keldora
