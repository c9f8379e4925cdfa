#include "runtime/threads/timing.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace rez::threads {

// 4,290,000 seconds keep the count below 2^32 milliseconds.
constexpr long kMilliCountPeriodSeconds = 4'290'000;

std::uint32_t MilliCountFromTime(long seconds, long microseconds) noexcept {
    const auto wrapped = static_cast<std::uint32_t>(seconds % kMilliCountPeriodSeconds);
    return wrapped * 1000u + static_cast<std::uint32_t>(microseconds / 1000);
}

}  // namespace rez::threads

extern "C" {

int millisleep(unsigned int milliseconds) noexcept {
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(milliseconds / 1000);
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000L;
    return nanosleep(&duration, nullptr) == 0 ? 0 : -1;
}

void gettimecounts(long* seconds, long* microseconds) noexcept {
    timeval now{};
    gettimeofday(&now, nullptr);
    if (seconds != nullptr) *seconds = static_cast<long>(now.tv_sec);
    if (microseconds != nullptr) *microseconds = static_cast<long>(now.tv_usec);
}

std::uint32_t getmillicount(void) noexcept {
    long seconds = 0;
    long microseconds = 0;
    gettimecounts(&seconds, &microseconds);
    return rez::threads::MilliCountFromTime(seconds, microseconds);
}

long getsecondcount(void) noexcept { return static_cast<long>(std::time(nullptr)); }

void random_init(unsigned int seed) noexcept { std::srand(seed); }

int random_next(unsigned int* state) noexcept {
    if (state == nullptr) return 0;
    return rand_r(state);
}

}  // extern "C"
