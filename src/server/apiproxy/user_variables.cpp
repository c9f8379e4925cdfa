// The plug-in's own variables: text and binary values under names of its
// choosing, kept by the proxy through call-backs 30 and 32.

#include <cstring>

#include "internal.h"

namespace vorvane {

// Both the value and the name are copied into the request's pool before slot 30 sees them, so the
// plug-in may reuse its own buffers once the call returns. A result of 2 means the pool had no
// room for the value.
long ExecBinset(const char *name, long name_length, const void *value, long value_length, HTAPIRequest *request) {
    // At least one byte is asked for, so an empty value still gets a non-null copy and null keeps
    // meaning that allocation failed.
    void *copy = PoolAlloc(value_length > 0 ? value_length : 1, request);
    if (copy == nullptr) return 2;
    if (value_length > 0) std::memcpy(copy, value, static_cast<size_t>(value_length));
    Trace("plug-in..... HTTPD_binset()...  Looking up user defined variables\n");
    char *name_copy = PoolCopy(name, name_length, request);
    if (name_copy == nullptr) return 0;
    Slot<void>(30, static_cast<const char *>(name_copy), copy, value_length, static_cast<void *>(request));
    return 0;
}

// The caller gets a pool copy, and length_out is written just on success. An empty value returns a
// non-null pointer with length 0, which sets it apart from an unknown name.
void *ExecBinextract(const char *name, long name_length, long *length_out, HTAPIRequest *request) {
    char *name_copy = PoolCopy(name, name_length, request);
    if (name_copy == nullptr) return nullptr;
    Trace("plug-in..... HTTPD_binextract()...  Looking user defined variable: %s\n", name_copy);
    HTAPIdata *data = ApiData(request);
    if (data == nullptr || data->user_variables == nullptr) return nullptr;
    long length = 0;
    const void *value = Slot<const void *>(32, static_cast<void *>(data->user_variables), static_cast<const char *>(name_copy), &length);
    if (value == nullptr) return nullptr;
    void *copy = PoolAlloc(length > 0 ? length : 1, request);
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, value, static_cast<size_t>(length));
    *length_out = length;
    return copy;
}

char *UserVariable(const char *name, long name_length, HTAPIRequest *request) {
    HTAPIdata *data = ApiData(request);
    if (data == nullptr || data->user_variables == nullptr) return nullptr;
    char *name_copy = PoolCopy(name, name_length, request);
    if (name_copy == nullptr) return nullptr;
    long length = 0;
    const auto *value = Slot<const char *>(32, static_cast<void *>(data->user_variables), static_cast<const char *>(name_copy), &length);
    if (value == nullptr) return nullptr;
    // The text ends at the first NUL or at the stored length, whichever comes first: the four
    // bytes a, b, NUL, c come back as "ab".
    return PoolCopy(value, static_cast<long>(strnlen(value, static_cast<size_t>(length))), request);
}

// Joins the variables into one text of name=value lines through slot 50; with A as 1 and B as 2 it
// reads A=1, line break, B=2, line break.
char *LocalVariables(HTAPIRequest *request) {
    Trace("plug-in..... HTTPD_extract()...  Extracting all user variables\n");
    HTAPIdata *data = ApiData(request);
    if (data == nullptr || data->user_variables == nullptr) return nullptr;
    char *all = nullptr;
    // The walk starts at next because the first node is the list's head and carries no variable.
    for (HTAPIList *node = data->user_variables->next; node != nullptr; node = node->next) {
        auto *entry = static_cast<HTAPIUserVar *>(node->object);
        char *value = PoolCopy(static_cast<const char *>(entry->value),
                               static_cast<long>(strnlen(static_cast<const char *>(entry->value), static_cast<size_t>(entry->length))), request);
        for (const char *piece : {static_cast<const char *>(entry->name), "=", static_cast<const char *>(value), "\n"}) {
            if (piece == nullptr) continue;
            all = all == nullptr ? PoolStrdup(piece, request)
                                 : Slot<char *>(50, static_cast<const char *>(all), piece, static_cast<void *>(request));
        }
    }
    return all;
}

}  // namespace vorvane
