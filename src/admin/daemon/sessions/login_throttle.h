#pragma once
// LoginThrottle slows password guessing: a client address may have only so many
// logins in progress, and a refused login keeps its place until the failure
// delay has passed since it began. Its lock only guards the counts; nobody
// waits while holding it, so one client's delay holds up no other login.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(unsigned attempts_per_address, std::chrono::milliseconds failure_delay);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One login in progress; false when its address had no place left.
    class Attempt {
    public:
        Attempt(Attempt&& other) noexcept;
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        ~Attempt();
        explicit operator bool() const { return throttle_ != nullptr; }
        // Refused for want of a place, as the first of a burst (log it); the burst
        // lasts until the address has no login in progress.
        bool BeginsBurst() const { return burst_begins_; }
        // Returns once the failure delay has passed since the attempt began.
        void WaitOutFailureDelay() const;

    private:
        friend class LoginThrottle;
        Attempt(LoginThrottle* throttle, std::string address, bool burst_begins);
        LoginThrottle* throttle_;
        std::string address_;
        Clock::time_point began_;
        bool burst_begins_;
    };

    [[nodiscard]] Attempt Begin(const std::string& address);

private:
    struct AddressState {
        unsigned in_progress = 0;
        bool refusing = false;
    };
    void End(const std::string& address);

    const unsigned attempts_per_address_;
    const std::chrono::milliseconds failure_delay_;
    std::mutex lock_;
    // Only addresses with logins in progress: the table stays as small as the traffic.
    std::unordered_map<std::string, AddressState> addresses_;
};
