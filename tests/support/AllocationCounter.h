#pragma once

#include <cstddef>

/** False in sanitizer builds, where the allocator is the sanitizer's; skip counts then. */
bool allocationCountingAvailable();

/** Counts heap allocations made by the calling thread while a scope is open.
    The test binaries replace the global operator new; counting is per thread, so
    the message thread or a test runner's bookkeeping never shows up in a count. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations made on this thread since construction. */
    std::size_t count() const;

private:
    std::size_t start;
};
