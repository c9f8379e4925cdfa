// Process-wide counters, keys and thread starters.

#include "library/core/globals.h"

#include <limits.h>

#include <atomic>
#include <cstring>

#include "library/atoms/atom.h"
#include "library/sync/rwlock.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

extern "C" {
// Static storage, so the counters begin at zero. Code that goes through GlobalPerformanceCounters
// can be pointed at another block, which needs room for HT_PERFORMANCE_COUNTERS values.
long GlobalCounterMemory[HT_PERFORMANCE_COUNTERS];
long *GlobalPerformanceCounters = GlobalCounterMemory;
// No key until start-up makes one: PTHREAD_KEYS_MAX is never a key.
pthread_key_t tqos_key_value = PTHREAD_KEYS_MAX;
}

namespace {

pthread_key_t thread_key;
// Guards thread_key: the key has no meaning until this flag is true.
std::atomic<bool> thread_key_made{false};

HTSafeInt *outbound_associations = nullptr;
HTSafeInt *threads_counter = nullptr;
HTSafeInt *active_threads_counter = nullptr;
// The mirrors hold the last value stored for each counter, so that the Get functions read one
// atomic and do not touch the HTSafeInt.
std::atomic<int> threads_mirror{0};
std::atomic<int> active_threads_mirror{0};
std::atomic<int> persist_threads_active{0};
std::atomic<int> threads_started{0};
// 0 until the first outbound association is counted.
std::atomic<time_t> last_outbound_activity{0};

pthread_once_t attributes_once = PTHREAD_ONCE_INIT;
pthread_attr_t default_attributes;
pthread_attr_t small_stack_attributes;
bool small_stack_usable = false;

// Runs once, through pthread_once, before either starter uses the attributes. The stack size can
// be refused by the platform, and the outcome is kept for lmc_StartThread.
void make_attributes() {
    pthread_attr_init(&default_attributes);
    pthread_attr_init(&small_stack_attributes);
    small_stack_usable = pthread_attr_setstacksize(&small_stack_attributes, HT_LMC_STACK_SIZE) == 0;
}

// The key's destructor: a thread's end does not free its record, so whoever made the record must
// release it.
void do_nothing(void *) {}

pthread_t start_with(const pthread_attr_t *attributes, HTThreadFunction function, void *argument) {
    pthread_t thread{};
    // pthread_create returns its error code and does not set errno, hence the strerror on the
    // status.
    const int status = pthread_create(&thread, attributes, function, argument);
    if (status != 0) {
        HT_TRACE(HT_TRACE_syscall, "pthread_create failed. rc=%d %s\n", status, std::strerror(status));
        return 0;
    }
    return thread;
}

}  // namespace

extern "C" {

// Returns 1 when the key exists, also on a repeated call, and 0 when it could not be made.
int HTThreadKeys_create(void) {
    if (thread_key_made.load(std::memory_order_acquire)) return 1;
    if (pthread_key_create(&thread_key, do_nothing) != 0) return 0;
    pthread_key_create(&tqos_key_value, nullptr);
    // Set last with release order: a thread that sees true through the acquire load in lib_gettp
    // also sees the finished key.
    thread_key_made.store(true, std::memory_order_release);
    return 1;
}

pthread_key_t GetHTThreadKey(void) { return thread_key; }
pthread_key_t *GetAddrHTThreadKey(void) { return &thread_key; }

// Takes over a key made elsewhere and marks it ready, so a later HTThreadKeys_create leaves it in
// place.
void SetHTThreadKey(pthread_key_t key) {
    thread_key = key;
    thread_key_made.store(true, std::memory_order_release);
}

HTThdGlobals *lib_gettp(void) {
    // Asking for the value of a key that was never created is undefined, so the flag is tested
    // first.
    if (!thread_key_made.load(std::memory_order_acquire)) return nullptr;
    return static_cast<HTThdGlobals *>(pthread_getspecific(thread_key));
}

// Counters that already exist are kept, so a second call does not reset them.
void Counters_init(void) {
    if (outbound_associations == nullptr) outbound_associations = HTSafeInt_new();
    if (threads_counter == nullptr) threads_counter = HTSafeInt_new();
    if (active_threads_counter == nullptr) active_threads_counter = HTSafeInt_new();
}

int GetnThreads(void) { return threads_mirror.load(std::memory_order_relaxed); }
// Before Counters_init only the mirror takes the value, as there is no counter yet to set.
void SetnThreads(int value) {
    if (threads_counter != nullptr) HTSafeInt_set(threads_counter, value);
    threads_mirror.store(value, std::memory_order_relaxed);
}
// Does nothing before Counters_init. Afterwards the result of the increment becomes the new mirror
// value.
void IncnThreads(void) {
    if (threads_counter != nullptr) threads_mirror.store(HTSafeInt_inc(threads_counter), std::memory_order_relaxed);
}
void DecnThreads(void) {
    if (threads_counter != nullptr) threads_mirror.store(HTSafeInt_dec(threads_counter), std::memory_order_relaxed);
}

int GetnThreadsActive(void) { return active_threads_mirror.load(std::memory_order_relaxed); }
// Follows the same scheme as the thread count: the counter first when it exists, then the mirror.
void SetnThreadsActive(int value) {
    if (active_threads_counter != nullptr) HTSafeInt_set(active_threads_counter, value);
    active_threads_mirror.store(value, std::memory_order_relaxed);
}
void IncnThreadsActive(void) {
    if (active_threads_counter != nullptr)
        active_threads_mirror.store(HTSafeInt_inc(active_threads_counter), std::memory_order_relaxed);
}
void DecnThreadsActive(void) {
    if (active_threads_counter != nullptr)
        active_threads_mirror.store(HTSafeInt_dec(active_threads_counter), std::memory_order_relaxed);
}

// This count and the started count are plain atomics with no HTSafeInt behind them, so they work
// before Counters_init too.
int GetnPersistThreadsActive(void) { return persist_threads_active.load(std::memory_order_relaxed); }
void IncnPersistThreadsActive(void) { persist_threads_active.fetch_add(1, std::memory_order_relaxed); }
void DecnPersistThreadsActive(void) { persist_threads_active.fetch_sub(1, std::memory_order_relaxed); }
int GetnThreadsStarted(void) { return threads_started.load(std::memory_order_relaxed); }
void SetnThreadsStarted(int value) { threads_started.store(value, std::memory_order_relaxed); }

// Reads the counter itself, as this one has no mirror, and gives 0 before Counters_init.
int GetLibSNMPOutboundAssociations(void) {
    return outbound_associations != nullptr ? HTSafeInt_extract(outbound_associations) : 0;
}
void IncLibSNMPOutboundAssociations(void) {
    if (outbound_associations == nullptr) return;
    HTSafeInt_inc(outbound_associations);
    // Only an increment moves the time of last activity; a decrement leaves it alone.
    last_outbound_activity.store(HTtime(), std::memory_order_relaxed);
}
void DecLibSNMPOutboundAssociations(void) {
    if (outbound_associations != nullptr) HTSafeInt_dec(outbound_associations);
}
time_t GetLibSNMPLastOutboundActivity(void) { return last_outbound_activity.load(std::memory_order_relaxed); }

// These accessors read and replace the global pointers directly, without a lock. Formats compare
// by pointer, so a replaced atom no longer equals values taken before the change.
HTAtom *GetWWW_HTML(void) { return WWW_HTML; }
void SetWWW_HTML(HTAtom *atom) { WWW_HTML = atom; }
HTAtom *GetWWW_SSI(void) { return WWW_SSI; }
void SetWWW_SSI(HTAtom *atom) { WWW_SSI = atom; }
HTAtom *GetWWW_PDF(void) { return WWW_PDF; }
void SetWWW_PDF(HTAtom *atom) { WWW_PDF = atom; }
HTAtom *GetWWW_PLAINTEXT(void) { return WWW_PLAINTEXT; }
void SetWWW_PLAINTEXT(HTAtom *atom) { WWW_PLAINTEXT = atom; }
HTAtom *GetHTWSRCConvert_name(void) { return HTWSRCConvert_name; }
void SetHTWSRCConvert_name(HTAtom *atom) { HTWSRCConvert_name = atom; }
HTAtom *GetHTHACKWrapper_name(void) { return HTHACKWrapper_name; }
void SetHTHACKWrapper_name(HTAtom *atom) { HTHACKWrapper_name = atom; }
HTAtom *GetHTMIMEWrapper_name(void) { return HTMIMEWrapper_name; }
void SetHTMIMEWrapper_name(HTAtom *atom) { HTMIMEWrapper_name = atom; }

pthread_t OsThreadMyself(void) { return pthread_self(); }

// The attributes are built on first use, so no start-up call is needed for this. The threads are
// joinable by default: each must be joined or detached to give back its resources.
pthread_t StartThread(HTThreadFunction function, void *argument) {
    pthread_once(&attributes_once, make_attributes);
    return start_with(&default_attributes, function, argument);
}

pthread_t lmc_StartThread(HTThreadFunction function, void *argument) {
    pthread_once(&attributes_once, make_attributes);
    // Refuses to start the thread when the small stack was not accepted, and does not fall back to
    // the default size.
    if (!small_stack_usable) {
        HT_TRACE(HT_TRACE_syscall, "pthread_setstacksize failed?\n");
        return 0;
    }
    return start_with(&small_stack_attributes, function, argument);
}

// The debugging hooks are empty, so calling them has no effect.
void HeapDebug_init(void) {}
void HeapDebug_check(void) {}
void HeapDebug_dump(void) {}
void HeapDebug_thread(void) {}
// The heapchk calls go straight to the C library and so do not show up in HTAlloc_callCount.
void *heapchk_malloc(size_t size) { return malloc(size); }
void *heapchk_calloc(size_t count, size_t size) { return calloc(count, size); }
void *heapchk_realloc(void *block, size_t size) { return realloc(block, size); }
void heapchk_free(void *block) { free(block); }
// strdup must not be given null, so a null text gives null back.
char *heapchk_strdup(const char *text) { return text != nullptr ? strdup(text) : nullptr; }

}  // extern "C"
