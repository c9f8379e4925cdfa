// The work-thread module registry and the per-thread start and end calls.

#include "library/core/work_thread.h"

#include <pthread.h>

#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/trace/trace.h"
#include "runtime/threads/pmutex.h"

extern "C" {
// Keeps a table of modules, each with optional create, destroy, init and uninit functions, and
// calls them at the matching points of a thread's life. Registration appends under a mutex, while
// the walks read the table without it, relying on the published count. Threads go through create,
// SESSION start, REQUEST start, then REQUEST end, SESSION end and exit. Starting steps walk the
// slots upwards and ending steps downwards, so a module is taken down before those it may depend
// on.
HTWorkThreadModule Functions[HT_MAX_MODULES];
// Slots below this count are complete and are neither changed nor removed afterwards, which is
// what lets readers do without the lock.
int NumFunctions = 0;
HTTimerCallback HTTimer_callback = nullptr;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTWRKTHD");

// Indexed by thread type, so the order is part of the meaning: a name put in the middle would
// shift the ones after it.
const char *const kThreadTypeNames[16] = {
    "Accept thread",
    "Worker thread",
    "Log thread",
    "GC thread",
    "Restart thread",
    "Timer thread",
    "SNMP thread",
    "Net-monitor thread",
    "NT Performance Monitor thread",
    "JVM (Evil!) thread",
    "JVM (Evil!) main thread",
    "Divine thread",
    "Unknown thread type 12",
    "Unknown thread type 13",
    "Unknown thread type 14",
    "Unknown thread type 15",
};

const char *const kContextNames[4] = {"INVALID CONTEXT 0", "SESSION", "REQUEST", "INVALID CONTEXT 3"};

// Serialises registrations only; a thread walking the table does not take it.
pthread_mutex_t registration_mutex = PTHREAD_MUTEX_INITIALIZER;

// The acquire load pairs with the release store in HTWorkThread_addModule: whoever sees the new
// count also sees the filled slot.
int module_count() { return __atomic_load_n(&NumFunctions, __ATOMIC_ACQUIRE); }

unsigned long thread_number() { return static_cast<unsigned long>(pthread_self()); }

template <typename F>
unsigned long address_of(F function) {
    return reinterpret_cast<unsigned long>(function);
}

// The closing trace of a walk appears at the medium level for worker threads, but needs the high
// level for other types.
int done_level(int type) { return type == HT_THREAD_WORKER ? HT_TRACE_MEDIUM : HT_TRACE_HIGH; }

void set_thread_record(HTThdGlobals *record) {
    if (HTThreadKeys_create()) pthread_setspecific(GetHTThreadKey(), record);
}

enum class Order { Forward, Backward };

// Walks the registered modules in slot order (or backwards), tracing each
// module's call or its absence at the high level of "workthread-callback".
// A null `calling` format leaves the call's trace to the caller.
template <typename Has, typename Call>
void for_each_module(Order order, Has has, const char *calling, const char *missing, Call call) {
    // Read once per walk, so a module added meanwhile is not visited until the next walk. A thread
    // already running can therefore get init calls for a module whose create function it never
    // ran.
    const int count = module_count();
    for (int i = 0; i < count; ++i) {
        // With 3 modules, Forward visits slots 0, 1, 2 and Backward 2, 1, 0.
        const int slot = order == Order::Forward ? i : count - 1 - i;
        const HTWorkThreadModule &module = Functions[slot];
        if (!has(module)) {
            HT_TRACE_AT(HT_TRACE_workthread_callback, HT_TRACE_HIGH, missing, module.name);
            continue;
        }
        if (calling != nullptr) HT_TRACE_AT(HT_TRACE_workthread_callback, HT_TRACE_HIGH, calling, module.name);
        call(slot, module);
    }
}

}  // namespace

extern "C" {

// Types 0 to 15 come from the table, so 12 gives "Unknown thread type 12"; 16 or a negative value
// gives the text without a number.
const char *HTWorkThread_typeName(int type) {
    if (type < 0 || type >= 16) return "Unknown thread type";
    return kThreadTypeNames[type];
}

const char *HTWorkThread_contextName(int context) {
    if (context < 0 || context > 3) return "INVALID CONTEXT";
    return kContextNames[context];
}

// Returns the module's slot, or -1 for a null name or a full table. The name identifies a module:
// adding it again returns the existing slot and ignores the new functions.
int HTWorkThread_addModule(const char *name, HTModuleCreate create, HTModuleDestroy destroy, HTModuleInit init,
                           HTModuleUninit uninit) {
    if (name == nullptr) return -1;
    // The copy is made before the mutex, so that an out-of-memory jump leaves it free.
    char *copy = HTAlloc_strdup(name);
    if (copy == nullptr) out_of_memory(kSourceId, "HTWorkThread_addModule", __LINE__, std::strlen(name) + 1);
    pthread_mutex_lock(&registration_mutex);
    // A plain read is enough here, because the count is changed only under this mutex.
    const int count = NumFunctions;
    for (int slot = 0; slot < count; ++slot) {
        if (std::strcmp(Functions[slot].name, name) != 0) continue;
        pthread_mutex_unlock(&registration_mutex);
        // The table keeps the copy only when a slot is taken, so each refusal has to free it.
        HTAlloc_free(copy);
        HT_TRACE(HT_TRACE_workthread, "Not adding.. thread-init functions for module \"%s\".\n", name);
        return slot;
    }
    if (count >= HT_MAX_MODULES) {
        pthread_mutex_unlock(&registration_mutex);
        HTAlloc_free(copy);
        HT_TRACE(HT_TRACE_workthread, "Not adding.. thread-init functions for module \"%s\": all %d slots are taken.\n",
                 name, HT_MAX_MODULES);
        return -1;
    }
    // The slot is filled before the count is raised. In the other order a walking thread could
    // call through a slot not yet written.
    Functions[count] = HTWorkThreadModule{create, destroy, init, uninit, copy};
    __atomic_store_n(&NumFunctions, count + 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&registration_mutex);
    if (HTTrace_module(HT_TRACE_workthread)) {
        tfprintf(stderr, "Added....... thread-init functions for module \"%s\" in slot %d.\n", name, count);
        tfprintf(stderr, "............ %lu\n", address_of(create));
        tfprintf(stderr, "............ %lu\n", address_of(destroy));
        tfprintf(stderr, "............ %lu\n", address_of(init));
        tfprintf(stderr, "............ %lu\n", address_of(uninit));
    }
    return count;
}

// Hands the record from one create function to the next: the first gets null, and what the last
// returns is the result. A create function must therefore return the record it was given, unless
// it makes the record itself. With no create functions registered the result is null.
HTThdGlobals *HTWorkThread_threadCreate(int type) {
    HTThdGlobals *record = nullptr;
    for_each_module(
        Order::Forward, [](const HTWorkThreadModule &module) { return module.create != nullptr; },
        "Create Fn... for module \"%s\" being called.\n", "Create Fn... not defined for module \"%s\".\n",
        [&](int slot, const HTWorkThreadModule &module) {
            record = module.create(slot, type, record);
            // Updated after each step, so that the next module's create function can already find
            // the record through the thread key.
            set_thread_record(record);
        });
    HT_TRACE_AT(HT_TRACE_workthread_callback, done_level(type), "Create Fns.. done for thread %lu (thread type %d)\n",
                thread_number(), type);
    return record;
}

void HTWorkThread_threadExit(int type, HTThdGlobals *record) {
    for_each_module(
        Order::Backward, [](const HTWorkThreadModule &module) { return module.destroy != nullptr; },
        "Destroy Fn.. for module \"%s\" being called.\n", "Destroy Fn.. not defined for module \"%s\".\n",
        [&](int slot, const HTWorkThreadModule &module) { module.destroy(slot, type, record); });
    // The record may be freed by now, so only the pointer is compared, not its contents. The key
    // is cleared just when it is the calling thread's own record, so ending some other one leaves
    // the caller's in place.
    if (lib_gettp() == record) set_thread_record(nullptr);
    HT_TRACE_AT(HT_TRACE_workthread_callback, done_level(type), "Destroy Fns. done for thread %lu (thread type %d)\n",
                thread_number(), type);
}

// Each init function is called for each context and must test the context itself, as HTVInit_init
// does.
void HTWorkThread_threadStartWork(int type, int context, HTThdGlobals *record) {
    for_each_module(
        Order::Forward, [](const HTWorkThreadModule &module) { return module.init != nullptr; },
        "Init Fn..... for module \"%s\" being called.\n", "Init Fn..... not defined for module \"%s\".\n",
        [&](int slot, const HTWorkThreadModule &module) { module.init(slot, type, context, record); });
    HT_TRACE_AT(HT_TRACE_workthread_callback, done_level(type),
                "Init Fns.... done for thread %lu (thread type %d) in context %s.\n", thread_number(), type,
                HTWorkThread_contextName(context));
}

void HTWorkThread_threadEndWork(int type, int context, HTThdGlobals *record) {
    for_each_module(
        Order::Backward, [](const HTWorkThreadModule &module) { return module.uninit != nullptr; },
        nullptr, "Uninit Fn... not defined for module \"%s\".\n",
        [&](int slot, const HTWorkThreadModule &module) {
            HT_TRACE_AT(HT_TRACE_workthread_callback, HT_TRACE_HIGH,
                        "Uninit Fn... for module \"%s\" (@%lu) being called.\n", module.name,
                        address_of(module.uninit));
            module.uninit(slot, type, context, record);
        });
    HT_TRACE_AT(HT_TRACE_workthread_callback, done_level(type),
                "Uninit Fns.. done for thread %lu (thread type %d) in context %s.\n", thread_number(), type,
                HTWorkThread_contextName(context));
}

// The session opens first because request work builds on it; a session start after the request
// start would clear state that the request may already use.
void HTWorkThread_svcThreadStartWork(int type, HTThdGlobals *record) {
    HTWorkThread_threadStartWork(type, HT_CONTEXT_SESSION, record);
    HTWorkThread_threadStartWork(type, HT_CONTEXT_REQUEST, record);
    HT_TRACE(HT_TRACE_workthread, "Start-Work.. functions called for service-thread type %s.\n",
             HTWorkThread_typeName(type));
}

// Mirrors the start: the request is closed while its session, with the origin connection, is still
// there.
void HTWorkThread_svcThreadEndWork(int type, HTThdGlobals *record) {
    HTWorkThread_threadEndWork(type, HT_CONTEXT_REQUEST, record);
    HTWorkThread_threadEndWork(type, HT_CONTEXT_SESSION, record);
    HT_TRACE(HT_TRACE_workthread, "End-Work.... functions called for service-thread type %s.\n",
             HTWorkThread_typeName(type));
}

// Replaces the earlier callback, as only one is held; passing null removes it.
void HTTimer_setCallbacks(HTTimerCallback function) { HTTimer_callback = function; }
void ProfilingSetup(void) {}

}  // extern "C"
