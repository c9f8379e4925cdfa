#include "runtime/slim/lib_derulite.h"

#include <atomic>

namespace {
// Written only by Init and ShutDown; read by every string operation, possibly on
// component threads.
std::atomic<PluginMemory*> ptrPM{nullptr};
}  // namespace

bool LibDERULite_Init(PluginMemory* memory) {
    if (memory == nullptr) return false;
    PluginMemory* expected = nullptr;
    return ptrPM.compare_exchange_strong(expected, memory);
}

void LibDERULite_ShutDown() { ptrPM.store(nullptr); }

PluginMemory* LibDERULite_GetMemLibrary() { return ptrPM.load(); }
