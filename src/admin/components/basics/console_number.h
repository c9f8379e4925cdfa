#pragma once
// What Console.getNumber makes of the characters typed: the reading rules kept apart
// from the console, so that they stay one pure function over a character source.
#include <functional>
#include <string>

struct ConsoleNumber {
    enum class Kind { None, Integer, Real };
    Kind kind = Kind::None;
    int integer = 0;
    double real = 0.0;
};

// Collects digits, one leading "-" and "." from next() until a blank (tab, line
// feed, carriage return, space) or 0 (end of input); every other character is
// skipped. next() returns each character as an 8-bit value, 0 at the end.
std::string ConsoleNumber_Collect(const std::function<int()>& next);

// The number of a collected text: None when it holds no digit; Real when it holds
// a "." or when the integer does not fit an int (it is not wrapped round).
ConsoleNumber ConsoleNumber_Convert(const std::string& text);
