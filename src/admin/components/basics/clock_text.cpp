/*
 * Cuts a clock text at its first two colons, reads each piece as a number and checks all three
 * ranges before a ClockTime is returned.
 */
#include "admin/components/basics/clock_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::optional<int> LeadingNumber(const std::string& part) {
    // strtol signals overflow through errno but never resets it, so an ERANGE left from earlier
    // would look like a new one.
    errno = 0;
    const long number = std::strtol(part.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace

std::optional<ClockTime> ClockText_Parse(const std::string& text) {
    const std::size_t first = text.find(':');
    const std::string hour = text.substr(0, first);
    std::string minutes = "00";
    std::string seconds = "00";
    if (first != std::string::npos) {
        const std::string rest = text.substr(first + 1);
        const std::size_t second = rest.find(':');
        // "7:" keeps the default "00", while "7::30" gives an empty minutes text, which reads as
        // 0.
        if (!rest.empty()) minutes = rest.substr(0, second);
        if (second != std::string::npos) seconds = rest.substr(second + 1);
    }
    // Further colons stay in this part: "1:2:3:4" leaves "3:4", three characters, and fails.
    if (seconds.size() > 2) return std::nullopt;
    const std::optional<int> h = LeadingNumber(hour);
    const std::optional<int> m = LeadingNumber(minutes);
    const std::optional<int> s = LeadingNumber(seconds);
    if (!h || !m || !s) return std::nullopt;
    if (*h < 0 || *h > 23 || *m < 0 || *m > 59 || *s < 0 || *s > 59) return std::nullopt;
    return ClockTime{*h, *m, *s};
}
