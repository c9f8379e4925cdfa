// The plug-in calls that read and change request variables: argument checks,
// handle fallback and traces around the variable table.

#include <cstring>

#include "internal.h"

using namespace vorvane;

namespace {

// Credentials never reach a trace line in the clear.
bool secret_name(const char *name, unsigned long length) {
    // Names are kept in upper case with underscores, the form the loop below folds its input to; a
    // new entry written otherwise would not match.
    static const char *const secrets[] = {"PASSWORD", "AUTH_STRING", "HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION",
                                          "PROXY_AUTHORIZATION", "PROXY_PROXY_AUTHORIZATION"};
    for (const char *secret : secrets) {
        const size_t size = std::strlen(secret);
        // The whole name must match, so PASSWORD is masked while a longer name such as
        // PASSWORD_HINT is not.
        if (length != size) continue;
        bool same = true;
        for (size_t i = 0; i < size && same; ++i) {
            // Dashes count as underscores and lower case as upper case, so "Http-Authorization" is
            // recognised as HTTP_AUTHORIZATION. The name is read by its length and needs no NUL.
            char c = name[i] == '-' ? '_' : name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            same = c == secret[i];
        }
        if (same) return true;
    }
    return false;
}

// Chooses what a trace line may print. It changes nothing in the value that the caller stores or
// returns.
const char *shown(const char *name, unsigned long name_length, const char *value) {
    return secret_name(name, name_length) ? "xxxx" : value;
}

}  // namespace

extern "C" {

// Copies a variable's text into the plug-in's buffer. On entry buffer_length is the room
// available, on return the text's length. The code in rc is 0 for success, 3 for bad arguments or
// no value, and 6 for a buffer that is too small.
void HTXTRACT(void *handle, const char *name, unsigned long *name_length, char *buffer, unsigned long *buffer_length,
              long *rc) {
    Trace("plug-in..... HTTPD_extract() called \n");
    // Each outcome is reported through rc, so without it the call has no way to answer and stops
    // before touching anything else.
    if (rc == nullptr) return;
    if (buffer == nullptr || name == nullptr || name_length == nullptr || buffer_length == nullptr || *name_length == 0 ||
        *buffer_length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_extract() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    // The name comes with a length and may lack a NUL, hence the precision in the format.
    Trace("plug-in..... HTTPD_extract() args..... name= %.*s ; name size= %lu\n", static_cast<int>(*name_length), name,
          *name_length);
    Trace("plug-in..... HTTPD_extract() args..... buffer= 0x%lx ; buffer size= %lu\n", reinterpret_cast<unsigned long>(buffer),
          *buffer_length);
    // The buffer reads as an empty string if the look-up fails or the value does not fit. The
    // check above guarantees at least one byte of room.
    buffer[0] = '\0';
    const char *value = ExecExtract(name, static_cast<long>(*name_length), 0, request);
    if (value == nullptr) {
        *buffer_length = 0;
        *rc = 3;
    } else {
        const unsigned long length = std::strlen(value);
        // The NUL needs room too, so the comparison is strict. For "text/html", nine characters, a
        // buffer of 9 gives rc 6 and a length of 10, the size to retry with; a buffer of 10 gives
        // rc 0 and a length of 9.
        if (length < *buffer_length) {
            std::memcpy(buffer, value, length + 1);
            *buffer_length = length;
            *rc = 0;
        } else {
            *buffer_length = length + 1;
            *rc = 6;
        }
    }
    Trace("plug-in..... HTTPD_extract() return code %ld\n", *rc);
}

// Binary counterpart of HTXTRACT, with the same codes in rc. It looks among the plug-in's own
// variables alone, through ExecBinextract, and leaves the buffer untouched unless the value fits.
void HTBINXTRACT(void *handle, const char *name, unsigned long *name_length, void *buffer,
                 unsigned long *buffer_length, long *rc) {
    Trace("plug-in..... HTTPD_binextract() called \n");
    if (rc == nullptr) return;
    if (buffer == nullptr || name == nullptr || name_length == nullptr || buffer_length == nullptr || *name_length == 0 ||
        *buffer_length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_binextract() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_binextract() args..... name= %.*s ; name size= %lu\n", static_cast<int>(*name_length), name,
          *name_length);
    Trace("plug-in..... HTTPD_binextract() args..... buffer= 0x%lx ; buffer size= %lu\n",
          reinterpret_cast<unsigned long>(buffer), *buffer_length);
    long length = 0;
    const void *value = ExecBinextract(name, static_cast<long>(*name_length), &length, request);
    if (value == nullptr) {
        *buffer_length = 0;
        *rc = 3;
    } else if (static_cast<unsigned long>(length) > *buffer_length) {
        *buffer_length = static_cast<unsigned long>(length);
        *rc = 6;
    } else {
        // No NUL is added, so a value may fill the buffer exactly: 8 bytes fit a buffer of 8,
        // while 9 bytes give rc 6 and a length of 9.
        std::memcpy(buffer, value, static_cast<size_t>(length));
        *buffer_length = static_cast<unsigned long>(length);
        *rc = 0;
    }
    Trace("plug-in..... HTTPD_binextract() return code %ld\n", *rc);
}

// Passes the fixed mode 2 to ExecSet, where htsetvar lets its caller choose the mode. An empty
// value is accepted, an empty name is not.
void HTSET(void *handle, const char *name, unsigned long *name_length, const char *value, unsigned long *value_length,
           long *rc) {
    Trace("plug-in..... HTTPD_set() called \n");
    if (rc == nullptr) return;
    if (value == nullptr || name == nullptr || name_length == nullptr || value_length == nullptr || *name_length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_set() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_set() args..... name= %.*s ; name size= %lu\n", static_cast<int>(*name_length), name, *name_length);
    // The value goes through shown, so a credential prints as x characters, though its size is
    // still traced. The precision keeps the trace from reading past a value that has no NUL.
    Trace("plug-in..... HTTPD_set() args..... value= %.*s ; value size= %lu\n", static_cast<int>(*value_length),
          shown(name, *name_length, value), *value_length);
    *rc = ExecSet(name, static_cast<long>(*name_length), value, static_cast<long>(*value_length), 2, request);
    Trace("plug-in..... HTTPD_set() return code %ld\n", *rc);
}

// The value's bytes are left out of the trace, since they need not be text. The code in rc is the
// one ExecBinset returns.
void HTBINSET(void *handle, const char *name, unsigned long *name_length, const void *value,
              unsigned long *value_length, long *rc) {
    Trace("plug-in..... HTTPD_binset() called \n");
    if (rc == nullptr) return;
    if (value == nullptr || name == nullptr || name_length == nullptr || value_length == nullptr || *name_length == 0) {
        *rc = 3;
        Trace("plug-in..... HTTPD_binset() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_binset() args..... name= %.*s ; name size= %lu\n", static_cast<int>(*name_length), name,
          *name_length);
    *rc = ExecBinset(name, static_cast<long>(*name_length), value, static_cast<long>(*value_length), request);
    Trace("plug-in..... HTTPD_binset() return code %ld\n", *rc);
}

// Unlike HTSET, this call accepts a null value and hands it on to ExecReplace, together with the
// caller's mode.
void HTREPLACE(void *handle, const char *name, unsigned long *name_length, const char *value,
               unsigned long *value_length, long *mode, long *rc) {
    Trace("plug-in..... HTTPD_replace() called \n");
    if (rc == nullptr) return;
    if (name == nullptr || name_length == nullptr || mode == nullptr) {
        *rc = 3;
        Trace("plug-in..... HTTPD_replace() return code %ld\n", *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_replace() args..... name= %.*s; name size = %lu\n", static_cast<int>(*name_length), name,
          *name_length);
    // A missing length counts as 0, so a caller that has no value to give can leave out both
    // pointers.
    const long length = value_length != nullptr ? static_cast<long>(*value_length) : 0;
    *rc = ExecReplace(name, static_cast<long>(*name_length), value, length, *mode, request);
    Trace("plug-in..... HTTPD_replace() return code %ld\n", *rc);
}

// Returns the value itself instead of filling a buffer, so the caller has no size to guess and
// nothing to free here. Null stands for a parameter error as well as for a variable without a
// value.
char *htgetvar(void *handle, const char *name, long *flags) {
    Trace("plug-in..... httpd_getvar() called \n");
    if (name == nullptr || flags == nullptr || *name == '\0') {
        Trace("plug-in..... httpd_getvar() parameter error\n");
        return nullptr;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... httpd_getvar() args..... %s\n", name);
    const long length = static_cast<long>(std::strlen(name));
    // The flags travel unchanged to the header look-ups in ExecExtract; HTXTRACT passes 0 in their
    // place.
    char *value = ExecExtract(name, length, *flags, request);
    Trace("plug-in..... httpd_getvar() got...... %s\n",
          value != nullptr ? shown(name, static_cast<unsigned long>(length), value) : "-NULL-");
    return value;
}

// Takes NUL-terminated texts and measures them here. The result is returned directly, with 3 for a
// missing argument or an empty name.
long htsetvar(void *handle, const char *name, const char *value, long *mode) {
    Trace("plug-in..... httpd_setvar() called \n");
    if (name == nullptr || value == nullptr || mode == nullptr || *name == '\0') return 3;
    HTAPIRequest *request = Resolve(handle);
    const unsigned long name_length = std::strlen(name);
    Trace("plug-in..... HTTPD_set() args..... %s ; %s\n", name, shown(name, name_length, value));
    const long rc = ExecSet(name, static_cast<long>(name_length), value, static_cast<long>(std::strlen(value)), *mode, request);
    Trace("plug-in..... httpd_setvar() return code %ld\n", rc);
    return rc;
}

// Reads a numeric variable. It returns 0 with the number in value, or 1 for a bad argument or an
// unknown name, in which case value is not written. The exact and longer names are tested before
// the single-letter catch-alls, and that order must stay.
long htgetvarint(void *handle, const char *name, long *value) {
    Trace("plug-in..... httpd_getvarint() called \n");
    if (name == nullptr || *name == '\0' || value == nullptr) {
        Trace("plug-in..... httpd_getvarint() parameter error\n");
        return 1;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... httpd_getvarint() args..... %s\n", name);
    HTAPIConnection *connection = Protocol(request) != nullptr ? request->connection : nullptr;
    auto starts = [&](const char *prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; };
    if (std::strcmp(name, "CLIENT_RBYTES") == 0 || std::strcmp(name, "CLIENT_WBYTES") == 0) {
        // Character 7, the one after "CLIENT_", tells the two names apart: R selects the bytes
        // read, W the bytes written.
        long *counter = connection == nullptr ? nullptr : name[7] == 'R' ? &connection->read_bytes : &connection->written_bytes;
        *value = counter != nullptr ? *counter : 0;
        // Reading resets the counter, so each call reports the bytes counted since the one before.
        // If 500 is returned now and 200 more arrive, the next call gives 200.
        if (counter != nullptr) *counter = 0;
        return 0;
    }
    // Other names that begin with C succeed with 0 instead of counting as unknown. Moved above the
    // byte counters, this line would hide them.
    if (name[0] == 'C') return *value = 0, 0;
    // These names match by their beginning, so extra characters after them are accepted.
    if (starts("RESPONSE_RAWHEADER_LENGTH") || starts("RESPONSE_RAWBODY_LENGTH")) {
        const bool header = starts("RESPONSE_RAWHEADER_LENGTH");
        *value = Protocol(request) == nullptr ? 0 : header ? request->raw_header_length : request->raw_body_length;
        return 0;
    }
    // Same catch-all for names that begin with R; it has to follow the two raw lengths.
    if (name[0] == 'R') return *value = 0, 0;
    if (starts("_THP_MODRW_ENABLE")) return *value = Slot<long>(166, static_cast<void *>(request)), 0;
    if (starts("_THP_MODRW_TAGLEN")) return *value = Slot<long>(168, static_cast<void *>(request)), 0;
    Trace("plug-in...... httpd_getvarint() no such variable\n");
    return 1;
}

// Sets a numeric variable by handing it to the proxy's slots. Names match by their beginning, and
// the counts 17 and 19 are the lengths of the two literals, to be changed along with them.
long htsetvarint(void *handle, const char *name, long value) {
    Trace("plug-in..... httpd_setvarint() called \n");
    if (name == nullptr || *name == '\0') {
        Trace("plug-in..... httpd_setvarint() parameter error\n");
        return 1;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... httpd_setvarint() args..... %s\n", name);
    if (std::strncmp(name, "_THP_MODRW_ENABLE", 17) == 0) return Slot<void>(165, value, static_cast<void *>(request)), 0;
    // This name triggers an action, so the value passed by the caller is ignored.
    if (std::strncmp(name, "_THP_MODRW_TAGRESET", 19) == 0) return Slot<void>(169, static_cast<void *>(request)), 0;
    Trace("plug-in...... httpd_setvariant() no such variable\n");
    return 1;
}

}  // extern "C"

// The variable table itself, for the proxy and its tests.
extern "C" {
// These wrappers cast the handle straight to a request. Unlike the plug-in calls above, they
// neither go through Resolve nor check arguments, so the caller must pass a real request pointer
// and valid lengths.
char *exec_extract(const char *name, long name_length, long flags, void *handle) {
    return ExecExtract(name, name_length, flags, static_cast<HTAPIRequest *>(handle));
}
long exec_set(const char *name, long name_length, const char *value, long value_length, long mode, void *handle) {
    return ExecSet(name, name_length, value, value_length, mode, static_cast<HTAPIRequest *>(handle));
}
long exec_replace(const char *name, long name_length, const char *value, long value_length, long mode, void *handle) {
    return ExecReplace(name, name_length, value, value_length, mode, static_cast<HTAPIRequest *>(handle));
}
long exec_binset(const char *name, long name_length, const void *value, long value_length, void *handle) {
    return ExecBinset(name, name_length, value, value_length, static_cast<HTAPIRequest *>(handle));
}
void *exec_binextract(const char *name, long name_length, long *length_out, void *handle) {
    return ExecBinextract(name, name_length, length_out, static_cast<HTAPIRequest *>(handle));
}
}
