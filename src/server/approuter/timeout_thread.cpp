/*
 * Puts applications back into offloading some time after a failure. notifyTimeoutThread marks the
 * application's slot and raises an alarm; the thread wakes, walks the slots and enables the
 * primary chain of the same index once the retry interval has passed. initTimeoutThread has to run
 * before the thread starts, because the thread ends at once without a table. Locks nest in one
 * order: alarmMutex, then tableLock, then a slot's mutex.
 */
#include "timeout_thread.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include "debug.h"
#include "library/sync/rwlock.h"
#include "rule_engine.h"

namespace {

constexpr int kActive = 0x1;
constexpr int kRebuilding = 0x10;
constexpr int kShutdown = 0x100;

// Retry state of one application; the slot's position equals the number of its primary chain in
// the context table.
struct Slot {
    int leftOut;
    int waiting;
    int failures;
    time_t lastFailure;
    pthread_mutex_t mutex;
};

RWLock *modeLock = nullptr;
int mode = 0;
RWLock *tableLock = nullptr;
Slot *tTable = nullptr;
int tableSize = 0;

pthread_mutex_t alarmMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t alarmCondition;
bool alarmReady = false;
int alarmFlag = 0;
// Set when a failed slot was not yet due, so that a timed wake-up walks the table even without a
// new alarm.
int checkAgain = 0;
// Number of slots wanted for a new table; 0 means no request.
int restartRequest = 0;
int interval = 60;
bool stopRequested = false;

time_t SystemClock() { return time(nullptr); }

void SetMode(int value) {
    rwlockObtainWrite(modeLock);
    mode = value;
    rwlockRelease(modeLock);
}

bool ModeActive() {
    rwlockObtainRead(modeLock);
    bool active = (mode & kActive) != 0;
    rwlockRelease(modeLock);
    return active;
}

// Makes n zeroed slots under the table's write lock; undoes them when one
// mutex cannot be set up.
int BuildTable(int n) {
    // Filled before the write lock is taken, so readers are held up only while the pointer and
    // size change.
    auto *slots = static_cast<Slot *>(calloc(n, sizeof(Slot)));
    if (slots == nullptr) return -4;
    for (int i = 0; i < n; ++i) {
        if (pthread_mutex_init(&slots[i].mutex, nullptr) != 0) {
            // Slot i has no mutex yet, so only the ones before it are destroyed.
            for (int j = 0; j < i; ++j) pthread_mutex_destroy(&slots[j].mutex);
            free(slots);
            return -6;
        }
    }
    rwlockObtainWrite(tableLock);
    tTable = slots;
    tableSize = n;
    rwlockRelease(tableLock);
    return 0;
}

void DropTable() {
    // Readers keep the read lock while they hold a slot's mutex, so once the write lock is held
    // none of these mutexes is in use.
    rwlockObtainWrite(tableLock);
    for (int i = 0; i < tableSize; ++i) pthread_mutex_destroy(&tTable[i].mutex);
    free(tTable);
    tTable = nullptr;
    tableSize = 0;
    rwlockRelease(tableLock);
}

}  // namespace

extern "C" {

time_t (*approuterClock)(void) = SystemClock;

int initTimeoutThread(int n) {
    if (n < 1 || n > AR_MAX_APPLICATIONS) return -1;
    if (tTable != nullptr) return -3;
    if (modeLock == nullptr) modeLock = rwlock_create();
    if (tableLock == nullptr) tableLock = rwlock_create();
    if (modeLock == nullptr || tableLock == nullptr) return -6;
    if (!alarmReady) {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        // Must be the same clock the thread reads for its deadline, or the timed wait would end at
        // the wrong moment.
        pthread_condattr_setclock(&attributes, CLOCK_REALTIME);
        if (pthread_cond_init(&alarmCondition, &attributes) != 0) return -6;
        alarmReady = true;
    }
    // Not active until the table exists, so notifyTimeoutThread records nothing in between.
    SetMode(0);
    pthread_mutex_lock(&alarmMutex);
    alarmFlag = 0;
    pthread_mutex_unlock(&alarmMutex);
    if (int rc = BuildTable(n); rc != 0) return rc;
    SetMode(kActive);
    checkAgain = 0;
    return 0;
}

int resetTimeoutTable(int n) {
    if (n < 1 || n > AR_MAX_APPLICATIONS) return -1;
    // The old table must have been dropped first. After success the mode is still kRebuilding, and
    // the caller switches it to kActive.
    if (tTable != nullptr) return -3;
    SetMode(kRebuilding);
    if (int rc = BuildTable(n); rc != 0) return rc;
    checkAgain = 0;
    restartRequest = 0;
    return 0;
}

int setTimeoutLeaveOutState(int i, int value) {
    if (i < 0 || value > 1 || tableLock == nullptr) return -1;
    rwlockObtainRead(tableLock);
    int rc = -1;
    // Checked under the lock, because a rebuild can change the size.
    if (i < tableSize) {
        pthread_mutex_lock(&tTable[i].mutex);
        tTable[i].leftOut = value;
        pthread_mutex_unlock(&tTable[i].mutex);
        rc = 0;
    }
    rwlockRelease(tableLock);
    return rc;
}

int notifyTimeoutThread(int i) {
    if (i < 0 || modeLock == nullptr) return -1;
    if (!ModeActive()) return i < tableSize ? 0 : -1;
    rwlockObtainRead(tableLock);
    if (i >= tableSize) {
        rwlockRelease(tableLock);
        return -1;
    }
    Slot &slot = tTable[i];
    pthread_mutex_lock(&slot.mutex);
    bool recorded = slot.leftOut == 0;
    if (recorded) {
        slot.waiting = 1;
        ++slot.failures;
        slot.lastFailure = approuterClock();
    }
    // Both locks are given up before alarmMutex is taken. The thread takes them in the opposite
    // order around checkTimeout, so keeping them here could deadlock.
    pthread_mutex_unlock(&slot.mutex);
    rwlockRelease(tableLock);
    if (!recorded) return 0;
    pthread_mutex_lock(&alarmMutex);
    alarmFlag = 1;
    pthread_cond_signal(&alarmCondition);
    pthread_mutex_unlock(&alarmMutex);
    return 0;
}

int checkTimeout(void) {
    time_t now = approuterClock();
    AR_DEBUG(1, "Timeout..... check on current time   %d.\n", (int)now);
    if (tableLock == nullptr) return 0;
    rwlockObtainRead(tableLock);
    for (int i = 0; i < tableSize; ++i) {
        Slot &slot = tTable[i];
        pthread_mutex_lock(&slot.mutex);
        if (slot.leftOut == 0 && slot.waiting != 0) {
            AR_DEBUG(2, "Timeout..... check on lastAccessTime %d of slot %d.\n", (int)slot.lastFailure, i);
            // With an interval of 60, a failure at 1000 is still waiting at 1059 and is due at
            // 1060.
            if (now < slot.lastFailure + interval) {
                checkAgain = 1;
            } else {
                AR_DEBUG(1, "Timeout..... need to start offloading again of slot %d.\n", i);
                int rc = enablePrimaryChain(ctxRuleTable, i);
                if (rc != 0) AR_DEBUG(1, "Timeout..... enablePrimaryChain of slot %d failed [rc:%d].\n", i, rc);
                slot.waiting = 0;
                slot.lastFailure = 0;
            }
        }
        pthread_mutex_unlock(&slot.mutex);
    }
    rwlockRelease(tableLock);
    // The thread holds alarmMutex during the whole walk, so a failure reported meanwhile raises
    // the flag after this line and is not lost.
    alarmFlag = 0;
    return 0;
}

// Values out of range fall back to 60, not to the nearest limit: 600 stays, 601 becomes 60.
int getTimeoutInterval(int configured) { return configured < 60 || configured > 600 ? 60 : configured; }

void *startARTimeoutThread(void *argument) {
    if (tTable == nullptr) return nullptr;
    // The argument carries the number itself, not a pointer to it.
    int configured = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    AR_DEBUG(1, "Timeout..... Timeout thread is being started.\n");
    AR_DEBUG(2, "Timeout..... get timeout value %d.\n", configured);
    interval = getTimeoutInterval(configured);
    if (interval != configured) AR_DEBUG(1, "Timeout..... use timeout value %d.\n", interval);
    for (;;) {
        pthread_mutex_lock(&alarmMutex);
        // The flag is tested again after each wake-up, as a condition wait may return without a
        // signal.
        while (alarmFlag == 0 && !stopRequested) {
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            // Waking twice per interval keeps a due slot from waiting long: at 60 seconds the
            // thread looks about every 30.
            until.tv_sec += interval / 2;
            until.tv_nsec = 0;
            AR_DEBUG(2, "Timeout..... Wait on alarm with timeout at %d.\n", (int)until.tv_sec);
            if (pthread_cond_timedwait(&alarmCondition, &alarmMutex, &until) != 0) {
                AR_DEBUG(2, "Timeout..... timeout from cond timedwait.\n");
                break;
            }
            AR_DEBUG(2, "Timeout..... Check on alarm.\n");
        }
        if (stopRequested) {
            pthread_mutex_unlock(&alarmMutex);
            return nullptr;
        }
        if (alarmFlag != 0 || checkAgain != 0) {
            AR_DEBUG(2, "Timeout..... Start to walk through Timeout Table.\n");
            checkTimeout();
        }
        pthread_mutex_unlock(&alarmMutex);
        if (restartRequest != 0) {
            AR_DEBUG(2, "Timeout..... Start to reset Timeout Table.\n");
            // The mode changes first, so that new failures are no longer recorded. The table has
            // to go before the reset, which would otherwise return -3.
            SetMode(kShutdown);
            DropTable();
            int rc = resetTimeoutTable(restartRequest);
            if (rc != 0) {
                AR_DEBUG(2, "Timeout..... Can not reset timeoutTable [rc %d].\n", rc);
                AR_DEBUG(2, "Timeout..... Operate in shutdown mode\n");
                SetMode(kShutdown);
                // The reset clears the request only when it succeeds; without this line a failed
                // one would be repeated at each wake-up.
                restartRequest = 0;
            } else {
                SetMode(kActive);
            }
            AR_DEBUG(2, "Timeout..... finish reseting Timeout Table.\n");
        }
    }
}

int restartTimeoutThread(int n) {
    // Only leaves the request; the thread acts on it after its next wake-up.
    restartRequest = n;
    return 0;
}

int destroyTimeoutTable(void) {
    if (modeLock != nullptr) SetMode(kShutdown);
    if (tableLock != nullptr) DropTable();
    return 0;
}

void stopTimeoutThread(void) {
    // With the flag set under this mutex, the thread either sees it before waiting or receives the
    // signal while it waits.
    pthread_mutex_lock(&alarmMutex);
    stopRequested = true;
    if (alarmReady) pthread_cond_signal(&alarmCondition);
    pthread_mutex_unlock(&alarmMutex);
}

}  // extern "C"
