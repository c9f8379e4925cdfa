#pragma once
// Where sstring's three buffers come from and go back to. Kept to this one pair
// so that a build whose strings take their memory elsewhere swaps only this file.

#include <cstddef>

// A block of the given size, or null when none can be had.
void* StringBuffer_Allocate(std::size_t bytes);
// Returns a block from StringBuffer_Allocate; null is ignored.
void StringBuffer_Release(void* block);

// Raises deruError 12 when strings cannot get memory at all right now (the slim
// build with no memory service bound); does nothing where the heap serves them.
void StringBuffer_RequireSource();
// Hands a buffer of a tared string to the memory service's tare operation; null
// is ignored. The full build only records the tare flag, so this does nothing there.
void StringBuffer_Tare(void* block);
