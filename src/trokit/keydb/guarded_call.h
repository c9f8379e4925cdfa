#pragma once
// The body of an exported call: exceptions never cross into C callers, and
// every failure leaves a trace line (call and status, nothing else).

#include <new>

#include "trace.h"

namespace trokit {

// Both libraries number "internal" 3 and "out of memory" 4.
template <typename Body>
int GuardedCall(const char* call, Body body) {
    constexpr int kInternal = 3;
    constexpr int kNoMemory = 4;
    int status;
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        status = kNoMemory;
    } catch (...) {
        status = kInternal;
    }
    if (status != 0) Trace("%s failed: status %d", call, status);
    return status;
}

}  // namespace trokit
