#pragma once
// Where sstring's three buffers come from and go back to. Kept to this one pair
// so that a build whose strings take their memory elsewhere swaps only this file.

#include <cstddef>

// A block of the given size, or null when none can be had.
void* StringBuffer_Allocate(std::size_t bytes);
// Returns a block from StringBuffer_Allocate; null is ignored.
void StringBuffer_Release(void* block);
