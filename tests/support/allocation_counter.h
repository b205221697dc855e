// Counts heap allocations, for tests that expect none on a hot path. Its library replaces the
// global allocation functions, so only the tests that count link it.
#pragma once

namespace keldora::test {

// Counts the allocations made on any thread while it lives (one counter at a time).
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;
};

}  // namespace keldora::test
