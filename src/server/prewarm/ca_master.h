#pragma once
// The program: start-up, the options, the master thread that paces the runs,
// and the end of a run.

#include <atomic>
#include <ctime>

extern std::atomic<std::time_t> g_ca_timestarted;
extern std::atomic<int> done;

// main of prewarm; the exit code.
int CAMain(int argc, char **argv);
