#include "runtime/core/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/core/deru_error.h"

namespace {

// The tracking manager is never activated; its state exists so that start-up and
// shutdown keep their counting behaviour.
int cInitialized = 0;
unsigned char mrArray[16384];
unsigned long nTotalAllocated = 0;

}  // namespace

void MemReallocArrayFunction(void** array, unsigned int elementSize, unsigned int* capacity,
                             unsigned int needed, unsigned int step) {
    if (*capacity >= needed) return;
    if (step == 0) deruError_Raise(EINVAL);

    // Rounded in 64 bits: a count that does not fit the 32-bit capacity is refused
    // rather than wrapped to a smaller block.
    const std::uint64_t rounded =
        std::uint64_t{step} * ((std::uint64_t{needed} + step - 1) / step);
    if (rounded == 0 || rounded > UINT32_MAX) deruError_Raise(EINVAL);
    const auto new_capacity = static_cast<unsigned int>(rounded);

    std::size_t new_bytes = 0;
    if (__builtin_mul_overflow(std::size_t{elementSize}, std::size_t{new_capacity}, &new_bytes))
        deruError_Raise(EINVAL);

    auto* block = static_cast<unsigned char*>(std::malloc(new_bytes == 0 ? 1 : new_bytes));
    if (block == nullptr) deruError_Raise(ENOMEM);

    const std::size_t old_bytes =
        *array == nullptr ? 0 : std::size_t{elementSize} * std::size_t{*capacity};
    if (old_bytes != 0) std::memcpy(block, *array, old_bytes);
    std::memset(block + old_bytes, 0, new_bytes - old_bytes);
    std::free(*array);

    *array = block;
    *capacity = new_capacity;
}

bool MemMgr_Init() {
    if (cInitialized++ == 0) {
        std::memset(mrArray, 0, sizeof mrArray);
        nTotalAllocated = 0;
    }
    return true;
}

void MemMgr_ShutDown() { --cInitialized; }

bool MemMgr_IsDERUMemoryManagerInUse() { return false; }

void MemMgr_PrintMemUsage() {}

void MemMgr_VerifyIntegrity() {
    Debug_Print("The memory manager is not active.  The attempt to verify heap integrity failed.");
}

void MemMgr_CheckForLeaks() {}

void Debug_Print(const char*, ...) {}
