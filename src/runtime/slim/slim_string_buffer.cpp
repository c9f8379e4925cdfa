// Where the slim build's string buffers come from: the memory service that the
// plug-in bound at its start-up.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "rez/plugin_memory.h"
#include "runtime/core/deru_error.h"
#include "runtime/slim/lib_derulite.h"
#include "runtime/text/string_buffer.h"

namespace {

// Without a service (or when it has no memory left) a string cannot be made, and
// the failure is raised as a deruError, whose own (empty) text is a string too.
// The allocation that fails returns null; the ones the raise itself makes while
// that failure is under way are served from the C heap, so the error can be
// thrown at all.
thread_local bool failureUnderWay = false;

std::mutex emergencyMutex;
std::unordered_set<void*>& EmergencyBlocks() {
    static auto* blocks = new std::unordered_set<void*>();  // lives as long as any string
    return *blocks;
}

void* EmergencyBlock(std::size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(emergencyMutex);
    EmergencyBlocks().insert(block);
    return block;
}

bool IsEmergency(void* block) {
    std::lock_guard<std::mutex> lock(emergencyMutex);
    return EmergencyBlocks().count(block) != 0;
}

bool ReleaseIfEmergency(void* block) {
    {
        std::lock_guard<std::mutex> lock(emergencyMutex);
        if (EmergencyBlocks().erase(block) == 0) return false;
    }
    std::free(block);
    return true;
}

}  // namespace

void* StringBuffer_Allocate(std::size_t bytes) {
    if (failureUnderWay) return EmergencyBlock(bytes);
    if (PluginMemory* memory = LibDERULite_GetMemLibrary())
        if (void* block = memory->malloc(static_cast<unsigned long>(bytes == 0 ? 1 : bytes)))
            return block;
    failureUnderWay = true;
    return nullptr;
}

void StringBuffer_Release(void* block) {
    if (block == nullptr) return;
    if (ReleaseIfEmergency(block)) {
        // The raise that needed these blocks is over once it gives one back.
        failureUnderWay = false;
        return;
    }
    // A block from a service that is no longer bound stays where it is: it
    // belongs to that service's heap, and guessing another owner could corrupt it.
    if (PluginMemory* memory = LibDERULite_GetMemLibrary()) memory->free(block);
}

void StringBuffer_RequireSource() {
    if (LibDERULite_GetMemLibrary() != nullptr) return;
    failureUnderWay = true;  // the error's own text then comes from the C heap
    deruError_Raise(ENOMEM);
}

void StringBuffer_Tare(void* block) {
    // Blocks that carried an error's text never came from the service.
    if (block == nullptr || IsEmergency(block)) return;
    if (PluginMemory* memory = LibDERULite_GetMemLibrary()) memory->tare(block);
}
