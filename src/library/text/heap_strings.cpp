// Heap string variables: a pointer that owns its heap text.

#include <cstdint>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/text/strings.h"

namespace {
const char kSourceId[] = HT_SOURCE_ID("HTSTRING");
}

extern "C" {

char *HTSACopy(char **variable, const char *text) {
    if (variable == nullptr) return nullptr;
    if (text == *variable) return *variable;
    char *copy = nullptr;
    if (text != nullptr) {
        // Copy first: the text may live inside the string that is freed.
        copy = HTAlloc_strdup(text);
        if (copy == nullptr) out_of_memory(kSourceId, "HTSACopy", __LINE__, std::strlen(text) + 1);
    }
    HTAlloc_free(*variable);
    *variable = copy;
    return copy;
}

char *HTSACat(char **variable, const char *text) {
    if (variable == nullptr) return nullptr;
    if (text == nullptr || *text == '\0') return *variable;
    if (*variable == nullptr) {
        char *copy = HTAlloc_strdup(text);
        if (copy == nullptr) out_of_memory(kSourceId, "HTSACat", __LINE__, std::strlen(text) + 1);
        *variable = copy;
        return copy;
    }
    const size_t old_length = std::strlen(*variable);
    const size_t add_length = std::strlen(text);
    // The text may be (part of) the variable's own string, which realloc can move.
    const auto start = reinterpret_cast<std::uintptr_t>(*variable);
    const auto where = reinterpret_cast<std::uintptr_t>(text);
    const bool inside = where >= start && where <= start + old_length;
    const size_t offset = inside ? where - start : 0;
    auto *joined = static_cast<char *>(HTAlloc_realloc(*variable, old_length + add_length + 1));
    if (joined == nullptr) out_of_memory(kSourceId, "HTSACat", __LINE__, old_length + add_length + 1);
    std::memmove(joined + old_length, inside ? joined + offset : text, add_length);
    joined[old_length + add_length] = '\0';
    *variable = joined;
    return joined;
}

}  // extern "C"
