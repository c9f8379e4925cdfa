#pragma once
// The clock texts that Time.set reads ("7:05", "23:59:59"), kept apart from the
// script wiring as one pure function.
#include <optional>
#include <string>

struct ClockTime {
    int hour = 0;
    int minutes = 0;
    int seconds = 0;
};

// Splits at ":" into hour, minutes and seconds (missing minutes or seconds are 0,
// seconds of more than two characters fail); each part reads as a decimal number
// as far as its digits go, no digits reading as 0. Nullopt for a part beyond the
// integer range or out of its clock range (hour 0-23, minutes and seconds 0-59).
std::optional<ClockTime> ClockText_Parse(const std::string& text);
