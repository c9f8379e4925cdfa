#include "runtime/text/string_buffer.h"

#include <cstdlib>

void* StringBuffer_Allocate(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void StringBuffer_Release(void* block) { std::free(block); }
