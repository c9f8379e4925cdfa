/*
 * Starts the full build's memory manager, and at shutdown checks for leaks before closing it.
 */
#include "admin/components/frame/plugin_entry.h"
#include "runtime/core/memory.h"

bool ComponentFrame_InitFull() {
    (void)MemMgr_Init();
    return true;
}

void ComponentFrame_ShutdownFull() {
    MemMgr_CheckForLeaks();
    MemMgr_ShutDown();
}
