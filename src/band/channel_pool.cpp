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
        const std::lock_guard lock(mutex_);
        work_ = work;
        call_ = call;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = workers_.size();
        ++generation_;
    }
    wake_.notify_all();
    drain();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
}

void ChannelPool::drain() {
    for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        call_(work_, i);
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
        }
        drain();
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

}  // namespace keldora
