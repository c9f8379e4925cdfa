/*
 * Starts the file layer before the memory manager and stops them in that same order, with one flag
 * set only when both starts succeed.
 */
#include "admin/platform/host/libderu_init.h"

#include "runtime/core/memory.h"
#include "runtime/files/file_io.h"

namespace {

int library_initialised = 0;

}  // namespace

bool LibDERU_Init() {
    if (library_initialised) return true;
    int result = FileIO_Init();
    if (result) result = MemMgr_Init() ? 1 : 0;
    library_initialised = result;
    return result != 0;
}

void LibDERU_ShutDown() {
    FileIO_ShutDown();
    MemMgr_CheckForLeaks();
    MemMgr_ShutDown();
    library_initialised = 0;
}
