/*
 * Keeps the addresses of existing elements in hashed lists behind one lock and numbers each entry
 * from a counter that only rises. An address alone tells whether some element is there now; a
 * Token adds the number and so tells whether it is still the same one. Adding an element at a
 * listed address replaces the entry, which outdates tokens taken before.
 */
#include "admin/gui/element/gui_live_elements.h"

#include <algorithm>
#include <array>
#include <list>
#include <mutex>

namespace {

struct Entry {
    const void* address;
    std::uint64_t serial;
    // Lets std::find and std::count look up an entry by address alone, whatever its serial.
    bool operator==(const void* other) const { return address == other; }
};

struct Registry {
    std::mutex lock;
    // Raised before use, so the first entry gets 1 and 0 is left for tokens of unlisted elements.
    std::uint64_t lastSerial = 0;
    std::array<std::list<Entry>, guiLiveElements::kBucketCount> buckets;
};

// Made on first use and never destroyed: elements may still be deleted while
// static destructors run.
Registry& registry() {
    static auto* instance = new Registry();
    return *instance;
}

}  // namespace

namespace guiLiveElements {

unsigned bucketOf(const void* address) {
    return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(address) / 256) % kBucketCount);
}

void add(const guiHtml* element) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto& bucket = r.buckets[bucketOf(element)];
    auto stale = std::find(bucket.begin(), bucket.end(), static_cast<const void*>(element));
    if (stale != bucket.end()) bucket.erase(stale);
    bucket.push_front(Entry{element, ++r.lastSerial});
}

// An element that is not listed is passed over without effect.
void remove(const guiHtml* element) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto& bucket = r.buckets[bucketOf(element)];
    auto found = std::find(bucket.begin(), bucket.end(), static_cast<const void*>(element));
    if (found != bucket.end()) bucket.erase(found);
}

bool isLive(const void* address) { return countOf(address) != 0; }

Token tokenOf(const guiHtml* element) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto& bucket = r.buckets[bucketOf(element)];
    const auto found = std::find(bucket.begin(), bucket.end(), static_cast<const void*>(element));
    // Serial 0 belongs to no entry, so this token stays dead even if an element is added at the
    // address later.
    return found != bucket.end() ? Token{element, found->serial} : Token{element, 0};
}

bool isLive(const Token& token) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto& bucket = r.buckets[bucketOf(token.address)];
    const auto found = std::find(bucket.begin(), bucket.end(), token.address);
    return found != bucket.end() && found->serial == token.serial;
}

unsigned countOf(const void* address) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto& bucket = r.buckets[bucketOf(address)];
    return static_cast<unsigned>(std::count(bucket.begin(), bucket.end(), address));
}

}  // namespace guiLiveElements
