/*
 * Maps opaque handles to environments and sockets through a vector of slots. Place fills a free
 * slot and Encode packs its index and generation into the handle; Find undoes that and accepts the
 * handle only while the generation still matches. The Remove methods raise the generation before
 * the slot goes onto free_, so the old handle no longer matches when the slot is used again. One
 * mutex guards the slots and the free list.
 */
#include "handle_table.h"

namespace trokit {
namespace {

constexpr std::uint64_t kTag = 0x7e;
constexpr std::uint32_t kMaxSlots = 1u << 24;

// Slot 0 in generation 1 becomes 0x7e00000001000001: the tag from bit 56, the generation from bit
// 24, index + 1 at the bottom. Handles therefore need 64-bit pointers.
void* Encode(std::uint32_t index, std::uint32_t generation) {
    std::uint64_t value = (kTag << 56) | (static_cast<std::uint64_t>(generation) << 24) | (index + 1);
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

}  // namespace

HandleTable& HandleTable::Instance() {
    static HandleTable* table = new HandleTable;  // never destroyed: sockets may outlive static destruction
    return *table;
}

void* HandleTable::Place(std::shared_ptr<trokit::Environment> environment, std::shared_ptr<SecureSocket> socket) {
    std::lock_guard lock(mutex_);
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        if (slots_.size() >= kMaxSlots) return nullptr;
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.environment = std::move(environment);
    slot.socket = std::move(socket);
    return Encode(index, slot.generation);
}

void* HandleTable::Add(std::shared_ptr<trokit::Environment> environment) { return Place(std::move(environment), nullptr); }

void* HandleTable::Add(std::shared_ptr<SecureSocket> socket) { return Place(nullptr, std::move(socket)); }

// Callers hold mutex_ and use the result only while they do, since Place may grow slots_ and move
// its elements. The test for an empty slot turns away a made-up handle that hits a free slot's
// current generation.
HandleTable::Slot* HandleTable::Find(void* handle) {
    auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
    if ((value >> 56) != kTag) return nullptr;
    std::uint64_t index_plus_one = value & (kMaxSlots - 1);
    auto generation = static_cast<std::uint32_t>((value >> 24) & 0xffffffffu);
    if (index_plus_one == 0 || index_plus_one > slots_.size()) return nullptr;
    Slot& slot = slots_[index_plus_one - 1];
    if (slot.generation != generation || (!slot.environment && !slot.socket)) return nullptr;
    return &slot;
}

std::shared_ptr<trokit::Environment> HandleTable::FindEnvironment(void* handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = Find(handle);
    return slot != nullptr ? slot->environment : nullptr;
}

SocketCall HandleTable::FindSocket(void* handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = Find(handle);
    if (slot == nullptr || !slot->socket) return SocketCall(nullptr);
    // Counted under the lock that RemoveSocket also takes: once a socket is out of the table, the
    // calls that found it are already in busy and no new one can find it.
    slot->socket->busy.fetch_add(1);
    return SocketCall(slot->socket);
}

std::shared_ptr<trokit::Environment> HandleTable::RemoveEnvironment(void* handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = Find(handle);
    // A socket's handle ends here too, with its slot left intact.
    if (slot == nullptr || !slot->environment) return nullptr;
    // Moved out and returned, so that if this is the last reference the object is destroyed by the
    // caller, after the lock is released.
    auto environment = std::move(slot->environment);
    slot->environment.reset();
    // The generation wraps within its 32 bits, skipping 0.
    if (++slot->generation == 0) slot->generation = 1;
    free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
    return environment;
}

std::shared_ptr<SecureSocket> HandleTable::RemoveSocket(void* handle) {
    std::lock_guard lock(mutex_);
    Slot* slot = Find(handle);
    if (slot == nullptr || !slot->socket) return nullptr;
    auto socket = std::move(slot->socket);
    slot->socket.reset();
    if (++slot->generation == 0) slot->generation = 1;
    free_.push_back(static_cast<std::uint32_t>(slot - slots_.data()));
    return socket;
}

}  // namespace trokit
