#include "band/channel_pool.h"

namespace keldora {

ChannelPool::ChannelPool(unsigned threads) {
    for (unsigned t = 1; t < threads; ++t) {
        workers_.emplace_back([this] { serve(); });
    }
}

ChannelPool::~ChannelPool() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

void ChannelPool::runErased(std::size_t count, void* work, Call call) {
    if (workers_.empty() || count < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            call(work, i);
        }
        return;
    }
    {
        // A worker that woke late for the last pass may still be looking for work in it.
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return active_ == 0; });
        work_ = work;
        call_ = call;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        completed_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    drain();
    // Done when every call has returned, not when every worker has woken: on a busy machine a
    // worker that is slow to be scheduled would hold up every pass.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return completed_.load(std::memory_order_acquire) == count; });
}

void ChannelPool::drain() {
    std::size_t done = 0;
    for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        call_(work_, i);
        ++done;
    }
    if (done > 0 && completed_.fetch_add(done, std::memory_order_acq_rel) + done == count_) {
        const std::lock_guard lock(mutex_);
        done_.notify_all();
    }
}

void ChannelPool::serve() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            ++active_;
        }
        drain();
        const std::lock_guard lock(mutex_);
        if (--active_ == 0) {
            done_.notify_all();
        }
    }
}

}  // namespace keldora
