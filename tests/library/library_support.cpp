/*
 * Gives the tests a started library, a thread record tied to an object's lifetime, and two readers
 * for process size and trace text. Building a ThreadRecord runs the start-up first, so a test that
 * owns one needs no StartLibrary call of its own. The record is ended by the destructor, and until
 * then NextRequest can close one request context and open another on it.
 */
#include "library_support.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace weblib_test {

void StartLibrary() {
    static std::once_flag once;
    // If the start-up throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(once, [] {
        if (!HTInitAll(0, 0)) throw std::runtime_error("HTInitAll failed");
    });
}

ThreadRecord::ThreadRecord(int type) : type_(type) {
    StartLibrary();
    record_ = HTInitThd(type);
}

ThreadRecord::~ThreadRecord() { HTEndThd(type_, record_); }

void ThreadRecord::NextRequest() {
    // The end must come before the start: it is what releases the finished request's pool memory.
    HTWorkThread_threadEndWork(type_, HT_CONTEXT_REQUEST, record_);
    HTWorkThread_threadStartWork(type_, HT_CONTEXT_REQUEST, record_);
}

size_t AddressSpace() {
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    size_t kilobytes = 0;
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &kilobytes) == 1) break;
    if (status != nullptr) std::fclose(status);
    // Stays 0 when the file cannot be opened or has no VmSize line.
    return kilobytes * 1024;
}

std::string TraceBodies(const std::string &log_text) {
    std::istringstream in(log_text);
    std::string line;
    std::string bodies;
    while (std::getline(in, line)) {
        const size_t end = line.find("]: ");
        // A line without the prefix is kept whole, so continuation lines of a message survive.
        bodies += (line.rfind('[', 0) == 0 && end != std::string::npos ? line.substr(end + 3) : line) + "\n";
    }
    return bodies;
}

}  // namespace weblib_test
