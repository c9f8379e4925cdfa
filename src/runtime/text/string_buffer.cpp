#include "runtime/text/string_buffer.h"

#include <cstdlib>

// The slim build (REZ_SLIM_STRINGS) defines these functions in
// runtime/slim/slim_string_buffer.cpp, taking its memory from the host's service;
// both variants compile this file from the one source list, so it steps aside there.
#if !REZ_SLIM_STRINGS
void* StringBuffer_Allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void StringBuffer_Release(void* block) { std::free(block); }

void StringBuffer_RequireSource() {}

void StringBuffer_Tare(void*) {}
#endif
