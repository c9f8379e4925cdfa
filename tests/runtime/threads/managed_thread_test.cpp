/*
 * Starts threads through the managed-thread calls and checks what a caller can rely on: positive
 * ids that are not reused, a join by id, callbacks run when a thread ends, and the signal mask
 * left behind. Several tests park their threads at a Gate, so callbacks can be registered or
 * running threads counted before any of them ends. Joining is the synchronisation point: a
 * thread's callbacks have finished by then, so the log can be compared. The last two tests look at
 * signal state in the calling thread and in a child process.
 */
#include "runtime/threads/managed_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/threads/pevent.h"
#include "thread_test_support.h"

namespace {

using rez::threads::testing::Event;

// Shared by a test and its parked threads, and lives on the test's stack, so every thread using it
// must be joined before the test returns.
struct Gate {
    Event open;
    std::atomic<int> ran{0};
};

void WaitAtGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    pevent_wait(gate->open.get());
    gate->ran.fetch_add(1);
}

void CountRun(void* argument) { static_cast<std::atomic<int>*>(argument)->fetch_add(1); }

// Add locks because callbacks run on the ending threads, while tests read calls directly once
// those threads are joined.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(name);
    }
};

// Its address is the callback argument, so it has to outlive the join of the thread it is
// registered for.
struct NamedCall {
    CallLog* log;
    std::string name;
};

void RecordCall(void* argument) {
    auto* call = static_cast<NamedCall*>(argument);
    call->log->Add(call->name);
}

TEST(ManagedThread, RunsFunctionWithArgumentAndGivesDistinctIds) {
    std::atomic<int> runs{0};
    std::set<int> ids;
    for (int i = 0; i < 5; ++i) {
        const int id = pthread_create_managed(CountRun, &runs);
        ASSERT_GT(id, 0);
        // Each thread is joined before the next is created, so this also catches an id that comes
        // back after its thread has ended.
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
        EXPECT_EQ(pthread_join_managed(id), 0);
    }
    EXPECT_EQ(runs.load(), 5);
}

TEST(ManagedThread, ManyThreadsRunAtOnceBeyondOneSlotBlock) {
    Gate gate;
    std::vector<int> ids;
    constexpr int kThreads = 70;  // more than two blocks of slots
    for (int i = 0; i < kThreads; ++i) {
        const int id = pthread_create_managed(WaitAtGate, &gate);
        ASSERT_GT(id, 0);
        ids.push_back(id);
    }
    // All 70 threads must be parked before the set: one that arrived later would find nothing
    // pending and never wake, and its join would hang.
    ASSERT_TRUE(rez::threads::testing::WaitForWaiters(gate.open.get(), kThreads));
    pevent_setall(gate.open.get());
    for (const int id : ids) EXPECT_EQ(pthread_join_managed(id), 0);
    EXPECT_EQ(gate.ran.load(), kThreads);
}

TEST(ManagedThread, OnDestroyCallbacksRunInPriorityOrderThenRegistration) {
    Gate gate;
    CallLog log;
    NamedCall five_first{&log, "5a"}, one{&log, "1"}, five_second{&log, "5b"}, three{&log, "3"};
    const int id = pthread_create_managed(WaitAtGate, &gate);
    ASSERT_GT(id, 0);
    // The thread is still parked, so all four registrations land before it can end. Priorities 5,
    // 1, 5, 3 must run as 1, 3, 5, 5, with the equal pair in registration order.
    pthread_ondestroy(id, RecordCall, &five_first, 5);
    pthread_ondestroy(id, RecordCall, &one, 1);
    pthread_ondestroy(id, RecordCall, &five_second, 5);
    pthread_ondestroy(id, RecordCall, &three, 3);
    pevent_set(gate.open.get());
    ASSERT_EQ(pthread_join_managed(id), 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1", "3", "5a", "5b"}));
}

TEST(ManagedThread, CallbacksOfOneThreadNeverRunOnAnother) {
    Gate first_gate, second_gate;
    CallLog log;
    NamedCall mine{&log, "first"}, late{&log, "late"}, other{&log, "second"};
    const int first = pthread_create_managed(WaitAtGate, &first_gate);
    const int second = pthread_create_managed(WaitAtGate, &second_gate);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    pthread_ondestroy(first, RecordCall, &mine, 0);
    pthread_ondestroy(second, RecordCall, &other, 0);
    pevent_set(first_gate.open.get());
    ASSERT_EQ(pthread_join_managed(first), 0);
    // The second thread is still behind its closed gate, so nothing can be writing to the log
    // during this read.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first"}));

    // registered after its thread ended: must not run, not even on a thread
    // that later takes over the freed slot
    pthread_ondestroy(first, RecordCall, &late, 0);
    Gate third_gate;
    const int third = pthread_create_managed(WaitAtGate, &third_gate);
    ASSERT_GT(third, 0);
    // The new thread may sit in the slot of the first, but a different id keeps the old id from
    // reaching it.
    EXPECT_NE(third, first);
    pevent_set(third_gate.open.get());
    pevent_set(second_gate.open.get());
    ASSERT_EQ(pthread_join_managed(third), 0);
    ASSERT_EQ(pthread_join_managed(second), 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "second"}));
}

// Passed along the whole chain: the thread registers RegisterInnerCallback, which in turn
// registers RecordCall with inner.
struct SelfRegistering {
    CallLog log;
    NamedCall outer{&log, "outer"};
    NamedCall inner{&log, "inner"};
    std::atomic<int> self_id{0};
};

void RegisterInnerCallback(void* argument) {
    auto* state = static_cast<SelfRegistering*>(argument);
    state->log.Add("outer");
    // Runs while the thread is already ending, so its id must still be known here and the new
    // entry must be picked up by the callback run in progress.
    pthread_ondestroy(managed_thread_self(), RecordCall, &state->inner, 0);
}

void RegisterOwnCallback(void* argument) {
    auto* state = static_cast<SelfRegistering*>(argument);
    state->self_id = managed_thread_self();
    pthread_ondestroy(managed_thread_self(), RegisterInnerCallback, state, 0);
}

TEST(ManagedThread, CallbackMayRegisterAnotherWithoutDeadlock) {
    SelfRegistering state;
    const int id = pthread_create_managed(RegisterOwnCallback, &state);
    ASSERT_GT(id, 0);
    // If callbacks ran under a lock that registration also takes, this join would never return.
    ASSERT_EQ(pthread_join_managed(id), 0);
    EXPECT_EQ(state.self_id.load(), id);
    EXPECT_EQ(state.log.calls, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(managed_thread_self(), -1) << "the test's own thread is not managed";
}

TEST(ManagedThread, JoinRefusesUnknownIds) {
    EXPECT_EQ(pthread_join_managed(0), ESRCH);
    EXPECT_EQ(pthread_join_managed(-1), ESRCH);
    // Positive like a real id, but far above those handed out here, so the lookup must cope with
    // ids out of range and not just with zero and negatives.
    EXPECT_EQ(pthread_join_managed(1 << 30), ESRCH);
}

TEST(ManagedThread, AttributeVariantKeepsCallersAttributeObject) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    std::atomic<int> runs{0};
    const int id = pthread_create_managed_with_attr(&attributes, CountRun, &runs);
    ASSERT_GT(id, 0);
    ASSERT_EQ(pthread_join_managed(id), 0);
    int detach_state = -1;
    pthread_attr_getdetachstate(&attributes, &detach_state);
    // pthread_attr_init sets joinable, so finding it unchanged shows that creation did not alter
    // the detach state in the caller's object.
    EXPECT_EQ(detach_state, PTHREAD_CREATE_JOINABLE);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ManagedThread, StartingThreadSurvivesWriteToClosedSocket) {
    std::atomic<int> runs{0};
    const int id = pthread_create_managed(CountRun, &runs);
    ASSERT_GT(id, 0);
    ASSERT_EQ(pthread_join_managed(id), 0);

    sigset_t current;
    // With a null set the mask is only read, and the first argument has no effect.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &current), 0);
    EXPECT_EQ(sigismember(&current, SIGPIPE), 1);
    EXPECT_EQ(sigismember(&current, SIGCHLD), 1);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);
    errno = 0;
    // Writing to a socket whose peer is closed raises SIGPIPE, which by default ends the process;
    // while it is blocked the call simply fails with EPIPE.
    EXPECT_EQ(write(pair[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(pair[0]);
}

TEST(ManagedThread, ChildProcessExecsWithManagedSignalsUnblocked) {
    std::atomic<int> runs{0};
    const int id = pthread_create_managed(CountRun, &runs);
    ASSERT_GT(id, 0);
    ASSERT_EQ(pthread_join_managed(id), 0);

    int output[2];
    // The close-on-exec flag is not copied by dup2, so the shell keeps its standard output while
    // both original pipe ends close.
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", "grep '^SigBlk:' /proc/self/status", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips exit handlers and output buffers inherited from
        // the test process.
        _exit(127);
    }
    // The read loop ends when no write end is open, so the parent has to give up its own copy
    // first.
    close(output[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // A signal mask survives both fork and exec, so it must be cleared in the child. With SIGPIPE
    // as 13 and SIGCHLD as 17, leaving both blocked would print 0000000000011000.
    EXPECT_EQ(text, "SigBlk:\t0000000000000000\n");
}

}  // namespace
