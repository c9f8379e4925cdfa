#pragma once
// Start-up of the web library for tests: the library once per test process,
// and a per-thread record for the calling thread for as long as the object
// lives (as the library's own threads hold one).

#include <cstddef>
#include <string>

#include "library/core/work_thread.h"

namespace weblib_test {

// HTInitAll(0, 0), once.
void StartLibrary();

class ThreadRecord {
public:
    explicit ThreadRecord(int type = HT_THREAD_WORKER);
    ~ThreadRecord();
    ThreadRecord(const ThreadRecord &) = delete;
    ThreadRecord &operator=(const ThreadRecord &) = delete;
    HTThdGlobals *get() const { return record_; }
    // Ends the current REQUEST context and starts the next (what a server does
    // between two requests).
    void NextRequest();

private:
    int type_;
    HTThdGlobals *record_;
};

// The process's address space in bytes (VmSize), for tests that cap it to
// make an allocation fail.
size_t AddressSpace();

// Lines of a trace log file, with the "[thread/seconds]: " prefix removed.
std::string TraceBodies(const std::string &log_text);

}  // namespace weblib_test
