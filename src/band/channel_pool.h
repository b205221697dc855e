// Threads for the skimmer's channels: one call hands every open channel its share of a block,
// spread over the threads, and returns when all are done. A channel is worked by one thread at
// a time and sees the same samples in the same order whatever the number of threads, so its
// copy does not depend on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace keldora {

class ChannelPool {
public:
    // `threads` in all, the caller's among them: 1 (or 0) starts none.
    explicit ChannelPool(unsigned threads);
    ~ChannelPool();
    ChannelPool(const ChannelPool&) = delete;
    ChannelPool& operator=(const ChannelPool&) = delete;

    // Calls work(i) once for every i below count, on any of the threads; returns when all
    // calls have returned. Allocates nothing.
    template <typename Work>
    void run(std::size_t count, Work& work) {
        runErased(count, &work, [](void* w, std::size_t i) { (*static_cast<Work*>(w))(i); });
    }

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

private:
    using Call = void (*)(void*, std::size_t);
    void runErased(std::size_t count, void* work, Call call);
    void drain();
    void serve();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    std::size_t active_ = 0;  // workers inside a pass
    bool stop_ = false;
    void* work_ = nullptr;
    Call call_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> completed_{0};
};

}  // namespace keldora
