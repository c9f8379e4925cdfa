/*
 * Duplicates a text with HTAlloc_strdup and, when that yields null, calls out_of_memory with the
 * caller's function name and the size wanted, terminator included.
 */
#include "library/file/owned_text.h"

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"

namespace weblib_file {

char *OwnedCopy(const char *text, const char *function) {
    static const char kSourceId[] = HT_SOURCE_ID("HTFILE");
    if (text == nullptr) return nullptr;
    char *copy = HTAlloc_strdup(text);
    if (copy == nullptr) out_of_memory(kSourceId, function, __LINE__, std::strlen(text) + 1);
    return copy;
}

}  // namespace weblib_file
