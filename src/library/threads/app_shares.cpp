// The application table: how many pool threads each named application
// holds, so that an application can be limited to a share of the pool.

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "library/core/ht_alloc.h"
#include "library/threads/thread_pool.h"
#include "library/trace/trace.h"

extern "C" {
// Keeps a fixed table of named applications and counts the threads each one holds, so that a
// caller can learn when an application reaches its percentage of the pool. HTApplication_Add
// creates or updates an entry and returns it as the handle for HTApplication_Enter and
// HTApplication_Leave, which should be called in pairs. The pool size must be set first, since
// entering counts nothing while it is 0. A handle ends with its deletion and must not be used
// afterwards.
int threadNumber = 0;
int totalBounded = 0;
int globalRatio = 0;
}

namespace {

HTApplication *applications[HT_APPLICATIONS];
bool table_made = false;
// Guards the slots and the changes made to entries through HTApplication_Add.
pthread_mutex_t table_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guards the three global counters. Each entry has its own mutex for its thread count. Enter and
// Leave release this one before taking the entry's, so the two are never held together there.
pthread_mutex_t count_mutex = PTHREAD_MUTEX_INITIALIZER;

void fill(HTApplication *application, const char *name, int share_limit, int a, int b, int c, const char *text) {
    std::snprintf(application->name, sizeof application->name, "%s", name);
    application->share_limit = share_limit;
    application->settings[0] = a;
    application->settings[1] = b;
    application->settings[2] = c;
    // The old text is freed before the new one is copied, so text must not point into the entry's
    // own text. If the copy fails, the entry is left with a null text.
    HTAlloc_free(application->text);
    application->text = text != nullptr ? HTAlloc_strdup(text) : nullptr;
}

void free_application(HTApplication *application) {
    pthread_mutex_destroy(&application->mutex);
    HTAlloc_free(application->text);
    HTAlloc_free(application);
}

}  // namespace

extern "C" {

void HTApplication_Init(void) {
    pthread_mutex_lock(&table_mutex);
    if (!table_made) {
        std::memset(applications, 0, sizeof applications);
        table_made = true;
    }
    pthread_mutex_unlock(&table_mutex);
}

HTApplication *HTApplication_Add(const char *name, int share_limit, int a, int b, int c, const char *text) {
    if (name == nullptr) return nullptr;
    // Must come before the lock below, because it takes the same mutex, which a thread can't lock
    // twice.
    HTApplication_Init();
    pthread_mutex_lock(&table_mutex);
    int free_entry = -1;
    // Goes on past the first free slot, because deletions leave gaps and an entry with this name
    // may still follow.
    for (int i = 0; i < HT_APPLICATIONS; ++i) {
        HTApplication *application = applications[i];
        if (application == nullptr) {
            if (free_entry < 0) free_entry = i;
            continue;
        }
        // Looks only at the part of a name that is kept, so names that differ only beyond it share
        // one entry.
        if (std::strncmp(application->name, name, HT_APPLICATION_NAME_SIZE - 1) != 0) continue;
        // An existing entry changes only when share_limit and a are positive and b is not 0.
        // Otherwise it is returned as it stands, so a call with zeros can look up a name. A new
        // entry takes its values unchecked.
        if (share_limit > 0 && a > 0 && b != 0) fill(application, name, share_limit, a, b, c, text);
        pthread_mutex_unlock(&table_mutex);
        return application;
    }
    if (free_entry < 0) {
        pthread_mutex_unlock(&table_mutex);
        return nullptr;
    }
    auto *application = static_cast<HTApplication *>(HTAlloc_calloc(1, sizeof(HTApplication)));
    if (application == nullptr) {
        pthread_mutex_unlock(&table_mutex);
        HT_TRACE(HT_TRACE_config, "out of memory!!! in HTApplication_Add!\n");
        return nullptr;
    }
    pthread_mutex_init(&application->mutex, nullptr);
    fill(application, name, share_limit, a, b, c, text);
    applications[free_entry] = application;
    pthread_mutex_unlock(&table_mutex);
    return application;
}

void HTApplication_DeleteByName(const char *name) {
    if (name == nullptr) return;
    pthread_mutex_lock(&table_mutex);
    for (HTApplication *&application : applications) {
        if (application == nullptr || std::strcmp(application->name, name) != 0) continue;
        free_application(application);
        application = nullptr;
        break;
    }
    pthread_mutex_unlock(&table_mutex);
}

// Compares addresses before reading anything through the handle, so one that isn't in the table is
// simply ignored.
void HTApplication_DeleteByHandle(HTApplication *handle) {
    if (handle == nullptr) return;
    pthread_mutex_lock(&table_mutex);
    for (HTApplication *&application : applications) {
        if (application != handle) continue;
        free_application(application);
        application = nullptr;
        break;
    }
    pthread_mutex_unlock(&table_mutex);
}

int HTApplication_Enter(HTApplication *application, HTThdGlobals *) {
    pthread_mutex_lock(&count_mutex);
    const int threads = threadNumber;
    if (threads <= 0) {
        pthread_mutex_unlock(&count_mutex);
        return 0;
    }
    // Counted even when application is null, so the overall ratio includes threads that belong to
    // no application.
    ++totalBounded;
    globalRatio = totalBounded * 100 / threads;
    pthread_mutex_unlock(&count_mutex);
    if (application == nullptr) return 0;
    pthread_mutex_lock(&application->mutex);
    const int held = ++application->threads;
    const int limit = application->share_limit;
    pthread_mutex_unlock(&application->mutex);
    // Gives 1 once the share is reached, not only when it is passed: with 10 threads and a limit
    // of 30, the third entry makes 3 * 100 / 10 = 30. The thread stays counted even then, so it
    // still needs its HTApplication_Leave.
    return held * 100 / threads >= limit ? 1 : 0;
}

void HTApplication_Leave(HTApplication *application, HTThdGlobals *) {
    pthread_mutex_lock(&count_mutex);
    // Stops at zero, because an Enter made while the pool size was 0 added nothing.
    if (totalBounded > 0) --totalBounded;
    if (threadNumber > 0) globalRatio = totalBounded * 100 / threadNumber;
    pthread_mutex_unlock(&count_mutex);
    if (application == nullptr) return;
    pthread_mutex_lock(&application->mutex);
    if (application->threads > 0) --application->threads;
    pthread_mutex_unlock(&application->mutex);
}

// Leaves globalRatio as it was; the next Enter or Leave works it out with the new size.
void HTApplication_SetThreadNumber(int count) {
    pthread_mutex_lock(&count_mutex);
    threadNumber = count;
    pthread_mutex_unlock(&count_mutex);
}

int HTApplication_GetRatio(void) {
    pthread_mutex_lock(&count_mutex);
    const int ratio = globalRatio;
    pthread_mutex_unlock(&count_mutex);
    return ratio;
}

}  // extern "C"
