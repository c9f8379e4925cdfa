// HTInitAll, the library's one-time start-up, and the per-thread start and
// end of a program's threads.

#include <pthread.h>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/platform.h"
#include "library/core/startup_hooks.h"
#include "library/core/work_thread.h"
#include "library/dns/inet.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/stream/presentation.h"
#include "library/time/clock.h"

extern "C" {
// Brings the library up once per process and gives a program's own threads their record. HTInitAll
// runs initialise_all through pthread_once and reports the stored result. HTInitThd then creates
// the record by way of the module registry and opens a session and a request on it, and HTEndThd
// undoes this in reverse. Both start-up and HTInitThd make sure that the HTVInit module is
// registered.
HTList *HTConversions = nullptr;
HTThdGlobals *HTVInit_create(int slot, int type, HTThdGlobals *record);
void HTVInit_destroy(int slot, int type, HTThdGlobals *record);
void HTVInit_init(int slot, int type, int context, HTThdGlobals *record);
void HTVInit_uninit(int slot, int type, int context, HTThdGlobals *record);
}

namespace {

pthread_mutex_t vinit_mutex = PTHREAD_MUTEX_INITIALIZER;
bool vinit_registered = false;
pthread_once_t init_once = PTHREAD_ONCE_INIT;
bool init_result = false;

// The flag is tested and set under the mutex, so just one caller goes on to add the module.
void register_vinit() {
    pthread_mutex_lock(&vinit_mutex);
    const bool needed = !vinit_registered;
    vinit_registered = true;
    pthread_mutex_unlock(&vinit_mutex);
    if (needed) HTWorkThread_addModule("HTVInit", HTVInit_create, HTVInit_destroy, HTVInit_init, HTVInit_uninit);
}

void initialise_all() {
    timeRep_init();                                      // 1. (the registration mutex is static)
    HTStartup_socketLayer();                             // 2.
    Counters_init();
    HTDNSCache_init();
    // pthread_once does not run this again, so after an early return HTInitAll answers 0 for the
    // rest of the process.
    if (!HTThreadKeys_create()) return;                  // 3.
    HTExc_init();
    // Has to precede the other modules: HTVInit_create ignores the record handed to it and makes a
    // new one, which the later create functions then receive.
    register_vinit();                                    // 4.
    HTMemPool_register();
    if (!HTAtom_createMutex()) return;                   // 5.
    HTAtom_Init();                                       // 6.
    HTList_register();
    HTLoadGlobalAtoms();
    HTPresentation_register();
    HTConversions = HTList_new(nullptr);
    HTStartup_protocols();                               // 7.
    HTGlobalSignalSetup();                               // 8.
    init_result = true;
}

}  // namespace

extern "C" {

// Callers that arrive during the first run wait in pthread_once, so they read init_result only
// after it is final.
int HTInitAll(int, int) {
    pthread_once(&init_once, initialise_all);
    return init_result ? 1 : 0;
}

HTThdGlobals *HTInitThd(int type) {
    register_vinit();
    HTThdGlobals *record = HTWorkThread_threadCreate(type);
    HTWorkThread_svcThreadStartWork(type, record);
    return record;
}

// Ends the request and the session first, while the record still exists; the exit call frees it,
// so the caller must drop its pointer.
void HTEndThd(int type, HTThdGlobals *record) {
    HTWorkThread_svcThreadEndWork(type, record);
    HTWorkThread_threadExit(type, record);
}

}  // extern "C"
