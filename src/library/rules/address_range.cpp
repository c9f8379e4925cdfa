// Numeric address ranges: four dotted parts, each a number or a bracketed
// list of numbers and ranges.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/rules/pattern.h"
#include "library/trace/trace.h"

namespace {

// Compiles an address pattern such as "10.0.[1,5-9].7" into a linked list of four parts, each with
// its array of low and high bounds, and tests addresses against it. HTRanNumPat_new splits the
// text at the dots, parse_piece turns a piece into ranges, and HTRanNumPat_match walks the address
// and the list in step. The list lives on the heap until HTRanNumPat_free releases it.
const char kSourceId[] = HT_SOURCE_ID("HTRANNUM");

// Moves the caller's pointer past the digits and leaves it on the first other character, which the
// caller must then check.
bool read_number(const char *&p, int &value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long number = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        number = number * 10 + (*p++ - '0');
        // The cap keeps a long run of digits from overflowing. It lies far above 255, so a capped
        // number still fails the range check.
        if (number > 100000) number = 100000;
    }
    value = static_cast<int>(number);
    return true;
}

// One dotted piece into ranges; false when it is not valid.
bool parse_piece(const std::string &piece, std::vector<HTRanNumRange> &ranges) {
    const char *p = piece.c_str();
    if (*p != '[') {
        int value = 0;
        if (!read_number(p, value) || *p != '\0') return false;
        if (value > 255) {
            HT_TRACE(HT_TRACE_user, "Warning: %d is not a correct ip byte\n", value);
            return false;
        }
        ranges.push_back({value, value});
        return true;
    }
    ++p;
    for (;;) {
        int low = 0;
        int high = 0;
        if (!read_number(p, low)) return false;
        high = low;
        if (*p == '-') {
            ++p;
            if (!read_number(p, high)) high = 0;
        }
        if (low > 255 || high > 255) {
            HT_TRACE(HT_TRACE_user, "Warning: %d or %d is not a correct ip byte\n", low, high);
            return false;
        }
        // Reversed bounds are accepted: "[9-5]" is stored as 5 to 9. The match needs low to be no
        // greater than high.
        if (low > high) std::swap(low, high);
        ranges.push_back({low, high});
        if (*p == ']') return true;
        if (*p != ',') return false;
        ++p;
    }
}

}  // namespace

extern "C" {

HTRanNumPat *HTRanNumPat_new(const char *text) {
    // A blank anywhere makes the whole text invalid, not just the piece it stands in.
    if (text == nullptr || std::strpbrk(text, " \t\n") != nullptr) return nullptr;
    std::vector<std::string> pieces;
    std::string current;
    for (const char *p = text;; ++p) {
        // The terminator closes a piece as a dot does, so the last part is stored before the loop
        // ends.
        if (*p == '.' || *p == '\0') {
            if (!current.empty()) pieces.push_back(current);
            current.clear();
            if (*p == '\0') break;
            continue;
        }
        current += *p;
    }
    if (pieces.size() != 4) return nullptr;
    HTRanNumPat *first = nullptr;
    HTRanNumPat **tail = &first;
    for (const std::string &piece : pieces) {
        std::vector<HTRanNumRange> ranges;
        if (!parse_piece(piece, ranges)) {
            // The list is properly ended after every append, so the parts built so far can be
            // freed here; if the first piece fails, first is still null.
            HTRanNumPat_free(first);
            return nullptr;
        }
        auto *part = static_cast<HTRanNumPat *>(HTAlloc_calloc(1, sizeof(HTRanNumPat)));
        auto *copy = static_cast<HTRanNumRange *>(HTAlloc_malloc(ranges.size() * sizeof(HTRanNumRange)));
        if (part == nullptr || copy == nullptr)
            out_of_memory(kSourceId, "HTRanNumPat_new", __LINE__, ranges.size() * sizeof(HTRanNumRange));
        std::memcpy(copy, ranges.data(), ranges.size() * sizeof(HTRanNumRange));
        *part = HTRanNumPat{static_cast<int>(ranges.size()), copy, nullptr};
        *tail = part;
        // tail points at the link to fill next, so the first part needs no special case.
        tail = &part->next;
    }
    return first;
}

void HTRanNumPat_free(HTRanNumPat *pattern) {
    while (pattern != nullptr) {
        HTRanNumPat *next = pattern->next;
        HTAlloc_free(pattern->ranges);
        HTAlloc_free(pattern);
        pattern = next;
    }
}

int HTRanNumPat_match(HTRanNumPat *pattern, const char *address) {
    if (pattern == nullptr || address == nullptr) return 0;
    const char *p = address;
    HTRanNumPat *part = pattern;
    while (*p != '\0') {
        int value = 0;
        if (!read_number(p, value)) return 0;
        // A fifth number finds no part left: "1.2.3.4.5" never matches.
        if (part == nullptr) return 0;
        // One fitting range is enough: for "[1,5-9]" the value 7 misses 1 to 1 but lies in 5 to 9.
        bool inside = false;
        for (int i = 0; i < part->count && !inside; ++i)
            inside = value >= part->ranges[i].low && value <= part->ranges[i].high;
        if (!inside) return 0;
        part = part->next;
        if (*p == '.') ++p;
        else if (*p != '\0') return 0;
    }
    return 1;
}

}  // extern "C"
