/*
 * Keeps the slots that are blocked in socket calls in lists by start time and shuts the sockets of
 * those that waited too long. The owner calls on() before the blocking call and off() after it,
 * while sweep() runs from the timer thread and takes expired slots off the heads. Each list has
 * its own mutex, which guards its links and the slots' listed flags. The slot's socket number must
 * stay the same from on() to off(), because it picks the list and so the mutex.
 */
#include "acl/client/timeout_table.h"

#include <sys/socket.h>

#include <cstdio>

#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/text_utils.h"

namespace acl {
namespace {

bool traced() { return pac_get_debug_level() > 5; }

void trace_slot(const char* what, int index, const PacZalSocBind* slot, int socket, std::time_t start) {
    char text[256];
    std::snprintf(text, sizeof text, "index=%d, PacZalSocBind=0x%lx, socket=%x(%d), ioStart=%u %s", index,
                  reinterpret_cast<unsigned long>(slot), static_cast<unsigned>(socket), socket,
                  static_cast<unsigned>(start), what);
    pac_msg(6, 40, text);
}

}  // namespace

void PacZalTimeoutTable::init(int seconds, std::time_t now) {
    if (seconds >= 0) seconds_ = seconds;
    clock_ = now;
    for (List& list : lists_) {
        std::lock_guard lock(list.mutex);
        // Slots still waiting are unlinked one by one, not just forgotten, so that a later off()
        // finds listed false and leaves the emptied list alone. The next pointer is saved first
        // because the slot's links are cleared.
        for (PacZalSocBind* slot = list.head; slot != nullptr;) {
            PacZalSocBind* next = slot->next;
            slot->previous = slot->next = nullptr;
            slot->listed = false;
            slot = next;
        }
        list.head = list.tail = nullptr;
    }
}

// Socket 40 goes to list 6 (40 mod 17). The socket is read once and handed back, so the index and
// the trace lines agree on one number.
PacZalTimeoutTable::List* PacZalTimeoutTable::list_of(PacZalSocBind* slot, int& socket, int& index) {
    if (seconds_ == 0 || slot == nullptr) return nullptr;
    socket = slot->socket.load();
    if (socket < 0) return nullptr;
    index = socket % kTimeoutLists;
    return &lists_[static_cast<std::size_t>(index)];
}

void PacZalTimeoutTable::on(PacZalSocBind* slot) {
    int socket = -1, index = 0;
    List* const found = list_of(slot, socket, index);
    if (found == nullptr) return;
    List& list = *found;
    std::lock_guard lock(list.mutex);
    // A second on() without an off() changes nothing: the slot keeps its place and its first start
    // time.
    if (slot->listed) return;
    slot->timed_out = false;
    slot->io_start = clock_.load();
    // Appended: the shared clock only moves forward, so each list stays oldest first.
    slot->previous = list.tail;
    slot->next = nullptr;
    if (list.tail != nullptr) list.tail->next = slot;
    else list.head = slot;
    list.tail = slot;
    slot->listed = true;
    if (traced()) trace_slot("added to timeout table", index, slot, socket, slot->io_start);
}

void PacZalTimeoutTable::off(PacZalSocBind* slot) {
    int socket = -1, index = 0;
    List* const found = list_of(slot, socket, index);
    if (found == nullptr) return;
    List& list = *found;
    std::lock_guard lock(list.mutex);
    if (!slot->listed) return;
    // A missing neighbour means the slot was at that end of the list, so head or tail moves
    // instead.
    if (slot->previous != nullptr) slot->previous->next = slot->next;
    else list.head = slot->next;
    if (slot->next != nullptr) slot->next->previous = slot->previous;
    else list.tail = slot->previous;
    slot->previous = slot->next = nullptr;
    slot->listed = false;
    if (traced()) trace_slot("removed from timeout table", index, slot, socket, slot->io_start);
    slot->io_start = 0;
}

int PacZalTimeoutTable::sweep(std::time_t now) {
    clock_ = now;
    const int seconds = seconds_.load();
    int cut = 0;
    for (int index = 0; index < kTimeoutLists; ++index) {
        List& list = lists_[static_cast<std::size_t>(index)];
        std::lock_guard lock(list.mutex);
        while (PacZalSocBind* slot = list.head) {
            const std::time_t start = slot->io_start.load();
            // The list is oldest first, so the first slot still within its time ends the pass over
            // this list. With a time-out of 8 and a start of 100, the slot stays at 107 (7 < 8)
            // and is cut at 108. A start of 0 counts as expired.
            if (start != 0 && now - start < seconds) break;
            const int socket = slot->socket.load();
            if (traced()) {
                char text[256];
                std::snprintf(text, sizeof text, "index=%d, current=0x%lx, socket=%x(%d), ioStart=%u, now=%u timed out",
                              index, reinterpret_cast<unsigned long>(slot), static_cast<unsigned>(socket), socket,
                              static_cast<unsigned>(start), static_cast<unsigned>(now));
                pac_msg(6, 40, text);
            }
            list.head = slot->next;
            if (list.head != nullptr) list.head->previous = nullptr;
            else list.tail = nullptr;
            slot->previous = slot->next = nullptr;
            slot->listed = false;
            // The flag is set before the shutdown so that the owner, woken by it, can already see
            // why its call failed. The socket is only shut down, not closed; the descriptor stays
            // with the owner. Holding the mutex meanwhile makes an off() for the same socket wait
            // until the cut is done.
            slot->timed_out = true;
            slot->io_start = 0;
            if (socket > 0) ::shutdown(socket, SHUT_RDWR);
            ++cut;
        }
    }
    return cut;
}

int PacZalTimeoutTable::waiting() const {
    int count = 0;
    for (const List& list : lists_) {
        // One list is locked at a time, so the sum is not a snapshot of a single moment while
        // other threads add and remove slots.
        std::lock_guard lock(list.mutex);
        for (const PacZalSocBind* slot = list.head; slot != nullptr; slot = slot->next) ++count;
    }
    return count;
}

PacZalTimeoutTable& paczal_timeout_table() {
    static PacZalTimeoutTable* table = new PacZalTimeoutTable;  // the detached thread outlives statics
    return *table;
}

void paczal_timeout_init(int seconds) { paczal_timeout_table().init(seconds, pac_get_time()); }
void paczal_timeout_on(PacZalSocBind* slot) { paczal_timeout_table().on(slot); }
void paczal_timeout_off(PacZalSocBind* slot) { paczal_timeout_table().off(slot); }

void paczal_timeout_thread() {
    for (;;) {
        // Apart from init(), this call is what moves the shared clock that on() stamps slots with,
        // so start times are about a second coarse and a wait may be cut about that much off the
        // exact time-out.
        paczal_timeout_table().sweep(pac_get_time());
        pac_thread_delay(1);
    }
}

}  // namespace acl
