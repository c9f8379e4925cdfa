#pragma once
// Small helpers shared by the thread tests.

#include <chrono>

#include "runtime/threads/pevent.h"

namespace rez::threads::testing {

inline long long ElapsedMilliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Owns an event for the length of a test.
class Event {
public:
    Event() : event_(pevent_create()) {}
    ~Event() { pevent_destroy(event_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    pevent_t get() const { return event_; }

private:
    pevent_t event_;
};

// Waits (on the event's own lock, polling its waiter count between short
// timed waits on a private event) until n threads wait on the event.
inline bool WaitForWaiters(pevent_t event, int n, int timeout_ms = 5000) {
    Event tick;
    const auto start = std::chrono::steady_clock::now();
    while (PeventWaiterCount(event) < n) {
        if (ElapsedMilliseconds(start) > timeout_ms) return false;
        pevent_wait_timeout(tick.get(), 1);
    }
    return true;
}

}  // namespace rez::threads::testing
