// The poll threads: per thread a poll list, a ready list and a service list,
// a wake-up pipe, and one poll() over the thread's sockets per pass.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "library/core/ht_alloc.h"
#include "library/core/platform.h"
#include "library/core/static_config.h"
#include "library/session/session_pool.h"
#include "library/threads/poll_threads.h"
#include "library/threads/thread_pool.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

// One registered socket. Its node moves from the poll list to the ready list and on to the service
// list, then back to the poll list by re_add or out to removeConnection, which frees it. It is in
// one list at a time, and while it moves between two it belongs to the thread that unlinked it.
struct Node {
    Node *next;
    Node *prev;
    HTPollDispatch dispatch;
    void *argument;
    int fd;
    // Index into the pollfd array for the current pass, or -1 when the node takes no part in it.
    int slot;
    time_t registered;
    int timeout;
    int timed_out;
};

// A doubly linked list that does not own its nodes and does no locking. Callers hold the lock that
// guards the list.
struct NodeList {
    Node *head = nullptr;
    Node *tail = nullptr;
    void append(Node *node) {
        node->next = nullptr;
        node->prev = tail;
        if (tail != nullptr) tail->next = node;
        else head = node;
        tail = node;
    }
    // The node must be in this very list. This is not checked, and a node of another list would
    // corrupt the head or tail of this one.
    void unlink(Node *node) {
        if (node->prev != nullptr) node->prev->next = node->next;
        else head = node->next;
        if (node->next != nullptr) node->next->prev = node->prev;
        else tail = node->prev;
        node->next = node->prev = nullptr;
    }
    Node *find(int fd) const {
        for (Node *node = head; node != nullptr; node = node->next)
            if (node->fd == fd) return node;
        return nullptr;
    }
};

// State of one poll thread. poll_lock guards poll_list, blocked and kicked, service_lock guards
// service_list, and ready_list needs no lock. The two locks are taken one after the other and not
// nested, so there is no lock order to keep between them.
struct PollThread {
    pthread_mutex_t poll_lock;
    pthread_cond_t condition;
    pthread_mutex_t service_lock;
    NodeList poll_list;
    NodeList ready_list;
    NodeList service_list;
    // Set from just before poll() until the lock is taken again after it. Meanwhile a change to
    // the list has to be announced through the pipe.
    int blocked;
    // Means that a wake-up byte was sent or is about to be, so further additions in the same pass
    // write no second one.
    int kicked;
    int number;
    int pipe_read;
    int pipe_write;
    struct pollfd *fds;
};

PollThread *threads = nullptr;
int thread_count = 0;
int fds_per_thread = 0;
pthread_once_t init_once = PTHREAD_ONCE_INIT;

// A non-null argument must point to memory that starts with an unsigned long, since that value is
// read here for the trace.
unsigned long sequence_of(const Node *node) {
    return node->argument != nullptr ? *static_cast<unsigned long *>(node->argument) : 0;
}

[[noreturn]] void fatal_exit() { std::exit(1); }

// Creates the pipe that can interrupt poll() and sends one byte through it as a test. The byte is
// read back at once, so the pipe is empty when the poll thread starts. A failure ends the process.
void connect_loopback(PollThread &thread) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Error %s pipe rc %d error %d\n", "connectLoopback", -1, errno);
        fatal_exit();
    }
    const char mark = '#';
    int rc = static_cast<int>(write(ends[1], &mark, 1));
    if (rc != 1) {
        std::fprintf(stderr, "Error %s write return code %d error %d\n", "connectLoopback", rc, errno);
        fatal_exit();
    }
    char back = 0;
    rc = static_cast<int>(read(ends[0], &back, 1));
    if (rc != 1 || back != mark) {
        std::fprintf(stderr, "Error %s read return code %d error %d\n", "connectLoopback", rc, errno);
        fatal_exit();
    }
    thread.pipe_read = ends[0];
    thread.pipe_write = ends[1];
}

void block_signals() {
    HTGlobalSignalSetup();
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGHUP, SIGINT, SIGTRAP, SIGABRT, 23, 24, 25, 26, 27, 28, 29, SIGALRM, SIGCHLD, SIGPIPE,
                       SIGUSR1, SIGUSR2, SIGIO, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&set, signal);
    // pthread functions return the error number instead of setting errno, so rc is what gets
    // printed.
    const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (rc != 0) std::fprintf(stderr, "pthread_sigmask: %s\n", std::strerror(rc));
}

// Called with the poll lock held; releases it on the wake-up path.
int wake(PollThread &thread, Node *node) {
    // A thread inside poll() does not notice the condition variable, so it is woken by a byte in
    // the pipe. The flag is set before the lock is released, which limits this to one byte.
    if (thread.blocked && !thread.kicked) {
        thread.kicked = 1;
        pthread_mutex_unlock(&thread.poll_lock);
        HT_TRACE(HT_TRACE_connection_pool, "Sending char on loopback socket\n");
        const char mark = '@';
        if (write(thread.pipe_write, &mark, 1) != 1) {
            std::fprintf(stderr, "Error sending on TCP loopback connection\n");
            return -1;
        }
        return 0;
    }
    // The new node is alone, so the list was empty before and the thread may be sleeping on the
    // condition. With other nodes present it is not waiting there.
    if (thread.poll_list.head == node && thread.poll_list.tail == node) {
        HT_TRACE(HT_TRACE_connection_pool, "Signalling pollsocketcond\n");
        pthread_cond_signal(&thread.condition);
    }
    pthread_mutex_unlock(&thread.poll_lock);
    return 0;
}

// Runs one round: sleeps while there are no sockets, polls, and moves the sockets that are
// readable, failed or expired to the ready list. A nonzero result means that nothing was moved and
// the caller should start the next round.
int poll_pass(PollThread &thread) {
    pthread_mutex_lock(&thread.poll_lock);
    while (thread.poll_list.head == nullptr) pthread_cond_wait(&thread.condition, &thread.poll_lock);
    struct pollfd *fds = thread.fds;
    // Entry 0 is the pipe, so sockets start at slot 1. Its result is not examined, because the
    // kicked flag tells whether a byte is due.
    fds[0] = pollfd{thread.pipe_read, POLLIN, 0};
    int count = 1;
    const time_t now = HTtime();
    // The wait ends at the nearest time-out as scaled for the present load;
    // with the unscaled one a shrunken time-out would only be seen late.
    const int wait_shift = HTPoll_timeoutShift();
    long wait = HT_POLL_MAX_WAIT;
    for (Node *node = thread.poll_list.head; node != nullptr; node = node->next) {
        if (count >= fds_per_thread) {
            std::fprintf(stderr, "Poll thread %d: Too many FDs to poll: %d of %d\n", thread.number, count, fds_per_thread);
            node->slot = -1;
        } else {
            node->slot = count;
            fds[count++] = pollfd{node->fd, POLLIN, 0};
        }
        // For a node registered at 100 with time-out 60, a shift of 1 and the time now 110, this
        // gives 100 + 30 - 110 = 20 seconds. With a shift of 3 it gives 100 + 7 - 110 = -3, which
        // means already expired.
        const long left = static_cast<long>(node->registered + (node->timeout >> wait_shift) - now);
        if (left < wait) wait = left;
    }
    // An expired node makes the wait negative, and poll() would take that as a wait without end.
    if (wait < 0) wait = 0;
    // Set before the lock is released. If a socket is added before poll() has started, its byte
    // already lies in the pipe and poll() returns at once.
    thread.blocked = 1;
    pthread_mutex_unlock(&thread.poll_lock);
    HT_TRACE(HT_TRACE_connection_pool, "Select thread:%d/%d using timeout %ld\n", thread.number, thread_count, wait);
    HT_TRACE(HT_TRACE_connection_pool, "Select thread:%d/%d calling poll for %d file descriptors\n", thread.number,
             thread_count, count);
    // poll() expects milliseconds. The factor 1024 makes the wait slightly longer than the seconds
    // computed, 20.48 for 20, so the nearest time-out has passed when it ends.
    const int result = ::poll(fds, count, static_cast<int>(wait * 1024));
    if (result < 0) {
        const int error = errno;
        std::fprintf(stderr, "t%d poll() failed; maxfd %d, numfds %d, tv %ld*1024.  error %d.\n", thread.number,
                     fds_per_thread, count, wait, error);
        pthread_mutex_lock(&thread.poll_lock);
        // kicked is left as it is. If a byte was sent, it is still in the pipe, makes the next
        // poll() return at once and is read then.
        thread.blocked = 0;
        for (Node *node = thread.poll_list.head; node != nullptr; node = node->next) node->slot = -1;
        pthread_mutex_unlock(&thread.poll_lock);
        if (error == EINTR) {
            block_signals();
            sched_yield();
        }
        return -1;
    }
    pthread_mutex_lock(&thread.poll_lock);
    thread.blocked = 0;
    if (thread.kicked) {
        thread.kicked = 0;
        pthread_mutex_unlock(&thread.poll_lock);
        char mark = 0;
        // The flag is raised before the byte is written, so this read may have to wait a moment
        // for it. That is why the lock is released first. Reading exactly one byte keeps the flag
        // and the pipe in step.
        const int rc = static_cast<int>(read(thread.pipe_read, &mark, 1));
        if (rc != 1 || mark != '@') {
            std::fprintf(stderr, "Socket error, return code %d, error %d\n", rc, errno);
            pthread_mutex_lock(&thread.poll_lock);
            for (Node *node = thread.poll_list.head; node != nullptr; node = node->next) node->slot = -1;
            pthread_mutex_unlock(&thread.poll_lock);
            return -1;
        }
        pthread_mutex_lock(&thread.poll_lock);
    }
    // Read again after the wait, since the number of sessions may have changed while poll() was
    // blocked.
    const int shift = HTPoll_timeoutShift();
    const time_t after = HTtime();
    Node *node = thread.poll_list.head;
    while (node != nullptr) {
        // Saved first, because moving the node to the ready list overwrites its next pointer.
        Node *next = node->next;
        bool report = false;
        // Sockets added while poll() was running still have slot -1. They have no result in the
        // array and wait for the next pass.
        if (node->slot >= 0) {
            if (result > 0 && node->slot >= count) {
                std::fprintf(stderr, "Interrupting socket %d because slot %d too big (%d) for poll().\n", node->fd,
                             node->slot, count);
                report = true;
                node->timed_out = 1;
            } else if (result > 0) {
                const short events = fds[node->slot].revents;
                // Tested before POLLIN, so a socket that is both readable and hung up counts as
                // failed. The dispatch function sees the same flag for an error as for a time-out.
                if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                    HT_TRACE(HT_TRACE_connection_pool, "Poll() indicates an error on socket %d\n", node->fd);
                    if (events & POLLERR) HT_TRACE(HT_TRACE_connection_pool, "poll indicates exception (POLLERR) on socket %d.\n", node->fd);
                    if (events & POLLHUP) HT_TRACE(HT_TRACE_connection_pool, "poll indicates exception (POLLHUP) on  socket %d.\n", node->fd);
                    if (events & POLLNVAL) HT_TRACE(HT_TRACE_connection_pool, "poll indicates exception (POLLNVAL) on socket %d.\n", node->fd);
                    node->timed_out = 1;
                    report = true;
                } else if (events & POLLIN) {
                    HT_TRACE(HT_TRACE_connection_pool, "Select thread:%d - select indicates read on socket %d.\n",
                             thread.number, node->fd);
                    report = true;
                }
            }
            const long idle = static_cast<long>(after - node->registered);
            // Arrived data wins over an expired time-out. With a time-out of 60 and a shift of 3,
            // a silent socket expires after 7 seconds.
            if (!report && idle >= (node->timeout >> shift)) {
                HT_TRACE(HT_TRACE_connection_pool, "Select thread:%d - timeout on socket %d: %ld >= %d.\n",
                         thread.number, node->fd, idle, node->timeout >> shift);
                node->timed_out = 1;
                report = true;
            }
        }
        // Slots are valid for one pass. Without this reset a node could later be matched with a
        // result of another socket.
        node->slot = -1;
        if (report) {
            thread.poll_list.unlink(node);
            thread.ready_list.append(node);
            HT_TRACE(HT_TRACE_connection_pool, "Added socket:%d arg:%p to ready List\n", node->fd, node->argument);
        }
        node = next;
    }
    pthread_mutex_unlock(&thread.poll_lock);
    return 0;
}

void *select_thread_function(void *argument) {
    PollThread &thread = *static_cast<PollThread *>(argument);
    block_signals();
    if (LinuxThreadSetUidGid(HTMyStaticConfig.service_user, HTMyStaticConfig.service_group) != 0) {
        // Sockets of this thread are never served under the wrong identity.
        std::fprintf(stderr, "Poll thread %d: cannot take the service identity; stopping.\n", thread.number);
        return nullptr;
    }
    for (;;) {
        if (poll_pass(thread) != 0) continue;
        for (;;) {
            // The ready list belongs to this thread alone.
            Node *node = thread.ready_list.head;
            if (node == nullptr) break;
            thread.ready_list.unlink(node);
            pthread_mutex_lock(&thread.service_lock);
            // The node must be in the service list before the dispatch function runs, because
            // reAddConnection and removeConnection look for it there.
            thread.service_list.append(node);
            // Copied under the lock, since after the unlock another thread may re-add the node or
            // free it. The node is not touched again in this loop.
            const HTPollDispatch dispatch = node->dispatch;
            void *node_argument = node->argument;
            const int timed_out = node->timed_out;
            HT_TRACE(HT_TRACE_connection_pool, "Calling dispatch function socket=%d seq = %lu\n", node->fd,
                     sequence_of(node));
            pthread_mutex_unlock(&thread.service_lock);
            // Called without a lock, because the function may itself re-add or remove the socket,
            // which takes service_lock again.
            dispatch(node_argument, timed_out);
        }
    }
    return nullptr;
}

// Run once through commInit. All thread records are completed before the count is published and
// the first thread starts.
void start_threads() {
    int n = HTMyStaticConfig.poll_threads;
    if (n < 1) n = 1;
    if (n > HT_POLL_THREADS_MAX) n = HT_POLL_THREADS_MAX;
    fds_per_thread = HT_POLL_FDS_TOTAL / n + 100;
    threads = static_cast<PollThread *>(HTAlloc_calloc(n, sizeof(PollThread)));
    // One array serves all threads. Thread i uses the fds_per_thread entries that start at i *
    // fds_per_thread, so no two threads share an entry.
    struct pollfd *fds = static_cast<struct pollfd *>(HTAlloc_calloc(static_cast<size_t>(n) * fds_per_thread,
                                                                      sizeof(struct pollfd)));
    if (threads == nullptr || fds == nullptr) {
        std::fprintf(stderr, "Failed to initialize connection management threads: Out of memory\n");
        fatal_exit();
    }
    HT_TRACE(HT_TRACE_connection_pool,
             "Connection Mgmt - Create poll fd : threads %d, fd size %d, max fd per thread %d, fdarray %lx\n", n,
             static_cast<int>(sizeof(struct pollfd)), fds_per_thread, reinterpret_cast<unsigned long>(fds));
    for (int i = 0; i < n; ++i) {
        PollThread &thread = threads[i];
        pthread_cond_init(&thread.condition, nullptr);
        pthread_mutex_init(&thread.poll_lock, nullptr);
        pthread_mutex_init(&thread.service_lock, nullptr);
        // The records come from calloc, which runs no constructors, so the lists are constructed
        // in place.
        new (&thread.poll_list) NodeList;
        new (&thread.ready_list) NodeList;
        new (&thread.service_list) NodeList;
        thread.number = i;
        thread.fds = fds + static_cast<size_t>(i) * fds_per_thread;
        connect_loopback(thread);
    }
    // The release store pairs with the acquire load in thread_of: whoever sees a nonzero count
    // also sees the finished records.
    __atomic_store_n(&thread_count, n, __ATOMIC_RELEASE);
    for (int i = 0; i < n; ++i) {
        pthread_attr_t attributes;
        bool have_attributes = true;
        int rc = pthread_attr_init(&attributes);
        if (rc != 0) {
            std::fprintf(stderr, "Error initializing select thread attribute error:%d\n", rc);
            have_attributes = false;
        } else if ((rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)) != 0) {
            std::fprintf(stderr, "Error settting detachstate attribute for select thread error:%d\n", rc);
        }
        pthread_t id;
        rc = pthread_create(&id, have_attributes ? &attributes : nullptr, select_thread_function, &threads[i]);
        if (have_attributes) pthread_attr_destroy(&attributes);
        if (rc != 0) {
            HT_TRACE(HT_TRACE_connection_pool, "Error starting select thread rc: %d\n", rc);
            std::fprintf(stderr, "Error starting select thread rc:%d\n", rc);
            fatal_exit();
        }
        // Without attributes the thread was created joinable. Nobody joins it, so it is detached
        // here.
        if (!have_attributes) pthread_detach(id);
    }
}

// The same descriptor maps to the same thread as long as the count stands, so later calls search
// the right lists. With 4 threads, descriptor 10 belongs to thread 2. Null means a negative
// descriptor or threads that were not started yet.
PollThread *thread_of(int fd) {
    const int n = __atomic_load_n(&thread_count, __ATOMIC_ACQUIRE);
    if (n <= 0 || fd < 0) return nullptr;
    return &threads[fd % n];
}

// Takes the node from the service list back to the poll list. A socket that is not in service is
// refused with -1. The text in missing is a format with one integer, the descriptor.
int re_add(int fd, HTPollDispatch dispatch, int timeout, const char *missing) {
    PollThread *thread = thread_of(fd);
    if (thread == nullptr) return -1;
    pthread_mutex_lock(&thread->service_lock);
    Node *node = thread->service_list.find(fd);
    if (node != nullptr) thread->service_list.unlink(node);
    pthread_mutex_unlock(&thread->service_lock);
    if (node == nullptr) {
        HT_TRACE(HT_TRACE_connection_pool, missing, fd);
        return -1;
    }
    // Both node and fields belong to this thread alone between the two lists, so they are changed
    // without a lock. All of it must be done before the append, after which the poll thread may
    // read them.
    if (dispatch != nullptr) node->dispatch = dispatch;
    node->registered = HTtime();
    node->timeout = timeout;
    node->slot = -1;
    node->timed_out = 0;
    pthread_mutex_lock(&thread->poll_lock);
    thread->poll_list.append(node);
    // Releases poll_lock, so there is no unlock here.
    return wake(*thread, node);
}

}  // namespace

extern "C" {

int commInit(void) {
    pthread_once(&init_once, start_threads);
    return 0;
}

int HTPoll_threadCount(void) { return __atomic_load_n(&thread_count, __ATOMIC_ACQUIRE); }

// Uses the same mapping as thread_of, and gives -1 where that gives null.
int HTPoll_threadOf(int fd) {
    const int n = HTPoll_threadCount();
    return n > 0 && fd >= 0 ? fd % n : -1;
}

// errno is kept per thread, so this reports the last error of the calling thread.
int getError(void) { return errno; }

// Shortens time-outs as the sessions fill up. For a maximum of 100, 76 in use gives 3 (an eighth
// of the time), 51 to 75 give 1 (half) and up to 50 give 0. The stricter test comes first, since
// 76 would pass both.
int HTPoll_timeoutShift(void) {
    const int in_use = zal_countSessions;
    const int maximum = zal_maxCountSessions;
    if (maximum <= 0) return 0;
    if (4 * (maximum - in_use) < maximum) return 3;
    if (2 * in_use > maximum) return 1;
    return 0;
}

// Registers a socket and starts the poll threads if this is the first one. The argument is kept as
// a pointer and passed to the dispatch function, so it must stay valid as long as the socket is
// registered.
int addNewConnection(int fd, HTPollDispatch dispatch, void *argument, int timeout_seconds) {
    if (fd < 0 || dispatch == nullptr) return -1;
    commInit();
    PollThread *thread = thread_of(fd);
    // Zeroed memory leaves timed_out at 0 and the links null.
    auto *node = static_cast<Node *>(HTAlloc_calloc(1, sizeof(Node)));
    if (node == nullptr) return -1;
    node->dispatch = dispatch;
    node->argument = argument;
    node->fd = fd;
    node->slot = -1;
    node->registered = HTtime();
    node->timeout = timeout_seconds;
    HT_TRACE(HT_TRACE_connection_pool, "Adding socket %d -> thread %d, seq = %lu\n", fd, thread->number,
             sequence_of(node));
    HT_TRACE(HT_TRACE_connection_pool, "Accept thread:%d Added new connection socket:%d \t argP:%p\n", thread->number,
             fd, argument);
    pthread_mutex_lock(&thread->poll_lock);
    thread->poll_list.append(node);
    HT_TRACE(HT_TRACE_connection_pool, "pollThreadBlocked:%d\tPollThreadKicked:%d\n", thread->blocked, thread->kicked);
    return wake(*thread, node);
}

int reAddConnection(int fd, int timeout_seconds) {
    return re_add(fd, nullptr, timeout_seconds, "Can't find socket %d in service queue\n");
}

int scm_reAddConnection(int fd, HTPollDispatch dispatch, int timeout_seconds) {
    return re_add(fd, dispatch, timeout_seconds, "Can't find socket %d in service queue SCM.\n");
}

// Forgets the socket and frees its node. The descriptor is not closed and the argument is not
// freed; both remain with the caller.
int removeConnection(int fd) {
    HT_TRACE(HT_TRACE_connection_pool, "> removeConnection %d\n", fd);
    PollThread *thread = thread_of(fd);
    if (thread == nullptr) {
        HT_TRACE(HT_TRACE_connection_pool, "< removeConnection -1\n");
        return -1;
    }
    pthread_mutex_lock(&thread->service_lock);
    Node *node = thread->service_list.find(fd);
    if (node != nullptr) thread->service_list.unlink(node);
    pthread_mutex_unlock(&thread->service_lock);
    if (node == nullptr) {
        pthread_mutex_lock(&thread->poll_lock);
        node = thread->poll_list.find(fd);
        // This may happen while the thread is inside poll() with the descriptor. Afterwards the
        // thread walks the list and not the array, so a result for the removed socket is ignored
        // and the freed node is not touched.
        if (node != nullptr) thread->poll_list.unlink(node);
        pthread_mutex_unlock(&thread->poll_lock);
    }
    if (node == nullptr) {
        HT_TRACE(HT_TRACE_connection_pool, "< removeConnection -1\n");
        return -1;
    }
    // The node was unlinked under the lock of its list, so no list refers to it and it can be
    // freed without a lock.
    HTAlloc_free(node);
    HT_TRACE(HT_TRACE_connection_pool, "< removeConnection 0\n");
    return 0;
}

}  // extern "C"
