#pragma once
// CAWorkerThread: one of `numclients` workers that take URLs from the queue
// and request them; the per-second request budget and the connection count
// shared by all workers.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

class CAConnection;

class CAWorkerThread {
public:
    explicit CAWorkerThread(int id);
    CAWorkerThread(const CAWorkerThread &) = delete;
    CAWorkerThread &operator=(const CAWorkerThread &) = delete;

    void start();
    void stop();
    void makeBusy() { busy_ = true; }
    void makeIdle() { busy_ = false; }
    bool areYouBusy() const { return busy_; }
    void notRunning() { running_ = false; }
    bool areYouRunning() const { return running_; }
    bool keepRunning() const { return keep_running_; }
    void incrementSuccesses() { ++successes_; }
    int successes() const { return successes_; }
    // URLs whose request could not be sent or got no answer.
    void incrementFailures() { ++failures_; }
    int failures() const { return failures_; }
    int id() const { return id_; }

    static bool mayISendRequest();
    static void resetCountPerSecond(int allowance);
    static bool mayIHaveAConnection();
    static void releaseAConnection();
    static void setConnectionLimit(int limit);
    static int connectionCount();

    // The body of the worker's thread.
    void run();

private:
    // Sleeps a second, or less when the worker is stopped meanwhile.
    void nap();

    std::atomic<bool> keep_running_{false};
    std::mutex nap_mutex_;
    std::condition_variable nap_wake_;
    std::atomic<bool> running_{true};
    std::atomic<bool> busy_{false};
    std::atomic<int> successes_{0};
    std::atomic<int> failures_{0};
    int id_;
    pthread_t thread_{};
    CAConnection *connection_ = nullptr;

    static std::mutex mutex;
    static int countPerSecond;
    static int maxCountPerSecond;
    static int connectionLimit;
};

extern CAWorkerThread **workerThreads;
extern int workerCount;
void CAStartWorkers();
// Keeps SIGPIPE and SIGALRM away from the calling thread: a peer closing
// early or a stray alarm must not end the run.
void CABlockSignals();
