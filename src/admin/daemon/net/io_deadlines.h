#pragma once
// IoDeadlines ends waits on peers that outlast their deadline. The session layer
// may wait for a peer in poll() with no limit of its own, which socket time-outs
// do not reach; so a watch thread shuts the descriptor of an overdue wait down,
// which wakes any read, write or handshake on it. Used by BaseSocket.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

class IoDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    IoDeadlines();
    // Stops the watch thread; nothing may be armed any more.
    ~IoDeadlines();
    IoDeadlines(const IoDeadlines&) = delete;
    IoDeadlines& operator=(const IoDeadlines&) = delete;

    // Shuts fd down at the deadline unless disarmed first. 0 when no watch runs
    // (the wait then has no bound).
    [[nodiscard]] std::uint64_t Arm(int fd, Clock::time_point deadline);
    // Once this returns, the watch never touches that descriptor again.
    void Disarm(std::uint64_t ticket);

private:
    struct Wait {
        std::uint64_t ticket;
        int fd;
    };
    using Waits = std::multimap<Clock::time_point, Wait>;
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    Waits waits_;
    std::unordered_map<std::uint64_t, Waits::iterator> by_ticket_;
    std::uint64_t next_ticket_ = 1;
    bool stop_ = false;
    bool running_ = false;
    std::thread thread_;
};
