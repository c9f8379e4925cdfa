/*
 * Runs detached threads under small integer ids and lets callers wait for them or attach callbacks
 * to their end. One registry, guarded by one lock, holds a slot per live thread and the pending
 * callbacks. Starting a thread fills a slot and creates the thread under that lock; the thread
 * copies its work out, runs it, drains its callbacks and then frees the slot. Joining means
 * waiting until no slot carries the id any more.
 */
#include "runtime/threads/managed_thread.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "runtime/threads/managed_signals.h"
#include "runtime/threads/pmutex.h"

namespace {

constexpr std::size_t kGrowthStep = 32;

// A default-constructed slot is a free one, so assigning ThreadSlot{} releases it.
struct ThreadSlot {
    bool in_use = false;
    int id = 0;
    managed_thread_function function = nullptr;
    void* argument = nullptr;
};

struct OnDestroyEntry {
    int thread = 0;
    managed_thread_function callback = nullptr;
    void* argument = nullptr;
    int priority = 0;
};

struct Registry {
    pmutex_t lock = nullptr;
    pthread_cond_t thread_ended;  // broadcast whenever a slot is freed
    std::vector<ThreadSlot> slots;
    // A search hint: no slot below this index is free. Freeing a slot lowers it and starting a
    // thread moves it past the slot taken.
    std::size_t lowest_free = 0;
    std::vector<OnDestroyEntry> entries;  // ascending priority, stable
    // Starts at 1, which leaves 0 and -1 free to mean no managed thread.
    int next_id = 1;
};

Registry* registry_instance = nullptr;
pthread_once_t registry_once = PTHREAD_ONCE_INIT;
// Stays -1 in threads that were not started here.
thread_local int current_managed_id = -1;

// Created once and never freed: threads may still end while the process exits.
void CreateRegistry() {
    auto* registry = new (std::nothrow) Registry;
    if (registry == nullptr) return;
    registry->lock = pmutex_create();
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&registry->thread_ended, &attributes);
    pthread_condattr_destroy(&attributes);
    if (registry->lock == nullptr) {
        delete registry;
        return;
    }
    // Published only when complete. After a failure the pointer stays null for good, since
    // pthread_once does not run this again, and the public calls then report failure or do
    // nothing.
    registry_instance = registry;
}

Registry* GetRegistry() {
    pthread_once(&registry_once, CreateRegistry);
    return registry_instance;
}

class RegistryLock {
public:
    explicit RegistryLock(Registry& registry) : registry_(registry) { pmutex_request(registry_.lock); }
    ~RegistryLock() { pmutex_release(registry_.lock); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    Registry& registry_;
};

// Call it under the lock. A thread still counts as running while its callbacks execute, because
// its slot is freed only after the last of them.
bool IsRunning(const Registry& registry, int id) {
    return std::any_of(registry.slots.begin(), registry.slots.end(),
                       [id](const ThreadSlot& slot) { return slot.in_use && slot.id == id; });
}

// Under the lock: the first free slot from the hint on, growing the array in
// steps of 32 when needed. Throws std::bad_alloc when it cannot grow.
std::size_t FindFreeSlot(Registry& registry) {
    std::size_t index = registry.lowest_free;
    while (index < registry.slots.size() && registry.slots[index].in_use) ++index;
    if (index >= registry.slots.size()) {
        // Rounds up to the next multiple of 32: with 32 slots all in use the index is 32 and the
        // array grows to 64. Growth may move the slots, so threads are given an index and not a
        // pointer.
        const std::size_t capacity = (index / kGrowthStep + 1) * kGrowthStep;
        registry.slots.reserve(capacity);
        registry.slots.resize(capacity);
    }
    return index;
}

// Under the lock: takes out the callbacks registered for the thread, in the
// order in which they must run.
std::vector<OnDestroyEntry> TakeCallbacks(Registry& registry, int id) {
    std::vector<OnDestroyEntry> taken;
    auto belongs = [id](const OnDestroyEntry& entry) { return entry.thread == id; };
    // Copying in table order keeps the ascending priority, and registration order among equals.
    std::copy_if(registry.entries.begin(), registry.entries.end(), std::back_inserter(taken), belongs);
    std::erase_if(registry.entries, belongs);
    return taken;
}

void* ManagedThreadProc(void* slot_argument) {
    // Needs no GetRegistry call: the starter has already created the registry.
    Registry& registry = *registry_instance;
    const auto slot_index = reinterpret_cast<std::uintptr_t>(slot_argument);
    managed_thread_function function = nullptr;
    void* argument = nullptr;
    {
        RegistryLock lock(registry);
        const ThreadSlot& slot = registry.slots[slot_index];
        // Copied out under the lock, because another start may reallocate the slot array once the
        // lock is released.
        function = slot.function;
        argument = slot.argument;
        current_managed_id = slot.id;
    }
    function(argument);

    // Callbacks run without the registry lock, so one may start a thread or
    // register a further callback; those registered meanwhile run as well.
    for (;;) {
        std::vector<OnDestroyEntry> callbacks;
        {
            RegistryLock lock(registry);
            callbacks = TakeCallbacks(registry, current_managed_id);
            // The empty check and the release of the slot share one hold of the lock. Otherwise a
            // callback could be registered between them and would never run.
            if (callbacks.empty()) {
                registry.slots[slot_index] = ThreadSlot{};
                registry.lowest_free = std::min<std::size_t>(registry.lowest_free, slot_index);
                pthread_cond_broadcast(&registry.thread_ended);
                break;
            }
        }
        // Priority orders callbacks within one batch only: one registered from here waits for the
        // next batch, even if its priority is lower.
        for (const OnDestroyEntry& entry : callbacks) entry.callback(entry.argument);
    }
    return nullptr;
}

// Returns the new id, or -1 when nothing was started.
int StartManagedThread(pthread_attr_t* attributes, managed_thread_function function, void* argument) {
    if (function == nullptr) return -1;
    const sigset_t managed = rez::threads::ManagedSignalSet();
    // blocked before the thread exists, so it inherits the mask; it stays
    // blocked here too, on purpose
    if (pthread_sigmask(SIG_BLOCK, &managed, nullptr) != 0) return -1;
    rez::threads::InstallForkMaskReset();
    Registry* registry = GetRegistry();
    if (registry == nullptr) return -1;

    pthread_attr_t default_attributes;
    pthread_attr_t* used = attributes;
    if (used == nullptr) {
        pthread_attr_init(&default_attributes);
        used = &default_attributes;
    }
    // The attributes may belong to the caller, so their detach state is saved here and put back
    // after the create.
    int previous_detach_state = PTHREAD_CREATE_JOINABLE;
    pthread_attr_getdetachstate(used, &previous_detach_state);
    // Detached, because joining goes through the registry and nothing calls pthread_join to
    // reclaim the thread.
    pthread_attr_setdetachstate(used, PTHREAD_CREATE_DETACHED);

    int result = -1;
    {
        RegistryLock lock(*registry);
        // ids are never handed out twice, so after the last one nothing starts
        const bool ids_left = registry->next_id < INT32_MAX;
        try {
            const std::size_t index = FindFreeSlot(*registry);
            ThreadSlot& slot = registry->slots[index];
            slot = ThreadSlot{true, registry->next_id, function, argument};
            pthread_t thread;
            // the lock is held across the create: the new thread finds its slot filled
            if (ids_left && pthread_create(&thread, used, ManagedThreadProc, reinterpret_cast<void*>(index)) == 0) {
                result = registry->next_id;
                registry->next_id += 1;
                // May equal the array size; the next FindFreeSlot then grows the array.
                registry->lowest_free = index + 1;
            } else {
                // Undoes the reservation, or IsRunning would report an id whose thread does not
                // exist and a join on it would wait forever.
                slot = ThreadSlot{};
                registry->lowest_free = index;
            }
        } catch (const std::bad_alloc&) {
            result = -1;
        }
    }

    if (used == &default_attributes) {
        pthread_attr_destroy(&default_attributes);
    } else {
        pthread_attr_setdetachstate(used, previous_detach_state);
    }
    return result;
}

}  // namespace

extern "C" {

int pthread_create_managed(managed_thread_function function, void* argument) noexcept {
    return StartManagedThread(nullptr, function, argument);
}

int pthread_create_managed_with_attr(pthread_attr_t* attributes, managed_thread_function function,
                                     void* argument) noexcept {
    return StartManagedThread(attributes, function, argument);
}

// Silently ignores a null callback and a thread that has already ended. The check and the
// insertion share one lock hold, so an accepted entry is seen by the thread's final drain.
void pthread_ondestroy(int thread, managed_thread_function callback, void* argument, int priority) noexcept {
    if (callback == nullptr) return;
    Registry* registry = GetRegistry();
    if (registry == nullptr) return;
    RegistryLock lock(*registry);
    if (!IsRunning(*registry, thread)) return;
    try {
        if (registry->entries.size() == registry->entries.capacity()) {
            // Grows in steps of 32, so a full table of 32 entries gets room for 64.
            registry->entries.reserve((registry->entries.size() / kGrowthStep + 1) * kGrowthStep);
        }
        // Finds the first entry with a higher priority, so equal ones keep their registration
        // order: with 1, 5, 5 in the table, a new 5 goes last and a new 3 goes after the 1.
        const auto position =
            std::upper_bound(registry->entries.begin(), registry->entries.end(), priority,
                             [](int wanted, const OnDestroyEntry& entry) { return wanted < entry.priority; });
        registry->entries.insert(position, OnDestroyEntry{thread, callback, argument, priority});
    } catch (const std::bad_alloc&) {
        // nothing registered, as when the table cannot grow
    }
}

// Optional, as the other calls create the registry on demand.
void managed_thread_init(void) noexcept { GetRegistry(); }

int pthread_join_managed(int thread) noexcept {
    if (thread <= 0) return ESRCH;
    // A thread waiting for itself, even from one of its own callbacks, would never see its slot
    // freed.
    if (thread == current_managed_id) return EDEADLK;
    Registry* registry = GetRegistry();
    if (registry == nullptr) return ESRCH;
    RegistryLock lock(*registry);
    // Ids from next_id on were never handed out. A lower id without a slot belongs to a thread
    // that has ended, so joining it returns 0 at once, however often it is done. The wait rechecks
    // the id after each wakeup because the broadcast is sent for any thread's end.
    if (thread >= registry->next_id) return ESRCH;
    while (IsRunning(*registry, thread)) pthread_cond_wait(&registry->thread_ended, registry->lock);
    return 0;
}

int managed_thread_self(void) noexcept { return current_managed_id; }

}  // extern "C"
