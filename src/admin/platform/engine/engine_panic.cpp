#include "admin/platform/engine/engine_panic.h"

#include <cstdio>
#include <cstdlib>

void EnginePanic(const char* message, const char* file, int line) {
    std::fprintf(stderr, "Internal error: %s (%s:%d)\n", message, file, line);
    std::fflush(stderr);
    // No static destructors: the engine may be in the middle of a call.
    std::_Exit(-1);
}
