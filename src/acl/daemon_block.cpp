/*
 * Sets up the daemon's shared record and lets threads sleep until its state word reads serving or
 * shutting down.
 */
#include "acl/daemon_block.h"

#include "acl/pac_utils.h"

namespace acl {

DaemonBlock::DaemonBlock() : connect_mutex(pac_connect_mutex()) {
    slots[0].role = kAuthenticationSlot;
    slots[1].role = kSearchSlot;
}

DaemonBlock::~DaemonBlock() = default;  // ConnectMutex belongs to the process

void DaemonBlock::set_state(int state) {
    {
        // Storing under the mutex keeps a waiter from missing a change between its check and its
        // sleep.
        std::lock_guard lock(state_mutex_);
        state_.store(state);
    }
    state_changed_.notify_all();
}

int DaemonBlock::wait_while_not_serving() {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [&] {
        const int s = state_.load();
        return s == kStateServing || s == kStateShuttingDown;
    });
    return state_.load();
}

}  // namespace acl
