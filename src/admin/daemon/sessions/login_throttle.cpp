/*
 * Counts logins in progress per address. Begin takes a place and returns an Attempt whose
 * destructor gives it back through End, so an Attempt must not outlive its throttle.
 */
#include "admin/daemon/sessions/login_throttle.h"

#include <thread>

// At least one place, or no login could ever begin.
LoginThrottle::LoginThrottle(unsigned attempts_per_address, std::chrono::milliseconds failure_delay)
    : attempts_per_address_(attempts_per_address > 0 ? attempts_per_address : 1), failure_delay_(failure_delay) {}

LoginThrottle::Attempt::Attempt(LoginThrottle* throttle, std::string address, bool burst_begins)
    : throttle_(throttle), address_(std::move(address)), began_(Clock::now()), burst_begins_(burst_begins) {}

LoginThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : throttle_(other.throttle_), address_(std::move(other.address_)), began_(other.began_),
      burst_begins_(other.burst_begins_) {
    // Leaves the place to the new object, so it is given back once.
    other.throttle_ = nullptr;
}

LoginThrottle::Attempt::~Attempt() {
    if (throttle_ != nullptr) throttle_->End(address_);
}

// With a delay of 2000 ms and a check that took 1500, this sleeps 500; after a longer check it
// returns at once.
void LoginThrottle::Attempt::WaitOutFailureDelay() const {
    if (throttle_ == nullptr) return;
    // Counted from the start, so a PAM stack that delays failures itself adds nothing.
    std::this_thread::sleep_until(began_ + throttle_->failure_delay_);
}

LoginThrottle::Attempt LoginThrottle::Begin(const std::string& address) {
    std::lock_guard guard(lock_);
    AddressState& state = addresses_[address];
    // With three places the fourth login is refused and begins the burst; a fifth is refused
    // without beginning one.
    if (state.in_progress >= attempts_per_address_) {
        const bool burst_begins = !state.refusing;
        state.refusing = true;
        return Attempt(nullptr, address, burst_begins);
    }
    ++state.in_progress;
    return Attempt(this, address, false);
}

void LoginThrottle::End(const std::string& address) {
    std::lock_guard guard(lock_);
    const auto found = addresses_.find(address);
    if (found == addresses_.end()) return;
    // Erasing the entry also clears refusing, so the next refusal begins a new burst.
    if (--found->second.in_progress == 0) addresses_.erase(found);
}
