// Cache-control calls: fixed sequences of the proxy's cache call-backs on its
// cache handle and an entry, with the proxy's error numbers mapped to plug-in
// codes through errmap.

#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace vorvane;

namespace {

// Lets a plug-in look up, create, read, write, lock, invalidate and delete entries in the proxy's
// cache. Calls that take a URL check it, fetch the cache handle, copy the URL with a NUL and open
// an entry through a numbered slot; the slot's error number then passes through map_error into
// *rc. CCCREATE and CCLOCK hand the open entry to the caller, who passes it to the read and write
// calls and at last to CCUNLOCK. Lookup, delete and invalidate close the entry they open
// themselves.
constexpr long kBadUrl = 23;
constexpr long kNoCache = 5;

// The range check guards the table index: 0 to 33 are looked up, anything else, negative numbers
// included, becomes 2.
long map_error(long error) { return error >= 0 && error <= 33 ? errmap[error] : 2; }

// Slot 133 fills in the handle by address. If the slot is empty the handle stays null, which
// callers treat as having no cache.
void *cache_handle() {
    void *handle = nullptr;
    Slot<void>(133, &handle);
    return handle;
}

bool bad_url(const char *url, unsigned long *length) { return url == nullptr || length == nullptr || *length == 0; }

// The URL with a NUL, for the call-backs (heap: the calls take no request).
struct Url {
    // Owned by this object and freed by its destructor. Keep a Url as a local and do not copy it,
    // since both copies would free the same block.
    char *text = nullptr;
    Url(const char *url, unsigned long length) {
        text = static_cast<char *>(std::malloc(length + 1));
        if (text != nullptr) std::memcpy(text, url, length), text[length] = '\0';
    }
    ~Url() { std::free(text); }
};

// Opens an entry for reading; the error number and the entry's state come back through pointers.
long open_read(void *cache, void **entry, const char *url, long *state) {
    long error = 0, ignored = 0;
    // Slot builds the function type from these arguments, so the long literals and the casts are
    // part of the call's signature. Writing 0 for 0L would call the slot through a different type.
    Slot<void>(134, cache, entry, url, 0L, -1L, 0L, 0L, 0L, 0L, 0L, static_cast<void *>(&ignored), state, &error);
    return error;
}
long open_update(void *cache, void **entry, const char *url) {
    long error = 0;
    Slot<void>(143, cache, entry, url, &error);
    return error;
}
// Takes the address of the handle, as slot 135 does, so the caller's variable may be changed by
// the close.
long close_entry(void **entry) {
    long error = 0;
    Slot<void>(135, entry, &error);
    return error;
}
// Drops its own error number, so a caller that invalidates after a failure still reports the
// failure that came first.
void invalidate(void *entry) {
    long error = 0;
    Slot<void>(144, entry, &error);
}

// Also returns the code, for the two calls that give it back as their value and accept a null rc.
long finish(long *rc, long code) {
    if (rc != nullptr) *rc = code;
    return code;
}

}  // namespace

extern "C" {

// Opens the entry for reading just to learn its state, then closes it. A failed open leaves *found
// at 0 and reports the mapped error.
void CCLOOKUP(const char *url, unsigned long *url_length, long *found, long *rc) {
    if (found != nullptr) *found = 0;
    if (rc == nullptr) return;
    *rc = 0;
    if (bad_url(url, url_length)) return (void)finish(rc, errmap[kBadUrl]);
    void *cache = cache_handle();
    if (cache == nullptr) {
        std::fputs("HTTPD_CC_Lookup, cannot get filehandle\n", stderr);
        return (void)finish(rc, errmap[kNoCache]);
    }
    Url text(url, *url_length);
    void *entry = nullptr;
    long state = 0;
    const long error = open_read(cache, &entry, text.text, &state);
    if (error != 0) return (void)finish(rc, map_error(error));
    std::fputs("HTTPD_CC_Lookup, find it in openread.\n", stderr);
    // An open that succeeds is not enough: only states 1 and 2 count as found.
    if (found != nullptr) *found = state == 1 || state == 2 ? 1 : 0;
    finish(rc, map_error(close_entry(&entry)));
}

// The new entry stays open for the caller, to be filled with CCWRITE and closed with CCUNLOCK. The
// three optional numbers default to 0.
void CCCREATE(const char *url, unsigned long *url_length, void **entry_out, long *a, long *b, long *c, long *rc) {
    if (entry_out != nullptr) *entry_out = nullptr;
    if (rc == nullptr) return;
    *rc = 0;
    // Without entry_out the new entry's handle would be lost and could not be closed, so this is
    // refused before anything is created.
    if (bad_url(url, url_length) || entry_out == nullptr) return (void)finish(rc, errmap[kBadUrl]);
    void *cache = cache_handle();
    if (cache == nullptr) return (void)finish(rc, errmap[kNoCache]);
    Url text(url, *url_length);
    void *entry = nullptr;
    long error = 0;
    Slot<void>(136, cache, &entry, static_cast<const char *>(text.text), a != nullptr ? *a : 0L, b != nullptr ? *b : 0L,
               c != nullptr ? *c : 0L, 1L, &error);
    if (error == 0) *entry_out = entry;
    finish(rc, map_error(error));
}

void CCDELETE(const char *url, unsigned long *url_length, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    if (bad_url(url, url_length)) return (void)finish(rc, errmap[kBadUrl]);
    Url text(url, *url_length);
    // When slot 130 answers non-zero, slot 132 deletes by URL alone and no cache handle or entry
    // is needed. Otherwise the entry is opened for update, deleted and closed.
    if (Slot<long>(130) != 0) return (void)finish(rc, map_error(Slot<long>(132, static_cast<const char *>(text.text), 0L)));
    void *cache = cache_handle();
    if (cache == nullptr) return (void)finish(rc, errmap[kNoCache]);
    void *entry = nullptr;
    long error = open_update(cache, &entry, text.text);
    if (error == 0) {
        Slot<void>(142, entry, &error);
        // The close runs even if the deletion failed, and the first error wins: 7 from slot 142
        // followed by 0 from the close reports errmap[7].
        const long closed = close_entry(&entry);
        if (error == 0) error = closed;
    }
    finish(rc, map_error(error));
}

void CCINVAL(const char *url, unsigned long *url_length, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    if (bad_url(url, url_length)) return (void)finish(rc, errmap[kBadUrl]);
    Url text(url, *url_length);
    // The same switch as in CCDELETE, with slot 131 doing the work by URL.
    if (Slot<long>(130) != 0) return (void)finish(rc, map_error(Slot<long>(131, static_cast<const char *>(text.text), 0L)));
    void *cache = cache_handle();
    if (cache == nullptr) return (void)finish(rc, errmap[kNoCache]);
    void *entry = nullptr;
    long error = open_update(cache, &entry, text.text);
    if (error == 1) return (void)finish(rc, 0);  // nothing cached: nothing to invalidate
    if (error == 0) {
        invalidate(entry);
        // The entry was opened here, so it must be closed here; the result reported is that of the
        // close.
        error = close_entry(&entry);
    }
    finish(rc, map_error(error));
}

// A non-zero *mode opens the entry for update, otherwise for reading. On success the entry stays
// open until the caller passes it to CCUNLOCK; on failure *entry_out stays null.
void CCLOCK(const char *url, unsigned long *url_length, long *mode, void **entry_out, long *shared_out, long *rc) {
    if (entry_out != nullptr) *entry_out = nullptr;
    if (shared_out != nullptr) *shared_out = 1;
    if (rc == nullptr) return;
    *rc = 0;
    if (bad_url(url, url_length)) return (void)finish(rc, errmap[kBadUrl]);
    void *cache = cache_handle();
    if (cache == nullptr) return (void)finish(rc, errmap[kNoCache]);
    Url text(url, *url_length);
    void *entry = nullptr;
    long error = 0;
    if (mode != nullptr && *mode != 0) {
        error = open_update(cache, &entry, text.text);
    } else {
        long state = 0;
        error = open_read(cache, &entry, text.text, &state);
        // Only a read open sets this from the state; an update open leaves the 1 stored at the
        // start.
        if (shared_out != nullptr) *shared_out = state == 1 ? 1 : 0;
    }
    if (error == 0 && entry_out != nullptr) *entry_out = entry;
    finish(rc, map_error(error));
}

// Closes through the address of its own parameter, so the caller's handle variable keeps its old
// value and must not be used again after a successful close.
void CCUNLOCK(void *entry, void *, long *rc) {
    if (rc == nullptr) return;
    finish(rc, map_error(close_entry(&entry)));
}

// Reads headers, data or both; a part is skipped when its buffer or length pointer is null. Each
// length goes in as the buffer's size and comes back as the count read. If the headers fail, the
// data is not read and its length stays unchanged.
void CCREAD(void *entry, void *data, unsigned long *data_length, void *headers, unsigned long *header_length, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    if (cache_handle() == nullptr) return (void)finish(rc, kNoCache);
    long error = 0;
    if (headers != nullptr && header_length != nullptr) {
        long length = 0, ignored = 0;
        Slot<void>(140, entry, headers, static_cast<long>(*header_length), &length, static_cast<void *>(&ignored), &error);
        *header_length = static_cast<unsigned long>(length);
    }
    if (error == 0 && data != nullptr && data_length != nullptr) {
        long length = 0;
        Slot<void>(141, entry, data, static_cast<long>(*data_length), &length, &error);
        *data_length = static_cast<unsigned long>(length);
    }
    // A failed read invalidates the entry but does not close it; that is still the caller's task.
    if (error != 0) invalidate(entry);
    finish(rc, map_error(error));
}

// Writes headers first and data only if they succeeded. The lengths are input only, and any
// non-zero *flag is passed on as 1.
void CCWRITE(void *entry, const void *data, unsigned long *data_length, const void *headers, unsigned long *header_length,
             long *flag, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    if (cache_handle() == nullptr) return (void)finish(rc, kNoCache);
    long error = 0;
    if (headers != nullptr && header_length != nullptr)
        Slot<void>(138, entry, headers, static_cast<long>(*header_length), flag != nullptr && *flag != 0 ? 1L : 0L, &error);
    if (error == 0 && data != nullptr && data_length != nullptr)
        Slot<void>(139, entry, data, static_cast<long>(*data_length), &error);
    if (error != 0) invalidate(entry);
    finish(rc, map_error(error));
}

// Unlike CCWRITE it calls the slot even when data is null, passes length 0 for a null length
// pointer, and returns the code as well as storing it.
long HTTPD_CC_WriteData(void *entry, const void *data, unsigned long *data_length, long *rc) {
    if (cache_handle() == nullptr) return finish(rc, kNoCache);
    long error = 0;
    Slot<void>(139, entry, data, data_length != nullptr ? static_cast<long>(*data_length) : 0L, &error);
    if (error != 0) invalidate(entry);
    return finish(rc, map_error(error));
}

long HTTPD_CC_WriteHeaders(void *entry, const void *headers, unsigned long *header_length, long *flag, long *rc) {
    if (cache_handle() == nullptr) return finish(rc, kNoCache);
    long error = 0;
    Slot<void>(138, entry, headers, header_length != nullptr ? static_cast<long>(*header_length) : 0L,
               flag != nullptr && *flag != 0 ? 1L : 0L, &error);
    if (error != 0) invalidate(entry);
    return finish(rc, map_error(error));
}

// The proxy's entry record begins with the entry's URL.
void CCSWAP(void *old_entry, void *source_entry, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    // Replaces the old entry by a copy of the source under the old entry's URL: delete and close
    // the old one, create a new one, copy headers, then data. Each step runs only while error is
    // 0. The source entry is not closed here.
    void *cache = cache_handle();
    if (cache == nullptr || old_entry == nullptr || source_entry == nullptr) return (void)finish(rc, errmap[kNoCache]);
    const char *held = *static_cast<const char *const *>(old_entry);
    // Copied first, because the URL is read out of the old entry's record, which is deleted and
    // closed before the new entry is created.
    char *url = held != nullptr ? strdup(held) : nullptr;
    if (url == nullptr) return (void)finish(rc, 2);
    long error = 0;
    Slot<void>(142, old_entry, &error);
    if (error == 0) error = close_entry(&old_entry);
    void *entry = nullptr;
    if (error == 0) Slot<void>(136, cache, &entry, static_cast<const char *>(url), 0L, 0L, 0L, 1L, &error);
    if (error == 0) Slot<long>(148, entry, 1L);
    if (error == 0) {
        // Every header, however long: the source's header block is copied whole.
        long size = 1024, length = 0, ignored = 0;
        char *headers = nullptr;
        for (;;) {
            headers = static_cast<char *>(std::realloc(headers, static_cast<size_t>(size)));
            if (headers == nullptr) break;
            Slot<void>(140, source_entry, static_cast<void *>(headers), size, &length, static_cast<void *>(&ignored), &error);
            // A read that fills the buffer may have been cut short, so only a length below size
            // ends the loop. For 3000 bytes of headers the sizes tried are 1024, 2048 and 4096.
            if (error != 0 || length < size) break;
            size *= 2;
        }
        if (headers == nullptr) error = 2;
        if (error == 0) Slot<void>(138, entry, static_cast<const void *>(headers), length, 0L, &error);
        std::free(headers);
    }
    if (error == 0) {
        char *piece = static_cast<char *>(std::malloc(16384));
        // got starts at 1 only to enter the loop; a read of 0 bytes ends it. If the slot fills
        // each piece, 40000 bytes arrive as 16384, 16384, 7232 and then 0.
        for (long got = 1; error == 0 && got > 0 && piece != nullptr;) {
            Slot<void>(141, source_entry, static_cast<void *>(piece), 16384L, &got, &error);
            if (error == 0 && got > 0) Slot<void>(139, entry, static_cast<const void *>(piece), got, &error);
        }
        std::free(piece);
    }
    // Once created, the new entry is closed even if copying failed; the close's error counts only
    // when there was none before.
    if (entry != nullptr) {
        const long closed = close_entry(&entry);
        if (error == 0) error = closed;
    }
    std::free(url);
    finish(rc, map_error(error));
}

// The caller's array must hold at least three longs; the same pointer is returned.
long *CCGCONF(long *config) {
    if (config == nullptr) return nullptr;
    config[0] = 0;
    config[1] = CCAPIVersion[0];
    config[2] = CCAPIVersion[1];
    return config;
}

void CCGATTR(void *entry, HTCCAttributes *attributes, void *, long *rc) {
    if (rc == nullptr) return;
    *rc = 0;
    if (attributes == nullptr) return;
    // Starts zeroed, so the caller gets zeros for whatever slot 145 does not fill in.
    HTCCAttributes proxy{};
    long error = 0;
    Slot<void>(145, entry, &proxy, &error);
    for (int i = 0; i < 6; ++i) attributes->words[i] = proxy.words[i];
    attributes->bytes[0] = proxy.bytes[0];
    attributes->bytes[1] = proxy.bytes[1];
    attributes->half = proxy.half;
}

// Returns slot 146's own result, without the errmap mapping; null attributes return 0 without
// calling it.
long CCSATTR(void *entry, HTCCAttributes *attributes, long *value, long *rc) {
    if (rc != nullptr) *rc = 0;
    if (attributes == nullptr) return 0;
    HTCCAttributes copy{};
    for (int i = 0; i < 6; ++i) copy.words[i] = attributes->words[i];
    copy.bytes[0] = attributes->bytes[0];
    copy.bytes[1] = attributes->bytes[1];
    copy.half = attributes->half;
    return Slot<long>(146, entry, value != nullptr ? *value : 0L, &copy);
}

// This and the calls below pass straight through to their slots; an empty slot answers 0.
long HTTPD_CC_Dis_CDF(long value) { return Slot<long>(128, value); }
long HTTPD_CC_Ena_CDF(long value) { return Slot<long>(129, value); }
long HTTPD_CC_CDFEnable(void *entry, long value) { return Slot<long>(148, entry, value); }
long HTGETCUR(void *a, void *b) { return Slot<long>(149, a, b); }
long HTDROPCUR(void *a, void *b) { return Slot<long>(150, a, b); }
long HTINSCUR(void *a, void *b, void *c) { return Slot<long>(151, a, b, c); }

}  // extern "C"
