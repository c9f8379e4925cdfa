// The workers: take a URL, request it, feed the parsers, within the shared
// budgets.

#include "ca_worker.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "ca_config.h"
#include "ca_connection.h"
#include "ca_parser.h"
#include "ca_queue.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "library/core/work_thread.h"

// Guards the three counters below and also CAConnection::connectionCount, which the static methods
// change under it.
std::mutex CAWorkerThread::mutex;
int CAWorkerThread::countPerSecond = 0;
int CAWorkerThread::maxCountPerSecond = 0;
int CAWorkerThread::connectionLimit = 0;

CAWorkerThread **workerThreads = nullptr;
int workerCount = 0;

// The mask applies to the calling thread alone, so each thread has to call this for itself, as
// run() does.
void CABlockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

namespace {

void *client_thread(void *argument) {
    static_cast<CAWorkerThread *>(argument)->run();
    return nullptr;
}

}  // namespace

CAWorkerThread::CAWorkerThread(int id) : id_(id) {}

// The flag is raised before the thread exists; otherwise run() could find it false and leave at
// once. If creation fails, running_ is cleared, since run() will not be there to do it.
void CAWorkerThread::start() {
    keep_running_ = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins a worker: after the last run the program may end while one still reads.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread_, &attributes, client_thread, this) != 0) {
        CATrace("Worker...... thread %d could not be started.\n", id_ + 1);
        running_ = false;
    }
    pthread_attr_destroy(&attributes);
}

// Asks the worker to end and does not wait. Setting the flag under the nap mutex means the wake-up
// cannot fall between the worker's check and its sleep.
void CAWorkerThread::stop() {
    {
        std::lock_guard<std::mutex> lock(nap_mutex_);
        keep_running_ = false;
    }
    nap_wake_.notify_all();
}

void CAWorkerThread::nap() {
    std::unique_lock<std::mutex> lock(nap_mutex_);
    nap_wake_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return !keep_running_; });
}

// Takes one request from the shared budget. With an allowance of 5, five calls succeed and the
// sixth fails until resetCountPerSecond is called. An allowance of 0 means no limit.
bool CAWorkerThread::mayISendRequest() {
    std::lock_guard<std::mutex> lock(mutex);
    if (maxCountPerSecond == 0) return true;
    if (countPerSecond >= maxCountPerSecond) return false;
    ++countPerSecond;
    return true;
}

void CAWorkerThread::resetCountPerSecond(int allowance) {
    std::lock_guard<std::mutex> lock(mutex);
    maxCountPerSecond = allowance > 0 ? allowance : 0;
    countPerSecond = 0;
}

void CAWorkerThread::setConnectionLimit(int limit) {
    std::lock_guard<std::mutex> lock(mutex);
    connectionLimit = limit > 0 ? limit : 0;
}

// Test and increment share one lock, so two workers cannot both take the last slot. With a limit
// of 0 nothing is counted, and releaseAConnection likewise subtracts nothing.
bool CAWorkerThread::mayIHaveAConnection() {
    std::lock_guard<std::mutex> lock(mutex);
    if (connectionLimit == 0) return true;
    if (CAConnection::connectionCount >= connectionLimit) return false;
    ++CAConnection::connectionCount;
    return true;
}

void CAWorkerThread::releaseAConnection() {
    std::lock_guard<std::mutex> lock(mutex);
    if (connectionLimit != 0 && CAConnection::connectionCount > 0) --CAConnection::connectionCount;
}

int CAWorkerThread::connectionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return CAConnection::connectionCount;
}

void CAWorkerThread::run() {
    CATrace("Worker...... thread %d starting.\n", id_ + 1);
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    CABlockSignals();
    // In direct mode each URL gets its own connection to its host and no slot is taken; otherwise
    // the worker keeps one connection to the proxy for its whole life.
    const bool direct = ac.connect_to_host && ac.transparent_proxy;
    bool holds_slot = false;
    if (!direct) {
        // Tries about once a second until a slot is free or the worker is stopped. In the latter
        // case there is no connection and the main loop is not entered.
        while (keep_running_ && !(holds_slot = mayIHaveAConnection())) {
            CATrace("Worker...... waiting for a Connection.\n");
            nap();
        }
        if (holds_slot) connection_ = new CAConnection(ac.proxy_name.c_str());
    }
    while (keep_running_) {
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        if (ac.delay_ms > 0) usleep(static_cast<useconds_t>(ac.delay_ms) * 1000);
        if (urlQueue->empty()) {
            CATrace("Worker...... thread %d has nothing to do.\n", id_ + 1);
            nap();
        } else {
            while (keep_running_ && !mayISendRequest()) nap();
            // Set before the URL is taken, so that an observer does not find the queue empty and
            // this worker idle while it holds one.
            makeBusy();
            // Another worker may have emptied the queue since the check above, so a null result is
            // normal here.
            CAURL *url = keep_running_ ? urlQueue->dequeue() : nullptr;
            if (url != nullptr) {
                auto *parser = new CAParseHTTP(url, record);
                CATrace("Worker...... #%d working on URL \"%s\".\n", id_ + 1, url->stringitize());
                CAConnection *per_url = nullptr;
                if (direct) per_url = new CAConnection(url->host().c_str());
                CAConnection *connection = direct ? per_url : connection_;
                if (keep_running_ && connection != nullptr) {
                    // An answer with a status other than 200 counts neither as a success nor as a
                    // failure.
                    if (connection->requestURL(url, parser) != 0) incrementFailures();
                    else if (parser->getHTTPRequestRC() == 200) incrementSuccesses();
                }
                // The parser was built on the URL, so it goes first and the URL last.
                delete parser;
                delete per_url;
                delete url;
            }
            makeIdle();
        }
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
    }
    HTEndThd(HT_THREAD_WORKER, record);
    // The connection is closed before its slot is given back, so a waiting worker does not open
    // another one too early.
    delete connection_;
    connection_ = nullptr;
    if (holds_slot) releaseAConnection();
    CATrace("Worker...... thread %d exiting.\n", id_);
    // Comes last: once areYouRunning() turns false, others may take this worker as finished.
    notRunning();
}

void CAStartWorkers() {
    workerCount = ac.num_clients > 0 ? ac.num_clients : 0;
    // Holds at least one entry, so the pointer is not null even with no workers; workerCount is
    // what bounds any loop.
    workerThreads = new CAWorkerThread *[workerCount > 0 ? workerCount : 1];
    // Both limits are set before the first thread starts, as workers consult them right away.
    CAWorkerThread::resetCountPerSecond(ac.requests_per_second);
    CAWorkerThread::setConnectionLimit(ac.max_connections);
    for (int i = 0; i < workerCount; ++i) {
        CATrace("Starting.... client thread #%d.\n", i + 1);
        workerThreads[i] = new CAWorkerThread(i);
        workerThreads[i]->start();
    }
}
