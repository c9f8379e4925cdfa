#pragma once
// The registry of every page element that exists. Posted events and script values
// name elements by address; a name is used only after isLive says it still
// stands for an element. A stale entry left at an address that a new element
// takes is replaced, so each address is listed once. All operations take the
// registry's own lock: elements are made on the GUI thread while other threads ask.
#include <cstdint>

class guiHtml;

namespace guiLiveElements {

inline constexpr unsigned kBucketCount = 1027;

// The bucket of an address: (address / 256) modulo 1027, on the unsigned address.
unsigned bucketOf(const void* address);

void add(const guiHtml* element);
void remove(const guiHtml* element);
bool isLive(const void* address);

// An element as it is now: an address that a later element takes is not it.
// A handler that lets a page go may have its elements' places taken by the
// page that replaces it before the caller looks again.
struct Token {
    const void* address = nullptr;
    std::uint64_t serial = 0;
};
Token tokenOf(const guiHtml* element);
bool isLive(const Token& token);
// How many entries the address has (0 or 1); for tests.
unsigned countOf(const void* address);

}  // namespace guiLiveElements
