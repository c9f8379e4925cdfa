// The hot thread pool: idle queues, per-block run queues, the response
// queue of connection management, and the threads themselves.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <initializer_list>

#include "library/core/globals.h"
#include "library/core/ht_alloc.h"
#include "library/core/static_config.h"
#include "library/core/work_thread.h"
#include "library/threads/thread_pool.h"
#include "library/trace/trace.h"
#include "runtime/threads/pevent.h"

namespace {

// A contiguous range of thread numbers, first to last, set aside for one kind of work. Minus one
// in first marks a block that was not configured. In block 1, value is the port whose work the
// block takes. The waiting flag and the event together let a caller sleep until a thread of the
// block becomes free.
struct PoolBlock {
    int value;
    int first;
    int last;
    int next;
    int busy;
    int waiting;
    pevent_t event;
};

// The record shared by one pool thread, hand_out and KillThreadPool. function acts as a mailbox:
// non-null means a job was handed over, null lets the thread sleep on condition. function and
// description change under mutex.
struct HotThreadInfo {
    int idle;
    HTWorkFunction function;
    HTWorkDescription description;
    pthread_t id;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    // Set under mutex but accessed atomically, because the drain loop in hot_thread tests it
    // without holding that mutex.
    int shutdown;
    int block;
    HTrunQueue *run_queue;
    HTrunQueue *response_queue;
    int number;
    // Tells KillThreadPool that the thread is on its way out, so that it can be joined instead of
    // cancelled.
    int finished;
};

PoolBlock poolBlocks[HT_POOL_BLOCKS];
int nextPoolBlock = 0;
bool blocks_set = false;

HotThreadInfo *HotThreads = nullptr;
int NumThreads = 0;
// While this is nonzero hand_out refuses all work. It is tested and changed under thread_mutex.
int fDisable = 0;
int failed_threads = 0;
int running_threads = 0;

// This is the outermost lock: a thread's own mutex or a queue mutex may be taken while it is held,
// not the other way round, or two threads could deadlock. block_mutex is taken with none of the
// others held.
pthread_mutex_t thread_mutex = PTHREAD_MUTEX_INITIALIZER;   // idle queues
pthread_mutex_t block_mutex = PTHREAD_MUTEX_INITIALIZER;    // busy counts and waiting flags
pthread_mutex_t request_mutex = PTHREAD_MUTEX_INITIALIZER;  // run queues
pthread_mutex_t response_mutex = PTHREAD_MUTEX_INITIALIZER; // response queue

std::deque<HotThreadInfo *> *idle_normal = nullptr;
std::deque<HotThreadInfo *> *idle_rca = nullptr;
HTrunQueue *HTrunQueues[HT_POOL_BLOCKS] = {};
HTrunQueue *HTResponseQueue = nullptr;

// Callers hold block_mutex. Static storage starts as zeros, which would read as a configured range
// from thread 0 to thread 0, so the entries are set to -1 once before use. The events are created
// here and kept for later resets.
void ensure_blocks() {
    if (blocks_set) return;
    blocks_set = true;
    for (PoolBlock &block : poolBlocks) block = PoolBlock{-1, -1, -1, -1, -1, 0, pevent_create()};
}

// Finds the block whose range holds the thread number. With ranges 0 to 39 and 40 to 49, thread 45
// gives 1 and thread 50 gives HT_POOL_BLOCKS, the result for a thread outside all ranges.
int block_of_thread(int thread) {
    for (int b = 0; b < HT_POOL_BLOCKS; ++b)
        if (poolBlocks[b].first >= 0 && thread >= poolBlocks[b].first && thread <= poolBlocks[b].last) return b;
    return HT_POOL_BLOCKS;
}

// Work belongs to block 1 when its port equals the value of that block. A null description or a
// negative value, as left by a reset, sends the work to block 0.
bool is_rca(const HTWorkDescription *description) {
    return description != nullptr && poolBlocks[1].value >= 0 && HT_WORK_PORT(description) == poolBlocks[1].value;
}

std::deque<HotThreadInfo *> &idle_queue_of(const HotThreadInfo *thread) {
    return thread->block == 1 ? *idle_rca : *idle_normal;
}

// The caller holds thread_mutex. A thread that is in neither queue is no error, so exit paths may
// call this without knowing whether it was queued. The search ends at the first match, as a thread
// sits in one queue at most.
void remove_idle(HotThreadInfo *thread) {
    for (auto *queue : {idle_normal, idle_rca}) {
        if (queue == nullptr) continue;
        for (auto it = queue->begin(); it != queue->end(); ++it)
            if (*it == thread) {
                queue->erase(it);
                return;
            }
    }
}

// Called with +1 when a thread takes up handed-over work and with -1 once it is idle again. Only
// the decrease can wake a caller sleeping in hand_out.
void count_busy(int block, int change) {
    if (block < 0 || block >= HT_POOL_BLOCKS) return;
    pthread_mutex_lock(&block_mutex);
    poolBlocks[block].busy += change;
    const bool wake = change < 0 && poolBlocks[block].waiting;
    // Clearing the flag under the lock means that one finishing thread sets the event, and the
    // next ones do not until a caller asks again.
    if (wake) poolBlocks[block].waiting = 0;
    pthread_mutex_unlock(&block_mutex);
    if (wake) pevent_set(poolBlocks[block].event);
}

// Blocks the signals for the calling thread alone, so a signal sent to the process goes to some
// other thread that leaves it open and does not interrupt work here.
void block_thread_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGHUP, SIGALRM, SIGCHLD, SIGPIPE, SIGUSR1, SIGUSR2, SIGIO, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The next queued item of the thread's queues (response queue first under
// connection management), copied out under its mutex.
bool take_queued(HotThreadInfo *self, bool connection_managed, HTWorkFunction &function,
                 HTWorkDescription &description) {
    // The response queue is tried again on each call, so a response that arrives between two
    // requests overtakes the requests still waiting.
    if (connection_managed && self->response_queue != nullptr) {
        pthread_mutex_lock(&response_mutex);
        HTrunQueueNode *node = HTrunQueue_deque(self->response_queue);
        if (node != nullptr) {
            function = node->function;
            description = node->description;
        }
        pthread_mutex_unlock(&response_mutex);
        if (node != nullptr) {
            HT_TRACE(HT_TRACE_threadpool, "scm_HotThread, picked work from response Q socket = %d seq = %lu\n",
                     HT_WORK_PORT(&description), HT_WORK_SEQUENCE(&description));
            return true;
        }
    }
    // This queue belongs to the thread's block, so threads of block 0 do not drain work meant for
    // block 1, nor the reverse.
    pthread_mutex_lock(&request_mutex);
    HTrunQueueNode *node = HTrunQueue_deque(self->run_queue);
    if (node != nullptr) {
        function = node->function;
        description = node->description;
    }
    pthread_mutex_unlock(&request_mutex);
    if (node != nullptr)
        HT_TRACE(HT_TRACE_threadpool, "HotThread... 0x%lx has queued work to do.\n", static_cast<unsigned long>(self->id));
    return node != nullptr;
}

void *hot_thread(void *argument) {
    auto *self = static_cast<HotThreadInfo *>(argument);
    const bool connection_managed = HTMyStaticConfig.connection_management != 0;
    // Signals are blocked before the thread does anything else, so none of the listed ones
    // interrupts the setup or the first job.
    block_thread_signals();
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    if (LinuxThreadSetUidGid(HTMyStaticConfig.service_user, HTMyStaticConfig.service_group) != 0) {
        // Never serve with the identity the thread started with.
        pthread_mutex_lock(&thread_mutex);
        remove_idle(self);
        ++failed_threads;
        // Marks the thread as finished although it never served, so KillThreadPool joins it like
        // one that was shut down.
        __atomic_store_n(&self->finished, 1, __ATOMIC_RELEASE);
        pthread_mutex_unlock(&thread_mutex);
        HTEndThd(HT_THREAD_WORKER, record);
        return nullptr;
    }
    // A thread joins its idle queue only once it serves under the service
    // identity, so no work is handed to one that is about to stop.
    pthread_mutex_lock(&thread_mutex);
    // A pool that was told to stop before this thread got here must not get it back as an idle
    // thread. The wait below then ends at once.
    if (!__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE)) idle_queue_of(self).push_back(self);
    pthread_mutex_unlock(&thread_mutex);
    __atomic_add_fetch(&running_threads, 1, __ATOMIC_ACQ_REL);
    for (;;) {
        pthread_mutex_lock(&self->mutex);
        while (self->function == nullptr && !__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE)) pthread_cond_wait(&self->condition, &self->mutex);
        if (__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE)) {
            pthread_mutex_unlock(&self->mutex);
            HT_TRACE(HT_TRACE_threadpool, "HotThread... 0x%lx shutting down.\n", static_cast<unsigned long>(self->id));
            break;
        }
        // The job is copied to locals before the mutex is released. The work function then runs
        // without a lock, on a description that belongs to this thread.
        HTWorkFunction function = self->function;
        HTWorkDescription description = self->description;
        HT_TRACE(HT_TRACE_threadpool, "HotThread...  0x%lx/0x%x has work to do with functionp 0x%lx; %d threads active.\n",
                 static_cast<unsigned long>(self->id), self->number, reinterpret_cast<unsigned long>(function),
                 GetnThreadsActive());
        pthread_mutex_unlock(&self->mutex);
        count_busy(self->block, 1);
        function(&description, record);
        // Before going idle the thread empties its queues: first without thread_mutex, which keeps
        // hand_out free to proceed, then once more with it.
        for (;;) {
            while (!__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE) &&
                   take_queued(self, connection_managed, function, description))
                function(&description, record);
            // Work is queued under the thread mutex once no thread was idle:
            // a last look under it leaves nothing behind in the queues.
            pthread_mutex_lock(&thread_mutex);
            // Leaving by this break keeps thread_mutex held on purpose. The steps down to the push
            // into the idle queue must follow the empty look without a gap, or hand_out could
            // queue an item in between.
            if (__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE) ||
                !take_queued(self, connection_managed, function, description))
                break;
            pthread_mutex_unlock(&thread_mutex);
            function(&description, record);
        }
        DecnThreadsActive();
        pthread_mutex_lock(&self->mutex);
        // The mailbox has to be empty before the thread shows up in the idle queue. Otherwise the
        // wait loop would see the old job and run it a second time.
        self->function = nullptr;
        self->idle = 1;
        pthread_mutex_unlock(&self->mutex);
        // The thread stays out of the queue when the pool is disabled and its own shutdown flag is
        // set. In the other cases it joins, and the exit path takes it out again.
        if (!fDisable || !__atomic_load_n(&self->shutdown, __ATOMIC_ACQUIRE)) idle_queue_of(self).push_back(self);
        pthread_mutex_unlock(&thread_mutex);
        // Called after thread_mutex is released and the thread is queued, so a caller woken by it
        // can find the thread at once.
        count_busy(self->block, -1);
    }
    pthread_mutex_lock(&thread_mutex);
    // From here on hand_out can no longer pick this thread, as it chooses threads from the idle
    // queues under the same mutex.
    remove_idle(self);
    self->idle = 1;
    __atomic_store_n(&self->finished, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&thread_mutex);
    __atomic_sub_fetch(&running_threads, 1, __ATOMIC_ACQ_REL);
    DecnThreads();
    HTEndThd(HT_THREAD_WORKER, record);
    return nullptr;
}

// Tries an idle thread first and lets mode decide what happens without one. HT_RUN_QUEUE queues or
// fails, HT_RUN_TRYQUEUE queues or waits, HT_RUN_NONE fails at once, and other modes wait for a
// thread. The result is zero if the work was refused and nonzero if it was accepted.
pthread_t hand_out(HTWorkFunction function, const HTWorkDescription *description, int mode, bool response) {
    if (function == nullptr) return 0;
    const bool rca = is_rca(description);
    const unsigned long sequence = description != nullptr ? HT_WORK_SEQUENCE(description) : 0;
    HT_TRACE(HT_TRACE_threadpool, response ? "scm_RunOnThread: seq = %lu\n" : "RunOnThread: seq = %lu\n", sequence);
    for (;;) {
        pthread_mutex_lock(&thread_mutex);
        // Checked again on each round, so a caller that was waiting for a thread gives up once the
        // pool has been disabled.
        if (fDisable || idle_normal == nullptr || GetnThreads() == 0) {
            pthread_mutex_unlock(&thread_mutex);
            return 0;
        }
        std::deque<HotThreadInfo *> &queue = rca ? *idle_rca : *idle_normal;
        if (!queue.empty()) {
            // Threads join at the back and leave at the front, so the one idle for longest gets
            // the work.
            HotThreadInfo *thread = queue.front();
            queue.pop_front();
            pthread_mutex_lock(&thread->mutex);
            thread->function = function;
            if (description != nullptr) thread->description = *description;
            else std::memset(&thread->description, 0, sizeof thread->description);
            thread->idle = 0;
            pthread_cond_signal(&thread->condition);
            const pthread_t id = thread->id;
            pthread_mutex_unlock(&thread->mutex);
            pthread_mutex_unlock(&thread_mutex);
            IncnThreadsActive();
            HT_TRACE(HT_TRACE_threadpool, "RunOnThd.... will wake up HotThd[%d] %lx -> %lx().\n", thread->number,
                     static_cast<unsigned long>(id), reinterpret_cast<unsigned long>(function));
            return id;
        }
        const int block = rca ? 1 : 0;
        pthread_mutex_t &queue_mutex = response ? response_mutex : request_mutex;
        HTrunQueue *run_queue = response ? HTResponseQueue : HTrunQueues[block];
        // Still under the thread mutex: a thread about to go idle looks at
        // the queues under it, so it cannot miss this item.
        pthread_mutex_lock(&queue_mutex);
        HT_TRACE(HT_TRACE_threadpool, response ? "<scm_RunOnThread: seq = %lu\n" : "<RunOnThread: seq = %lu\n", sequence);
        if (mode == HT_RUN_QUEUE || mode == HT_RUN_TRYQUEUE) {
            const bool queued = HTrunQueue_enque(run_queue, function, description) != 0;
            pthread_mutex_unlock(&queue_mutex);
            pthread_mutex_unlock(&thread_mutex);
            if (response) HT_TRACE(HT_TRACE_threadpool, queued ? "Adding response to Q\n" : "Unable to queue response\n");
            // The work has no thread yet. The caller's own id merely serves as a nonzero sign of
            // success and does not name the thread that will run it.
            if (queued) return pthread_self();
            if (mode == HT_RUN_QUEUE) return 0;
        } else {
            pthread_mutex_unlock(&queue_mutex);
            pthread_mutex_unlock(&thread_mutex);
            if (mode == HT_RUN_NONE) return 0;
        }
        pthread_mutex_lock(&block_mutex);
        // The flag asks the next thread of the block that finishes to set the event. It is set
        // after thread_mutex is released, so a thread may become idle just before it.
        poolBlocks[block].waiting = 1;
        pthread_mutex_unlock(&block_mutex);
        pevent_reset(poolBlocks[block].event);
        // The wait is bounded and its result is ignored. Whether the event came or the time ran
        // out, the loop starts over and looks at the idle queue again, so a missed event costs a
        // delay and not a hang.
        pevent_wait_timeout(poolBlocks[block].event, 1000);
    }
}

}  // namespace

extern "C" {

// Block -1 resets the whole table; other valid numbers claim the next free thread numbers. After a
// reset, sizes 40 for block 0 and 10 for block 1 give the ranges 0 to 39 and 40 to 49 and return
// 40, then 50. The order of calls thus decides which threads a block gets.
int setPoolBlock(int block, int value, int size) {
    pthread_mutex_lock(&block_mutex);
    ensure_blocks();
    if (block == -1) {
        for (PoolBlock &entry : poolBlocks) {
            entry.value = entry.first = entry.last = entry.next = entry.busy = -1;
            entry.waiting = 0;
            pevent_reset(entry.event);
        }
        nextPoolBlock = 0;
        pthread_mutex_unlock(&block_mutex);
        return 0;
    }
    if (block < 0 || block >= HT_POOL_BLOCKS) {
        pthread_mutex_unlock(&block_mutex);
        HT_TRACE(HT_TRACE_threadpool, "poolBlock... invalid value %d %d %d.\n", block, value, size);
        return -1;
    }
    if (size <= 0) {
        pthread_mutex_unlock(&block_mutex);
        HT_TRACE(HT_TRACE_threadpool, "poolBlock... invalid block size %d %d %d.\n", block, value, size);
        return -1;
    }
    PoolBlock &entry = poolBlocks[block];
    entry.value = value;
    entry.busy = 0;
    entry.first = nextPoolBlock;
    entry.last = nextPoolBlock + size - 1;
    entry.next = entry.first;
    nextPoolBlock += size;
    const int result = nextPoolBlock;
    pthread_mutex_unlock(&block_mutex);
    return result;
}

// The range includes both ends, so 40 to 49 gives 10. An invalid or unconfigured block gives 0.
int getPoolBlockSize(int block) {
    if (block < 0 || block >= HT_POOL_BLOCKS || poolBlocks[block].first < 0) return 0;
    return poolBlocks[block].last - poolBlocks[block].first + 1;
}

int HTgetThreadPoolBlockID(int thread) { return block_of_thread(thread); }

int getPoolBlockID(const HTWorkDescription *description) {
    const int port = description != nullptr ? HT_WORK_PORT(description) : 0;
    HT_TRACE(HT_TRACE_threadpool, "getBlkID.... connection port %d, RCA port %d\n", port, poolBlocks[1].value);
    return is_rca(description) ? 1 : 0;
}

// An existing queue counts as success and keeps its size, whatever count is passed. A return of 1
// means that creation failed.
int initResponseQ(int count) {
    if (HTResponseQueue != nullptr) return 0;
    HTResponseQueue = HTrunQueue_create(count);
    return HTResponseQueue != nullptr ? 0 : 1;
}

// Blocks must be configured with setPoolBlock before this call, because queue sizes and the block
// of each thread are worked out here.
int InitializeThreads(int count) {
    if (count <= 0) return 0;
    pthread_mutex_lock(&block_mutex);
    ensure_blocks();
    pthread_mutex_unlock(&block_mutex);
    const bool connection_managed = HTMyStaticConfig.connection_management != 0;
    if (connection_managed && initResponseQ(HT_RUN_QUEUE_NODES_PER_THREAD * count) == 0)
        HT_TRACE(HT_TRACE_threadpool, "Successfully created reponse Q\n");
    for (int b = 0; b < HT_POOL_BLOCKS; ++b) {
        if (HTrunQueues[b] != nullptr) continue;
        const int size = getPoolBlockSize(b);
        // An unconfigured block has size 0 and is treated as one thread, so its queue still gets
        // room for some nodes.
        HTrunQueues[b] = HTrunQueue_create(HT_RUN_QUEUE_NODES_PER_THREAD * (size > 0 ? size : 1));
    }
    // Held until all threads are created. A new thread stops at this mutex before it joins its
    // idle queue, so hand_out cannot pick a thread whose id is not yet stored.
    pthread_mutex_lock(&thread_mutex);
    // Records of an earlier pool stay allocated: a cancelled thread may still
    // hold its own record.
    HotThreads = static_cast<HotThreadInfo *>(HTAlloc_calloc(count, sizeof(HotThreadInfo)));
    NumThreads = count;
    failed_threads = 0;
    if (idle_normal == nullptr) idle_normal = new std::deque<HotThreadInfo *>;
    if (idle_rca == nullptr) idle_rca = new std::deque<HotThreadInfo *>;
    idle_normal->clear();
    idle_rca->clear();
    for (int i = 0; i < count; ++i) {
        HotThreadInfo &thread = HotThreads[i];
        thread.idle = 1;
        thread.number = i;
        const int block = block_of_thread(i);
        // Threads beyond the configured ranges serve block 0. If no block was configured, that is
        // all of them.
        thread.block = block < HT_POOL_BLOCKS ? block : 0;
        thread.run_queue = HTrunQueues[thread.block];
        thread.response_queue = HTResponseQueue;
        pthread_mutex_init(&thread.mutex, nullptr);
        pthread_cond_init(&thread.condition, nullptr);
        thread.id = lmc_StartThread(hot_thread, &thread);
        IncnThreads();
        if (connection_managed) {
            HT_TRACE(HT_TRACE_threadpool, "InitThread... SCM working thread[%d, 0x%lx] was created.\n", i,
                     static_cast<unsigned long>(thread.id));
            HT_TRACE(HT_TRACE_threadpool, "Calling scm_HotThread\n");
        } else {
            HT_TRACE(HT_TRACE_threadpool, "InitThread... working thread[%d, 0x%lx] was created.\n", i,
                     static_cast<unsigned long>(thread.id));
        }
        // Reports progress in steps of ten. For 25 threads the count becomes 10, then 20, and the
        // call after the loop sets 25.
        if (i % 10 == 9) SetnThreadsStarted(i + 1);
    }
    fDisable = 0;
    pthread_mutex_unlock(&thread_mutex);
    SetnThreadsStarted(count);
    HTApplication_SetThreadNumber(count);
    return 0;
}

pthread_t RunOnThread(HTWorkFunction function, const HTWorkDescription *description, int mode) {
    return hand_out(function, description, mode, false);
}

// Falls back to the ordinary run queue of the block when there is no response queue.
pthread_t scm_RunOnThread(HTWorkFunction function, const HTWorkDescription *description, int mode) {
    if (description != nullptr)
        HT_TRACE(HT_TRACE_threadpool, "RunOnthread_Response called for socket = %d seq = %lu\n",
                 HT_WORK_PORT(description), HT_WORK_SEQUENCE(description));
    return hand_out(function, description, mode, HTResponseQueue != nullptr);
}

// Stops the pool in two passes: all threads are told to stop before the first one is waited for,
// so they wind down side by side. With wait at zero, a thread that has not finished by the second
// pass is cancelled without a nap.
int KillThreadPool(int wait, int enable_again) {
    pthread_mutex_lock(&thread_mutex);
    // Set before the shutdown flags, so that no new work is handed to threads that are being
    // stopped.
    fDisable = 1;
    HotThreadInfo *threads = HotThreads;
    const int count = NumThreads;
    pthread_mutex_unlock(&thread_mutex);
    for (int i = 0; i < count; ++i) {
        HotThreadInfo &thread = threads[i];
        if (thread.id == 0) continue;
        pthread_mutex_lock(&thread.mutex);
        // Storing the flag under the mutex keeps the signal from falling between the thread's test
        // of the flag and its wait, where it would be lost.
        __atomic_store_n(&thread.shutdown, 1, __ATOMIC_RELEASE);
        pthread_cond_signal(&thread.condition);
        pthread_mutex_unlock(&thread.mutex);
    }
    // The naps are counted for the whole pool, not per thread. Ten naps of half a second make
    // about five seconds in total, after which unfinished threads are cancelled.
    int naps = 0;
    for (int i = 0; i < count; ++i) {
        HotThreadInfo &thread = threads[i];
        if (thread.id == 0) continue;
        while (wait && naps < 10 && !__atomic_load_n(&thread.finished, __ATOMIC_ACQUIRE)) {
            if (naps % 2 == 1) HT_TRACE(HT_TRACE_threadpool, "KillPool.... waiting on thread %d.\n", i);
            usleep(500000);
            ++naps;
        }
        if (__atomic_load_n(&thread.finished, __ATOMIC_ACQUIRE)) {
            // It is returning: joined, so that its stack does not outlive the pool.
            pthread_join(thread.id, nullptr);
            HT_TRACE(HT_TRACE_threadpool, "KillPool.... thread %d has finished.\n", i);
        } else {
            // A thread still inside its work function: stopping it is all that is left.
            pthread_cancel(thread.id);
            pthread_detach(thread.id);
            HT_TRACE(HT_TRACE_threadpool, "KillPool.... thread %d has been exterminated.\n", i);
            DecnThreads();
            pthread_mutex_lock(&thread_mutex);
            // A cancelled thread does not reach its own cleanup, so its record is taken out of the
            // idle queue here.
            remove_idle(&thread);
            pthread_mutex_unlock(&thread_mutex);
        }
        // A zero id marks the record as dealt with, so a second call skips it and does not join or
        // cancel the same thread again.
        thread.id = 0;
    }
    SetnThreads(0);
    SetnThreadsStarted(0);
    SetnThreadsActive(0);
    pthread_mutex_lock(&thread_mutex);
    // Clearing the flag alone does not bring back service: the thread count was just set to zero,
    // and hand_out refuses work until InitializeThreads has created threads.
    if (enable_again) fDisable = 0;
    else fDisable = 1;
    pthread_mutex_unlock(&thread_mutex);
    return 0;
}

int HTThreadPool_failedThreads(void) {
    pthread_mutex_lock(&thread_mutex);
    const int failed = failed_threads;
    pthread_mutex_unlock(&thread_mutex);
    return failed;
}

// Read without a lock. A thread is counted from the time it has taken the service identity until
// it leaves its main loop.
int HTThreadPool_runningThreads(void) { return __atomic_load_n(&running_threads, __ATOMIC_ACQUIRE); }

}  // extern "C"
