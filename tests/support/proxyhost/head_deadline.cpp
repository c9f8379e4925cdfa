#include "head_deadline.h"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace proxyhost {
namespace {

using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

// One thread for every deadline: it sleeps until the earliest one, or until
// an earlier one is armed.
struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, int> armed;          // deadline -> socket
    std::set<std::uint64_t> expired;   // passed, not yet disarmed
    std::uint64_t last_id = 0;

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (armed.empty()) {
                changed.wait(lock);
                continue;
            }
            const auto first = armed.begin();
            // A copy: the entry may be disarmed, and freed, while this waits.
            const auto when = first->first.first;
            if (std::chrono::steady_clock::now() < when) {
                changed.wait_until(lock, when);
                continue;
            }
            // Under the lock: the owner closes the socket only after End,
            // so the descriptor is still the connection's.
            ::shutdown(first->second, SHUT_RD);
            expired.insert(first->first.second);
            armed.erase(first);
        }
    }
};

Watch &watch() {
    static Watch *instance = [] {
        auto *created = new Watch;
        // The process ends with _exit, which takes the thread along.
        std::thread([created] { created->Run(); }).detach();
        return created;
    }();
    return *instance;
}

}  // namespace

HeadDeadline::HeadDeadline(int fd, int seconds) {
    if (seconds <= 0 || fd < 0) return;
    Watch &w = watch();
    when_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::lock_guard<std::mutex> lock(w.mutex);
    id_ = ++w.last_id;
    const bool earliest = w.armed.empty() || Key{when_, id_} < w.armed.begin()->first;
    w.armed.emplace(Key{when_, id_}, fd);
    if (earliest) w.changed.notify_one();
}

bool HeadDeadline::End() {
    if (id_ == 0) return expired_;
    Watch &w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.armed.erase(Key{when_, id_}) == 0) expired_ = w.expired.erase(id_) != 0;
    id_ = 0;
    return expired_;
}

}  // namespace proxyhost
