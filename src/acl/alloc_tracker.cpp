/*
 * Wraps the C allocation calls so that blocks can be logged, listed in a fixed table and, when the
 * environment asks for it, prefixed with a guard. The wrappers convert between the caller's
 * address and size and the raw ones, then update the table under one mutex. Log lines are emitted
 * while that mutex is held, so they follow the order of the table's changes. Guarding does not
 * depend on recording being enabled, so a block made here must also be resized and released here.
 */
#include "acl/alloc_tracker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "acl/messages.h"

namespace acl {
namespace {

constexpr std::size_t kGuardSize = 3;
constexpr char kGuard[] = "ABC";
// Overwrites the guard just before release, so a freed block no longer carries the live mark.
constexpr char kFreedGuard[] = "XYZ";
// Indexed by Kind, so both lists must keep the same order.
const char* const kKindNames[] = {"calloc", "malloc", "realloc", "strdup"};
enum Kind { kCalloc = 0, kMalloc = 1, kRealloc = 2, kStrdup = 3 };

// One live block, described by its latest allocation: a realloc replaces the file, line, size and
// thread.
struct Slot {
    char file[32] = {};
    unsigned thread = 0;
    int kind = 0;
    int line = 0;
    std::size_t size = 0;
    void* address = nullptr;  // the caller's address; free when null
};

struct Tracker {
    std::mutex mutex;  // MemCheckMutex
    Slot slots[kTrackerSlots];
    // A count, not a flag: after two enables, one disable leaves recording on.
    int enabled = 0;
    // Once set, record adds nothing more, even if slots become free meanwhile; only kMemDisable
    // clears it.
    bool overflowed = false;
    int allocations = 0;
    int frees = 0;
};
// Made on first use and never destroyed, so a block freed by a static destructor still finds a
// valid mutex and table.
Tracker& tracker() {
    static Tracker* instance = new Tracker;
    return *instance;
}

// Read once: a block must be freed with the same layout it was made with.
bool guard_checks() {
    static const bool on = std::getenv("PAC_MEM_CHECK") != nullptr;
    return on;
}

std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d  ", local.tm_mon + 1, local.tm_mday, local.tm_year,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void emit(const char* text) { pac_msg(64, 37, time_stamp().c_str(), text); }

// Replaces only a null name; a path keeps its folders, and the slot's field cuts it to 31
// characters.
const char* base_name(const char* file) { return file != nullptr ? file : "?"; }

void record_line(const char* mark, const Slot& slot) {
    char text[256];
    std::snprintf(text, sizeof text, "Tid: %6d  %lx\t%s\tFile: %-32s\tLine: %7d\tSize: %6d", static_cast<int>(slot.thread),
                  reinterpret_cast<unsigned long>(slot.address), mark, slot.file, slot.line,
                  static_cast<int>(slot.size));
    emit(text);
}

Slot describe(void* address, int kind, std::size_t size, const char* file, int line) {
    Slot slot;
    std::snprintf(slot.file, sizeof slot.file, "%s", base_name(file));
    slot.thread = pac_get_thread_id();
    slot.kind = kind;
    slot.line = line;
    slot.size = size;
    slot.address = address;
    return slot;
}

// Under the tracker's mutex.
void record(Tracker& t, void* address, int kind, std::size_t size, const char* file, int line) {
    if (t.enabled == 0 || address == nullptr || t.overflowed) return;
    // Counted before a slot is sought: the allocation that finds all 2000 slots taken is still in
    // the total, while later ones return above and are not.
    ++t.allocations;
    for (Slot& slot : t.slots) {
        if (slot.address != nullptr) continue;
        slot = describe(address, kind, size, file, line);
        char mark[32];
        std::snprintf(mark, sizeof mark, "+++ %-9s", kKindNames[kind]);
        record_line(mark, slot);
        return;
    }
    t.overflowed = true;
    char text[128];
    std::snprintf(text, sizeof text, "Tid: %6d\t!!! Memory is no longer being tracked due to OVERFLOW",
                  static_cast<int>(pac_get_thread_id()));
    emit(text);
}

// The address must not be null, because null marks a free slot and would match the first of those.
Slot* find(Tracker& t, void* address) {
    for (Slot& slot : t.slots)
        if (slot.address == address) return &slot;
    return nullptr;
}

// Writes the guard and steps past it: a raw block at 0x1000 is handed out as 0x1003. Null passes
// through, so the caller still sees a failed allocation.
void* user_address(void* raw) {
    if (raw == nullptr || !guard_checks()) return raw;
    std::memcpy(raw, kGuard, kGuardSize);
    return static_cast<char*>(raw) + kGuardSize;
}

// Undoes the step of user_address, 0x1003 back to 0x1000; the block must be non-null and come from
// one of the wrappers.
void* raw_address(void* block) { return guard_checks() ? static_cast<char*>(block) - kGuardSize : block; }

std::size_t raw_size(std::size_t size) { return guard_checks() ? size + kGuardSize : size; }

// The block's guard; reports a damaged one. Under the tracker's mutex.
void check_guard(void* block) {
    if (!guard_checks()) return;
    char* raw = static_cast<char*>(raw_address(block));
    if (std::memcmp(raw, kGuard, kGuardSize) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "       !!! Memory Corruption detected: %lx", reinterpret_cast<unsigned long>(block));
        emit(text);
    }
}

}  // namespace

void* pac_malloc(std::size_t size, const char* file, int line) {
    void* block = user_address(std::malloc(raw_size(size)));
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    record(t, block, kMalloc, size, file, line);
    return block;
}

void* pac_calloc(std::size_t count, std::size_t size, const char* file, int line) {
    // Dividing tests the product without overflowing it, and the limit leaves room for the three
    // bytes raw_size may add. A zero size skips the division.
    if (size != 0 && count > (static_cast<std::size_t>(-1) - kGuardSize) / size) return nullptr;
    // One element of the whole size, since the guard stands once before the block. It covers only
    // the first three zeroed bytes, so the caller's part stays zero.
    void* block = user_address(std::calloc(1, raw_size(count * size)));
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    record(t, block, kCalloc, count * size, file, line);
    return block;
}

void* pac_realloc(void* block, std::size_t size, const char* file, int line) {
    if (block == nullptr) return pac_malloc(size, file, line);
    Tracker& t = tracker();
    // Held across the realloc: it may release the old address, and another thread given that
    // address must not record it before this slot changes, or two slots would share it.
    std::lock_guard lock(t.mutex);
    check_guard(block);
    void* moved = std::realloc(raw_address(block), raw_size(size));
    if (moved == nullptr) return nullptr;  // the old block stays the caller's
    void* result = guard_checks() ? static_cast<char*>(moved) + kGuardSize : moved;
    // A tracked block keeps its slot, updated even when recording is off or has overflowed, and
    // the allocation count stays as it was. An untracked block goes through record like a new one.
    if (Slot* slot = find(t, block)) {
        *slot = describe(result, kRealloc, size, file, line);
        char mark[32];
        std::snprintf(mark, sizeof mark, "+++ %-9s", kKindNames[kRealloc]);
        record_line(mark, *slot);
    } else {
        record(t, result, kRealloc, size, file, line);
    }
    return result;
}

char* pac_strdup(const char* text, const char* file, int line) {
    if (text == nullptr) return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(user_address(std::malloc(raw_size(size))));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, size);
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    record(t, copy, kStrdup, size, file, line);
    return copy;
}

// A damaged guard is only reported; the block is released all the same.
void pac_free(void* block, const char* file, int line) {
    if (block == nullptr) return;
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    check_guard(block);
    char* raw = static_cast<char*>(raw_address(block));
    if (guard_checks()) std::memcpy(raw, kFreedGuard, kGuardSize);
    if (t.enabled != 0) {
        ++t.frees;
        Slot* slot = find(t, block);
        if (slot != nullptr) {
            // The logged line joins the thread and size of the allocation with the file and line
            // of the free.
            Slot freed = *slot;
            std::snprintf(freed.file, sizeof freed.file, "%s", base_name(file));
            freed.line = line;
            record_line("=== free  ", freed);
            *slot = Slot{};
        } else {
            // Reached, for example, by a block made while recording was off or after an overflow.
            // It is already counted in frees, so allocations minus frees need not equal the slots
            // in use.
            Slot unknown = describe(block, kMalloc, 0, file, line);
            record_line("!!! No free - address not found ", unknown);
        }
    }
    // Comes after the slot is cleared and still under the mutex, because from here on the address
    // can be handed out and recorded again.
    std::free(raw);
}

void pac_mem_util(int kind, const char* label) {
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    const int thread = static_cast<int>(pac_get_thread_id());
    const char* name = label != nullptr ? label : "";
    char text[256];
    switch (kind) {
        case kMemEnable:
            ++t.enabled;
            std::snprintf(text, sizeof text, "Tid: %6d\t::: %s Memory monitoring is ENABLED", thread, name);
            emit(text);
            break;
        case kMemDump: {
            int in_use = 0;
            for (const Slot& slot : t.slots) {
                if (slot.address == nullptr) continue;
                ++in_use;
                record_line("@@@ dump ", slot);
            }
            std::snprintf(text, sizeof text,
                          "Tid: %6d\t&&& dump %s\tTotals:\t%6d Allocs\t%6d Frees\t%6d Addresses Not Freed\n", thread,
                          name, t.allocations, t.frees, in_use);
            emit(text);
            break;
        }
        case kMemDisable:
            if (t.enabled > 0) --t.enabled;
            // Runs even if other enables remain. A forgotten block that is freed while recording
            // is on is logged as not found.
            for (Slot& slot : t.slots)
                if (slot.address != nullptr && static_cast<int>(slot.thread) == thread) slot = Slot{};
            t.overflowed = false;
            std::snprintf(text, sizeof text, "Tid: %6d\t::: %s Memory monitoring is DISABLED", thread, name);
            emit(text);
            break;
        default: break;
    }
}

// The first two totals run on across disables, while not_freed is counted from the slots in use
// now.
PacMemTotals pac_mem_totals() {
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    PacMemTotals totals{t.allocations, t.frees, 0};
    for (const Slot& slot : t.slots)
        if (slot.address != nullptr) ++totals.not_freed;
    return totals;
}

}  // namespace acl
