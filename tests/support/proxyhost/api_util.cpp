/*
 * Four independent helpers: an incremental MD4, a lenient Base64 decoder, a blocking HTTP GET that
 * reports the status code, and an in-memory cache installed into a callback table. MD4 runs as
 * init, then updates, then final, which pads by calling update itself. The cache functions share
 * one process-wide map from URL to Entry. Create and open_read hand out an Entry pointer as an
 * opaque handle, which the header, data and attribute functions take back. The mutex covers
 * lookups and changes of the map.
 */
#include "api_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace proxyhost {
namespace {

// s must lie between 1 and 31, since a shift by 32 is undefined; the tables below pass 3 to 19.
uint32_t rotate(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void md4_block(Md4 *md4, const unsigned char block[64]) {
    uint32_t x[16];
    // Words are built low byte first whatever the machine's byte order: bytes 01 02 03 04 give
    // 0x04030201. The casts come before the shifts because a byte promoted to int could reach the
    // sign bit at << 24.
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = md4->state[0], b = md4->state[1], c = md4->state[2], d = md4->state[3];
    // Bit by bit, f takes y where x1 is set and z elsewhere, g is the majority of the three, and h
    // is their parity.
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = rotate(a + f(b, c, d) + x[i], r1[i % 4]);
        // The variables change roles instead of the step being written four ways. After 16 steps,
        // a multiple of four, each name is back in its own role, which the final additions to the
        // state rely on.
        a = d, d = c, c = b, b = t;
    }
    static const int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = rotate(a + g(b, c, d) + x[order2[i]] + 0x5A827999u, r2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // The index is i with its four bits reversed: step 3 (0011) reads word 12 (1100).
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = rotate(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // Adding to the earlier state, not replacing it, chains this block to those before it.
    md4->state[0] += a, md4->state[1] += b, md4->state[2] += c, md4->state[3] += d;
}

}  // namespace

void Md4_init(Md4 *md4) {
    md4->state[0] = 0x67452301u, md4->state[1] = 0xefcdab89u, md4->state[2] = 0x98badcfeu, md4->state[3] = 0x10325476u;
    md4->length = 0;
}

// length counts the bytes since init and also gives the place in buffer, so input may be split
// between calls anywhere. After 70 bytes one block has been hashed and 6 bytes wait in buffer.
void Md4_update(Md4 *md4, const unsigned char *data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        md4->buffer[md4->length % 64] = data[i];
        ++md4->length;
        if (md4->length % 64 == 0) md4_block(md4, md4->buffer);
    }
}

void Md4_final(Md4 *md4, unsigned char digest[16]) {
    // Taken before the padding, because Md4_update counts padding bytes in length too.
    const uint64_t bits = md4->length * 8;
    const unsigned char one = 0x80, zero = 0;
    // Padding ends 8 bytes short of a block, so the tail completes it and triggers the last
    // md4_block. A 3-byte message gets 0x80 and 52 zeros; a 60-byte one has no room left and runs
    // into a second block with 59 zeros.
    Md4_update(md4, &one, 1);
    while (md4->length % 64 != 56) Md4_update(md4, &zero, 1);
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(bits >> (8 * i));
    Md4_update(md4, tail, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(md4->state[i] >> (8 * j));
}

std::string Base64_decode(const std::string &text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t at = alphabet.find(c);
        // Characters outside the alphabet, '=' and line breaks among them, are skipped, so
        // decoding has no failure result.
        if (at == std::string::npos) continue;
        bits = (bits << 6) | static_cast<uint32_t>(at);
        count += 6;
        // "TW" gives 19 and 22, so bits is 1238 with count 12; shifting right by 4 yields 77, 'M',
        // and 4 bits stay for the next byte. Fewer than 8 bits left at the end are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

long HostFetchStatus(const std::string &url) {
    if (url.rfind("http://", 0) != 0) return 0;
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    const std::string host_port = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = host_port.rfind(':');
    const std::string host = host_port.substr(0, colon);
    const std::string port = colon == std::string::npos ? "80" : host_port.substr(colon + 1);
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    long status = 0;
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host_port + "\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            // The status line may arrive in several reads. One byte is left unread so that the
            // zeroed buffer stays terminated for the string functions.
            char head[64] = {};
            size_t have = 0;
            ssize_t got;
            while (have < sizeof head - 1 && (got = ::read(fd, head + have, sizeof head - 1 - have)) > 0) have += static_cast<size_t>(got);
            // "HTTP/1.0 200 OK" gives 200, the number after the first space; other text leaves 0.
            if (std::strncmp(head, "HTTP/", 5) == 0 && std::strchr(head, ' ') != nullptr) status = std::atol(std::strchr(head, ' ') + 1);
        }
    }
    if (fd >= 0) ::close(fd);
    freeaddrinfo(found);
    return status;
}

// ---- the toy cache: entries by URL with headers, data and a state.

namespace {

// The record begins with the URL's text, as the plug-in library reads it.
struct Entry {
    // Must stay the first member, so that a handle points straight at this pointer.
    char *url_text = nullptr;
    std::string url, headers, data;
    long state = 1;
    // When false, open_read reports a miss and create allocates a new Entry instead of reusing
    // this one.
    bool valid = true;
    size_t read_at = 0;
    long attributes[6] = {};
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, Entry *> entries;
    long cdf = 0;
};
// Created on first use and never destroyed, so it outlasts static destruction at exit.
Cache &cache() {
    static Cache *instance = new Cache;
    return *instance;
}

long c128_cdf_off(long) { return cache().cdf = 0; }
long c129_cdf_on(long) { return cache().cdf = 1; }
long c130_cdf_on() { return cache().cdf; }
long c131_cdf_invalidate(const char *url, long) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto at = cache().entries.find(url);
    if (at != cache().entries.end()) at->second->valid = false;
    return 0;
}
long c132_cdf_delete(const char *url, long) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto at = cache().entries.find(url);
    // The entry leaves the map but is not freed, since a plug-in may still hold its pointer.
    if (at != cache().entries.end()) at->second->valid = false, cache().entries.erase(at);
    return 0;
}
void c133_handle(void **handle) { *handle = &cache(); }
// A miss sets *error to 1 and leaves *entry and *state alone. state may be null, as
// c143_open_update passes it.
void c134_open_read(void *, void **entry, const char *url, long, long, long, long, long, long, long, void *, long *state,
                    long *error) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto at = cache().entries.find(url);
    if (at == cache().entries.end() || !at->second->valid) {
        *error = 1;
        return;
    }
    *entry = at->second;
    at->second->read_at = 0;
    if (state != nullptr) *state = at->second->state;
    *error = 0;
}
void c135_close(void **, long *error) { *error = 0; }
void c136_create(void *, void **entry, const char *url, long, long, long, long, long *error) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    // A reference into the map: a new URL inserts a null pointer here, and assigning slot fills
    // the map itself. A valid entry is emptied and reused, so handles already held see the new
    // content.
    Entry *&slot = cache().entries[url];
    // Entries live as long as the process: handles the plug-ins hold stay valid.
    if (slot == nullptr || !slot->valid) slot = new Entry;
    if (slot->url_text == nullptr) slot->url_text = strdup(url);
    slot->url = url, slot->headers.clear(), slot->data.clear(), slot->valid = true;
    *entry = slot;
    *error = 0;
}
void c138_write_headers(void *entry, const char *data, long length, long, long *error) {
    static_cast<Entry *>(entry)->headers.assign(data, static_cast<size_t>(length));
    *error = 0;
}
// Appends, so a body can come in pieces, while c138_write_headers replaces the headers whole.
void c139_write_data(void *entry, const char *data, long length, long *error) {
    static_cast<Entry *>(entry)->data.append(data, static_cast<size_t>(length));
    *error = 0;
}
void c140_read_headers(void *entry, char *buffer, long size, long *length, void *, long *error) {
    const std::string &headers = static_cast<Entry *>(entry)->headers;
    const size_t count = std::min(headers.size(), static_cast<size_t>(size));
    std::memcpy(buffer, headers.data(), count);
    *length = static_cast<long>(count);
    *error = 0;
}
void c141_read_data(void *entry, char *buffer, long size, long *length, long *error) {
    auto *e = static_cast<Entry *>(entry);
    // The cursor moves on with each call: 10 bytes read with size 4 come as 4, 4, 2 and then 0,
    // which marks the end.
    const size_t count = std::min(e->data.size() - e->read_at, static_cast<size_t>(size));
    std::memcpy(buffer, e->data.data() + e->read_at, count);
    e->read_at += count;
    *length = static_cast<long>(count);
    *error = 0;
}
void c142_delete(void *entry, long *error) {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto *e = static_cast<Entry *>(entry);
    e->valid = false;
    auto at = cache().entries.find(e->url);
    // After an invalidation c136_create may have put a newer Entry under the same URL; comparing
    // pointers keeps that one in the map.
    if (at != cache().entries.end() && at->second == e) cache().entries.erase(at);
    *error = 0;
}
void c143_open_update(void *handle, void **entry, const char *url, long *error) {
    c134_open_read(handle, entry, url, 0, -1, 0, 0, 0, 0, 0, nullptr, nullptr, error);
}
void c144_invalidate(void *entry, long *error) {
    static_cast<Entry *>(entry)->valid = false;
    if (error != nullptr) *error = 0;
}
void c145_get_attributes(void *entry, long *words, long *error) {
    std::memcpy(words, static_cast<Entry *>(entry)->attributes, sizeof(long) * 6);
    if (error != nullptr) *error = 0;
}
long c146_set_attributes(void *entry, long, const long *words) {
    std::memcpy(static_cast<Entry *>(entry)->attributes, words, sizeof(long) * 6);
    return 0;
}
long c148_cdf_enable(void *, long) { return 0; }
long c149_pass(void *, void *) { return 0; }
long c151_pass(void *, void *, void *) { return 0; }

}  // namespace

void FillCacheSlots(HTAPIcallbacks table) {
    // The cast drops the signature, so a caller must convert a slot back to the function's real
    // type. Slots not listed, such as 137 and 147, keep what the table held.
    auto put = [&](int slot, auto function) { table[slot] = reinterpret_cast<HTAPIcallback>(function); };
    put(128, c128_cdf_off);
    put(129, c129_cdf_on);
    put(130, c130_cdf_on);
    put(131, c131_cdf_invalidate);
    put(132, c132_cdf_delete);
    put(133, c133_handle);
    put(134, c134_open_read);
    put(135, c135_close);
    put(136, c136_create);
    put(138, c138_write_headers);
    put(139, c139_write_data);
    put(140, c140_read_headers);
    put(141, c141_read_data);
    put(142, c142_delete);
    put(143, c143_open_update);
    put(144, c144_invalidate);
    put(145, c145_get_attributes);
    put(146, c146_set_attributes);
    put(148, c148_cdf_enable);
    put(149, c149_pass);
    put(150, c149_pass);
    put(151, c151_pass);
}

}  // namespace proxyhost
