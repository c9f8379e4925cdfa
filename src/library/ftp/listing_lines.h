#pragma once
// What the line parsers share: walking a line token by token and copying
// pieces of it into the thread's pool. Not part of the C interface.

#include <string_view>

#include "library/memory/mem_pool.h"

namespace rez_library_ftp {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The blank-separated tokens of a line, left to right; rest() is what follows
// the last token taken, blanks skipped.
class LineTokens {
public:
    explicit LineTokens(const char *line) : position_(line != nullptr ? line : "") {}
    bool Next(std::string_view *token) {
        SkipBlanks();
        if (*position_ == '\0') return false;
        const char *start = position_;
        while (*position_ != '\0' && !IsBlank(*position_)) ++position_;
        *token = std::string_view(start, static_cast<size_t>(position_ - start));
        return true;
    }
    const char *Rest() {
        SkipBlanks();
        return position_;
    }
    // The next non-blank character, not taken.
    char Peek() {
        const char *p = position_;
        while (IsBlank(*p)) ++p;
        return *p;
    }

private:
    void SkipBlanks() {
        while (IsBlank(*position_)) ++position_;
    }
    const char *position_;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// Leading digits as a size; the largest value for a number too long to hold.
unsigned long SizeOf(std::string_view digits);

inline char *PoolCopy(std::string_view text, HTThdGlobals *thread) {
    return HTMemPool_copy(text.data() != nullptr ? text.data() : "", text.size(), thread);
}

}  // namespace rez_library_ftp
