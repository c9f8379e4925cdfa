#pragma once
// Millisecond sleeping, time counters and the C library's random generator.

#include <cstdint>

extern "C" {

// Sleeps once with nanosleep: 0, or -1 when a signal ended the sleep early.
int millisleep(unsigned int milliseconds) noexcept;
// The current time from gettimeofday; either out may be null.
void gettimecounts(long* seconds, long* microseconds) noexcept;
// Millisecond counter that wraps to 0 every 4,290,000 seconds.
std::uint32_t getmillicount(void) noexcept;
// time() in seconds.
long getsecondcount(void) noexcept;
// Seeds the process-wide C generator (srand).
void random_init(unsigned int seed) noexcept;
// The next rand_r value on a state that the caller owns.
int random_next(unsigned int* state) noexcept;

}  // extern "C"

namespace rez::threads {
// The counter value of getmillicount for a given time of day.
std::uint32_t MilliCountFromTime(long seconds, long microseconds) noexcept;
}  // namespace rez::threads
