#pragma once

#include <cstddef>

// A test program that links library failing_allocation has every global operator new replaced:
// allocations come from malloc, and once armed the k-th allocation after arming fails (the
// throwing forms throw std::bad_alloc, the nothrow forms return nullptr); later ones succeed
// again. Allocations on every thread count. Never linked into the program that users run.

// Counts allocations from now on and makes the k-th fail; 0 only counts.
void armAllocationFailure(std::size_t k);
// Stops counting; allocationsSinceArming() keeps the count.
void disarmAllocationFailure();
// The allocations since the last arming (the failed one included).
std::size_t allocationsSinceArming();
// Whether the allocation that was to fail has failed.
bool allocationFailed();
