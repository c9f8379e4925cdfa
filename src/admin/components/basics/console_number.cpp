/*
 * Turns typed characters into a number in two steps: Collect filters them into a text, and Convert
 * decides whether that text is an integer, a real or nothing.
 */
#include "admin/components/basics/console_number.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool IsBlank(int character) { return character == '\t' || character == '\n' || character == '\r' || character == ' '; }

bool HasDigit(const std::string& text) {
    for (char character : text)
        if (character >= '0' && character <= '9') return true;
    return false;
}

}  // namespace

std::string ConsoleNumber_Collect(const std::function<int()>& next) {
    std::string text;
    for (;;) {
        const int character = next();
        // A blank ends the reading even as the first character, which gives an empty text and so
        // None.
        if (character == 0 || IsBlank(character)) break;
        if ((character >= '0' && character <= '9') || character == '.') {
            text.push_back(static_cast<char>(character));
        } else if (character == '-' && text.empty()) {
            // Accepted only before the first kept character: "a-5" gives "-5", while "5-3" gives
            // "53".
            text.push_back('-');
        }
    }
    return text;
}

ConsoleNumber ConsoleNumber_Convert(const std::string& text) {
    ConsoleNumber number;
    // A lone "-" or "." is not a number, whatever strtol would make of it.
    if (!HasDigit(text)) return number;
    if (text.find('.') == std::string::npos) {
        // strtol sets errno on overflow but does not clear it on success.
        errno = 0;
        const long integer = std::strtol(text.c_str(), nullptr, 10);
        // 3000000000 does not fit an int, so it falls through and becomes a Real.
        if (errno == 0 && integer >= INT_MIN && integer <= INT_MAX) {
            number.kind = ConsoleNumber::Kind::Integer;
            number.integer = static_cast<int>(integer);
            return number;
        }
    }
    number.kind = ConsoleNumber::Kind::Real;
    number.real = std::strtod(text.c_str(), nullptr);
    return number;
}
