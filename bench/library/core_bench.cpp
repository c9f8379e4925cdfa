// Pools against malloc, lists against std::list (allocator calls counted),
// the DNS cache against getaddrinfo on /etc/hosts, and the reader/writer lock
// against pthread_rwlock_t.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>

#include "library/core/ht_alloc.h"
#include "library/core/work_thread.h"
#include "library/dns/inet.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/sync/rwlock.h"
#include "library/time/clock.h"

namespace {

// Sets four library parts beside their standard counterparts, with each pair doing the same amount
// of work. The pool and list benchmarks need a per-thread record, which thread_record() creates on
// first use and gives back when the thread ends. The list pair also reports allocator calls, read
// as the difference of a running count before and after the loop. The cache and lock benchmarks
// run on eight threads to show the cost of sharing, and both lock benchmarks use the same counter,
// each under its own lock.
constexpr int kAllocations = 200;

HTThdGlobals *thread_record() {
    // The library is initialised once for the whole process, and that must be finished before a
    // thread asks for its record; call_once makes other threads wait for it.
    static std::once_flag once;
    std::call_once(once, [] { HTInitAll(0, 0); });
    // One record per thread. The destructor runs at thread exit, so the records of the benchmark's
    // worker threads are returned when those threads finish.
    thread_local struct Holder {
        HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
        ~Holder() { HTEndThd(HT_THREAD_WORKER, record); }
    } holder;
    return holder.record;
}

void BM_PoolAllocate(benchmark::State &state) {
    HTThdGlobals *record = thread_record();
    for (auto _ : state) {
        for (int i = 0; i < kAllocations; ++i) benchmark::DoNotOptimize(HTMemPoolAlloc(48, record));
        // The blocks are not freed one by one. Ending and restarting the request's work closes
        // each batch of 200, and that cost is timed, just as free() is in BM_MallocFree.
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_PoolAllocate);

void BM_MallocFree(benchmark::State &state) {
    void *blocks[kAllocations];
    for (auto _ : state) {
        // 200 blocks are held at once before the first is freed, as in the pool's batch.
        // DoNotOptimize keeps the compiler from removing the malloc and free pairs.
        for (void *&block : blocks) benchmark::DoNotOptimize(block = std::malloc(48));
        for (void *block : blocks) std::free(block);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MallocFree);

// Counts the std::list's allocator calls, as HTAlloc_callCount counts the library's.
std::atomic<unsigned long> std_allocations{0};
template <typename T>
struct CountingAllocator {
    using value_type = T;
    // std::list allocates nodes rather than int pointers, so it converts this allocator to one for
    // its node type through the constructor below. There is no state to carry over.
    CountingAllocator() = default;
    template <typename U>
    CountingAllocator(const CountingAllocator<U> &) {}
    T *allocate(size_t n) {
        // Relaxed order is enough, as only the total matters. Frees count as well, so a list's 64
        // nodes add 64 + 64 = 128 calls per iteration.
        std_allocations.fetch_add(1, std::memory_order_relaxed);
        return static_cast<T *>(std::malloc(n * sizeof(T)));
    }
    void deallocate(T *block, size_t) {
        std_allocations.fetch_add(1, std::memory_order_relaxed);
        std::free(block);
    }
    // Equal allocators may free each other's blocks, which holds here since both sides use plain
    // malloc and free.
    bool operator==(const CountingAllocator &) const { return true; }
};

constexpr int kListLength = 64;
int objects[kListLength];

void BM_HTList(benchmark::State &state) {
    HTThdGlobals *record = thread_record();
    const unsigned long before = HTAlloc_callCount();
    for (auto _ : state) {
        HTList *list = HTList_new(record);
        for (int &object : objects) HTList_addObject(list, &object, record);
        // Half of the 64 entries are removed singly, and the other 32 are left for HTList_delete,
        // so both ways of shrinking are timed.
        for (int i = 0; i < kListLength / 2; ++i) HTList_removeLastObject(list, record);
        HTList_delete(list, record);
    }
    state.counters["allocator_calls"] =
        benchmark::Counter(static_cast<double>(HTAlloc_callCount() - before), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_HTList)->Threads(1)->Threads(8)->UseRealTime();

void BM_StdList(benchmark::State &state) {
    const unsigned long before = std_allocations.load();
    for (auto _ : state) {
        std::list<int *, CountingAllocator<int *>> list;
        for (int &object : objects) list.push_front(&object);
        // Same pattern as BM_HTList: 32 nodes go here and the other 32 in the destructor, which
        // still runs inside the iteration.
        for (int i = 0; i < kListLength / 2; ++i) list.pop_front();
    }
    // The count belongs to the whole process, so with eight threads each difference also contains
    // calls of the others. Averaging keeps those from being added up eight times. The value covers
    // the full run, not one iteration.
    state.counters["allocator_calls"] =
        benchmark::Counter(static_cast<double>(std_allocations.load() - before), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * kListLength);
}
BENCHMARK(BM_StdList)->Threads(1)->Threads(8)->UseRealTime();

void BM_DNSCacheLookup(benchmark::State &state) {
    // Only one thread fills the cache. The others cannot look up too early, because the library
    // holds the threads at the start of the loop until each has arrived.
    if (state.thread_index() == 0) {
        updatetimeRep(0);
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        HTDNSCache_add("localhost", loopback, nullptr);
    }
    in_addr found{};
    for (auto _ : state) benchmark::DoNotOptimize(HTDNSCache_lookup("localhost", &found));
}
BENCHMARK(BM_DNSCacheLookup)->Threads(8)->UseRealTime();

void BM_GetaddrinfoHosts(benchmark::State &state) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    for (auto _ : state) {
        addrinfo *result = nullptr;
        // A result exists only on success, so only then is there something to free.
        if (getaddrinfo("localhost", nullptr, &hints, &result) == 0) freeaddrinfo(result);
    }
}
BENCHMARK(BM_GetaddrinfoHosts)->Threads(8)->UseRealTime();

// Created during static initialisation, before thread_record() can have called HTInitAll, so
// rwlock_create must not come to depend on it.
RWLock *shared_lock = rwlock_create();
pthread_rwlock_t shared_pthread_lock = PTHREAD_RWLOCK_INITIALIZER;
// Used by both lock benchmarks under different locks, which works only because the two never run
// at the same time.
long shared_value = 0;

void BM_RWLock(benchmark::State &state) {
    long read_sum = 0;
    int i = 0;
    for (auto _ : state) {
        // Each thread counts for itself and writes on its 100th, 200th and later hundredth turns:
        // 99 reads to one write.
        if (++i % 100 == 0) {
            rwlockObtainWrite(shared_lock);
            ++shared_value;
            rwlockRelease(shared_lock);
        } else {
            rwlockObtainRead(shared_lock);
            read_sum += shared_value;
            rwlockRelease(shared_lock);
        }
    }
    // Using the sum keeps the compiler from dropping the reads done under the lock.
    benchmark::DoNotOptimize(read_sum);
}
BENCHMARK(BM_RWLock)->Threads(8)->UseRealTime();

void BM_PthreadRWLock(benchmark::State &state) {
    long read_sum = 0;
    int i = 0;
    for (auto _ : state) {
        if (++i % 100 == 0) {
            pthread_rwlock_wrlock(&shared_pthread_lock);
            ++shared_value;
            pthread_rwlock_unlock(&shared_pthread_lock);
        } else {
            pthread_rwlock_rdlock(&shared_pthread_lock);
            read_sum += shared_value;
            pthread_rwlock_unlock(&shared_pthread_lock);
        }
    }
    benchmark::DoNotOptimize(read_sum);
}
BENCHMARK(BM_PthreadRWLock)->Threads(8)->UseRealTime();

}  // namespace
