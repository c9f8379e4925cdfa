#pragma once
// Receives and connects that take too long: a waiting slot sits in one of 17 lists
// (socket mod 17) in order of its start time; once a second the time-out thread
// shuts the socket of every slot that waited the time-out or longer, which ends the
// blocked call with an error the owner recognises by the slot's timed-out flag.
#include <array>
#include <atomic>
#include <ctime>
#include <mutex>

#include "acl/client/connection_slot.h"

namespace acl {

inline constexpr int kTimeoutLists = 17;
inline constexpr int kDefaultSocketTimeoutSeconds = 8;

class PacZalTimeoutTable {
public:
    // A value of 0 or more becomes the time-out (0: off); empties the lists and sets
    // the shared clock to now, so that the first waits are not cut at once.
    void init(int seconds, std::time_t now);
    void on(PacZalSocBind* slot);
    void off(PacZalSocBind* slot);
    // One pass of the time-out thread at the given time: sets the shared clock and
    // cuts every expired wait. The number of waits cut.
    int sweep(std::time_t now);
    int seconds() const { return seconds_.load(); }
    std::time_t clock() const { return clock_.load(); }
    // Slots waiting in all lists (for tests).
    int waiting() const;

private:
    struct List {
        mutable std::mutex mutex;
        PacZalSocBind* head = nullptr;
        PacZalSocBind* tail = nullptr;
    };
    // The list the slot's socket belongs to (its index in index), or nullptr
    // when the table is off, there is no slot or the socket is closed.
    List* list_of(PacZalSocBind* slot, int& socket, int& index);
    std::atomic<int> seconds_{kDefaultSocketTimeoutSeconds};
    std::atomic<std::time_t> clock_{0};
    std::array<List, kTimeoutLists> lists_;
};

// The process's table and its thread.
PacZalTimeoutTable& paczal_timeout_table();
void paczal_timeout_init(int seconds);
void paczal_timeout_on(PacZalSocBind* slot);
void paczal_timeout_off(PacZalSocBind* slot);
// Never returns: a sweep every second.
void paczal_timeout_thread();

}  // namespace acl
