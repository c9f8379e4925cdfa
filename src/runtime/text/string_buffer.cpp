#include "runtime/text/string_buffer.h"

#include <cstdlib>

#if !REZ_SLIM_STRINGS  // the slim build takes its buffers in runtime/slim/slim_string_buffer.cpp
void* StringBuffer_Allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void StringBuffer_Release(void* block) { std::free(block); }
#endif
