/*
 * Keeps one background thread that shuts down the descriptor of a wait whose deadline passes
 * before it is disarmed. Arm files the wait by time and by ticket, Run sleeps until the earliest
 * one is due, and Disarm removes it from both containers. One mutex guards the containers and the
 * stop flag, and a descriptor must be disarmed before its owner closes it, since its number may be
 * reused.
 */
#include "admin/daemon/net/io_deadlines.h"

#include <sys/socket.h>

#include <system_error>

IoDeadlines::IoDeadlines() {
    try {
        thread_ = std::thread([this] { Run(); });
        running_ = true;
    } catch (const std::system_error&) {
    }
}

IoDeadlines::~IoDeadlines() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t IoDeadlines::Arm(int fd, Clock::time_point deadline) {
    if (!running_ || fd < 0) return 0;
    bool earliest = false;
    std::uint64_t ticket = 0;
    {
        std::lock_guard guard(lock_);
        ticket = next_ticket_++;
        const auto wait = waits_.emplace(deadline, Wait{ticket, fd});
        by_ticket_.emplace(ticket, wait);
        // Only a new earliest deadline can shorten the thread's sleep: with 5 s armed, adding 8 s
        // needs no wake-up, adding 3 s does.
        earliest = wait == waits_.begin();
    }
    if (earliest) changed_.notify_all();
    return ticket;
}

void IoDeadlines::Disarm(std::uint64_t ticket) {
    if (ticket == 0) return;
    std::lock_guard guard(lock_);
    const auto found = by_ticket_.find(ticket);
    if (found == by_ticket_.end()) return;  // already overdue and shut down
    waits_.erase(found->second);
    by_ticket_.erase(found);
}

void IoDeadlines::Run() {
    std::unique_lock guard(lock_);
    while (!stop_) {
        if (waits_.empty()) {
            changed_.wait(guard);
            continue;
        }
        const auto first = waits_.begin();
        // A copy: the entry may be disarmed, and freed, while this thread waits.
        const Clock::time_point due = first->first;
        if (Clock::now() < due) {
            changed_.wait_until(guard, due);
            continue;
        }
        // Under the lock: the owner cannot have disarmed and closed the descriptor meanwhile.
        ::shutdown(first->second.fd, SHUT_RDWR);
        by_ticket_.erase(first->second.ticket);
        waits_.erase(first);
    }
}
