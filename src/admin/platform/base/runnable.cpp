/*
 * Hands the object itself to a managed thread as its argument, so it must stay alive until Run
 * returns there.
 */
#include "admin/platform/base/runnable.h"

#include "runtime/threads/managed_thread.h"

void Runnable::StartThread(void* object) { (void)static_cast<Runnable*>(object)->Run(); }

bool Runnable::RunAsynch() {
    thread_id_ = pthread_create_managed(&Runnable::StartThread, this);
    return thread_id_ != -1;
}
