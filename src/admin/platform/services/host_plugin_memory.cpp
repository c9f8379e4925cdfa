#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/sstring.h"

const char* HostPluginMemory::GetGuid() { return PLUGIN_MEMORY_GUID; }

const sstring& HostPluginMemory::GetDesc() {
    static const sstring description("PluginMemory:  This plugin is used to allocate memory on the process heap.");
    return description;
}

namespace {
// What the blocks handed out occupy, as the allocator itself measures them, so a
// free needs no size and a block from the other side of the boundary counts the same.
std::atomic<std::size_t> g_bytes_in_use{0};

void Took(void* block) {
    if (block != nullptr) g_bytes_in_use.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
}
// A block the service never handed out (made with the plain allocator on the
// other side) must not take the count below zero.
void Subtract(std::size_t size) {
    std::size_t current = g_bytes_in_use.load(std::memory_order_relaxed);
    while (!g_bytes_in_use.compare_exchange_weak(current, current > size ? current - size : 0,
                                                 std::memory_order_relaxed)) {
    }
}
void Gave(void* block) {
    if (block != nullptr) Subtract(malloc_usable_size(block));
}
}  // namespace

std::size_t HostMemory_BytesInUse() { return g_bytes_in_use.load(std::memory_order_relaxed); }

// Plain process heap: blocks made on either side of the plug-in boundary are
// freed with the same allocator.
void* HostPluginMemory::malloc(unsigned long size) {
    void* block = std::malloc(size);
    Took(block);
    return block;
}
void HostPluginMemory::free(void* block) {
    Gave(block);
    std::free(block);
}
void* HostPluginMemory::realloc(void* block, unsigned long size) {
    const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = std::realloc(block, size);
    // A failed realloc leaves the block as it was; a zero size may free it.
    if (moved == nullptr && size != 0) return nullptr;
    Subtract(before);
    Took(moved);
    return moved;
}
void* HostPluginMemory::calloc(unsigned long count, unsigned long size) {
    void* block = std::calloc(count, size);
    Took(block);
    return block;
}
void HostPluginMemory::tare(void*) {}

bool HostPluginMemory::toString(void* data, unsigned long length, sstring& text) {
    if (data == nullptr || length == 0) return false;
    // The stream's length is 32 bits wide; a longer buffer would be read cut short.
    if (length > 0xFFFFFFFFul) return false;
    try {
        textstream stream(static_cast<unsigned char*>(data), static_cast<unsigned int>(length), 0);
        if (!stream.isOpen()) return false;
        sstring decoded = stream.toString();
        text = decoded;
        return true;
    } catch (...) {
        return false;  // services report failure by their result only
    }
}
