// A lock-free ring of samples between one producer (an audio device's callback) and one consumer.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace keldora {

// The producer and the consumer each own one index; the indices only grow, and a slot is
// index & mask. When the ring is full the producer drops what does not fit and counts it: the
// oldest samples are kept, the consumer never sees a gap inside what it reads, and the producer
// never waits. No call allocates or locks except resize.
class SampleRing {
public:
    // Room for `capacity` samples, a power of two; allocates only to grow. Empties the ring.
    // Not while a producer or a consumer runs.
    void resize(std::size_t capacity) {
        assert(capacity > 0 && (capacity & (capacity - 1)) == 0);
        if (size_ < capacity) {
            samples_ = std::make_unique<float[]>(capacity);
            size_ = capacity;
            mask_ = capacity - 1;
        }
        write_.store(0);
        read_.store(0);
    }
    std::size_t capacity() const { return size_; }

    // Producer: stores sampleAt(i) for i from 0 while there is room, up to `count`; the rest
    // is counted as dropped. Answers how many went in.
    template <typename SampleAt>
    std::size_t push(std::size_t count, SampleAt&& sampleAt) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t free = size_ - (w - read_.load(std::memory_order_acquire));
        const std::size_t n = count < free ? count : free;
        float* const slots = samples_.get();
        for (std::size_t i = 0; i < n; ++i) {
            slots[(w + i) & mask_] = sampleAt(i);
        }
        write_.store(w + n, std::memory_order_release);
        if (n < count) {
            dropped_.fetch_add(count - n, std::memory_order_relaxed);
        }
        return n;
    }

    // Consumer: hands the oldest samples, up to out.size(), to out[i] = convert(sample) and
    // frees their slots. Answers how many.
    template <typename T, typename Convert>
    std::size_t pop(std::span<T> out, Convert&& convert) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t available = write_.load(std::memory_order_acquire) - r;
        const std::size_t n = available < out.size() ? available : out.size();
        const float* const slots = samples_.get();
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = convert(slots[(r + i) & mask_]);
        }
        read_.store(r + n, std::memory_order_release);
        return n;
    }

    // Consumer: the oldest samples that lie in one piece (up to the end of the storage), for a
    // reader that takes a pointer; consume() frees what it took. Once the ring has storage the
    // span's data() is never null, even when it is empty.
    std::span<const float> readable() const {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t available = write_.load(std::memory_order_acquire) - r;
        const std::size_t toEnd = size_ - (r & mask_);
        return {samples_.get() + (r & mask_), available < toEnd ? available : toEnd};
    }
    void consume(std::size_t count) {
        read_.store(read_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

    // Samples the producer could not store since the ring was made; any thread may ask.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<float[]> samples_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace keldora
