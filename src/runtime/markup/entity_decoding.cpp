/*
 * Decodes entities in place: a read index runs ahead of a write index over the same vector, which
 * is cut to the written length at the end. At each "&", MatchEntity looks at the units after it
 * and reports one replacement unit and how many units it consumes. A match consumes at least one
 * unit besides the "&", so writing never overtakes reading.
 */
#include "runtime/markup/entity_decoding.h"

#include <cstddef>

#include "runtime/markup/ml_token.h"

namespace {

struct NamedEntity {
    const char* name;
    unsigned short unit;
};

// nbsp gives a plain space: the writer turns a lone space back into "&nbsp;".
constexpr NamedEntity kBasicEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}, {"nbsp", ' '},
};

// Length of `name` when it stands at text[at], else 0.
std::size_t MatchName(const std::vector<unsigned short>& text, std::size_t at, const char* name) {
    std::size_t length = 0;
    for (; name[length] != 0; ++length) {
        if (at + length >= text.size() || text[at + length] != static_cast<unsigned char>(name[length]))
            return 0;
    }
    return length;
}

bool IsDigit(unsigned short unit) { return unit >= '0' && unit <= '9'; }

// The unit and the number of units after the "&" that it replaces (0: no entity).
struct Match {
    unsigned short unit = 0;
    std::size_t length = 0;
};

Match MatchEntity(const std::vector<unsigned short>& text, std::size_t at) {
    for (const NamedEntity& entity : kBasicEntities)
        if (std::size_t length = MatchName(text, at, entity.name)) return {entity.unit, length};
    // A digit must follow the "#", so a lone "#" or a hexadecimal "#x41" is not taken as a number.
    if (at + 1 < text.size() && text[at] == '#' && IsDigit(text[at + 1])) {
        unsigned int value = 0;
        std::size_t end = at + 1;
        // Overflow wraps modulo 2^32, which leaves the low 16 bits right: "#65601" is 65536 + 65
        // and gives "A".
        for (; end < text.size() && IsDigit(text[end]); ++end) value = value * 10 + (text[end] - '0');
        return {static_cast<unsigned short>(value & 0xFFFF), end - at};
    }
    // The table ends with an empty string, and its first name stands for code 161.
    for (int index = 0; aCharPhrases[index][0] != 0; ++index)
        if (std::size_t length = MatchName(text, at, aCharPhrases[index]))
            return {static_cast<unsigned short>(161 + index), length};
    return {};
}

}  // namespace

void DecodeCharacterEntities(std::vector<unsigned short>& text) {
    std::size_t read = 0;
    std::size_t write = 0;
    const std::size_t size = text.size();
    while (read < size) {
        const unsigned short unit = text[read];
        if (unit != '&') {
            text[write++] = unit;
            ++read;
            continue;
        }
        const Match match = MatchEntity(text, read + 1);
        if (match.length == 0) {
            text[write++] = unit;
            ++read;
            continue;
        }
        std::size_t next = read + 1 + match.length;
        // The semicolon is optional: "&amp;x" and "&ampx" both give "&x".
        if (next < size && text[next] == ';') ++next;
        text[write++] = match.unit;
        read = next;
    }
    text.resize(write);
}
