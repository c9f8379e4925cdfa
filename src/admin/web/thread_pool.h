#pragma once
// The process-wide pool of worker threads that serve connections: 50 started
// in advance, idle threads reused last-in first-out, a manager that tops the
// idle threads up to 20 when fewer than 10 are idle, and an idle ceiling that
// follows the load (at least 80 % of the busiest moment, never below 200).
extern "C" {
typedef void (*ThreadPoolJob)(void* argument);
}

void ThreadPool_Init();
// Runs job(argument) on a pool thread. False when no thread could be started:
// the job has not run and never will.
[[nodiscard]] bool Thread_Create(ThreadPoolJob job, void* argument);
void ThreadPool_Exit();
void ThreadPool_Quiesce();

struct ThreadPoolCounts {
    unsigned threads = 0;
    unsigned idle = 0;
    unsigned maxIdle = 0;
    unsigned peakBusy = 0;
};
ThreadPoolCounts ThreadPool_Counts();
