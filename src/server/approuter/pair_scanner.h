#pragma once
// Name/value pairs of the ApplicationProxy block text and of its
// application sections: the same syntax at both levels.
#include <string>

namespace approuter {

inline constexpr std::size_t kMaxPairText = 511;

enum class PairStatus { Pair, End, EndsInName, NameTooLong, ValueTooLong, BadName };

struct ScannedPair {
    PairStatus status;
    std::string name;  // lower-cased
    std::string value;
    char name_delimiter;
    char value_delimiter;
    std::size_t length;  // of the over-long text
};

// Reads the next pair from text[*position, length) and moves *position past it.
ScannedPair ScanPair(const char *text, std::size_t length, std::size_t *position);

// A name begins with the keyword (names are compared as prefixes).
bool NameIs(const std::string &name, const char *keyword);

}  // namespace approuter
