#include "admin/platform/app/event_slots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

struct EventBlock {
    EventBlock() {
        for (QueuedEvent& slot : slots) slot.block = this;
    }
    QueuedEvent slots[EventSlots::SLOTS_PER_BLOCK];
    std::uint64_t number = 0;  // set before the block is put into the ring
    // Slots dispatched, cancelled or refused; at SLOTS_PER_BLOCK nothing refers
    // to the block any more.
    std::atomic<std::uint32_t> done{0};
};

namespace {

bool IsEnded(std::uintptr_t entry) { return (entry & 1u) != 0; }
std::uint64_t EndedNumber(std::uintptr_t entry) { return entry >> 1; }
std::uintptr_t Ended(std::uint64_t number) { return static_cast<std::uintptr_t>(number << 1) | 1u; }
EventBlock* BlockOf(std::uintptr_t entry) {
    return IsEnded(entry) ? nullptr : reinterpret_cast<EventBlock*>(entry);  // NOLINT: the ring's encoding
}
std::uintptr_t EntryFor(EventBlock* block) { return reinterpret_cast<std::uintptr_t>(block); }

// What the readers see of a slot whose block has ended: done.
QueuedEvent& EndedSlot() {
    static auto* slot = [] {
        auto* made = new QueuedEvent();
        made->state.store(QueuedEvent::State::Done, std::memory_order_relaxed);
        return made;
    }();
    return *slot;
}

}  // namespace

EventSlots::EventSlots() : ring_(new RingEntry[RING_BLOCKS]()) {}

EventSlots::~EventSlots() {
    for (std::uint64_t entry = 0; entry < RING_BLOCKS; ++entry) delete BlockOf(ring_[entry].load());
    for (EventBlock* block : spares_) delete block;
}

EventBlock* EventSlots::NewBlock() {
    {
        std::lock_guard<std::mutex> lock(spare_lock_);
        if (!spares_.empty()) {
            EventBlock* block = spares_.back();
            spares_.pop_back();
            return block;
        }
    }
    return new EventBlock;
}

// Several producers may find a block missing at once; one block wins, the
// others go back to the spares. What the entry held before is empty or a
// block a whole turn of the ring ago that has ended.
EventBlock* EventSlots::InstallBlock(std::uint64_t block_number) {
    RingEntry& entry = EntryOf(block_number);
    std::uintptr_t seen = entry.load(std::memory_order_acquire);
    for (;;) {
        if (EventBlock* block = BlockOf(seen); block != nullptr) {
            if (block->number == block_number) return block;
            // A block a whole ring behind is still waited for: millions of
            // events wait, which memory does not allow.
            std::fprintf(stderr, "rez: more than %llu events wait in the queue\n",
                         static_cast<unsigned long long>(RING_BLOCKS * SLOTS_PER_BLOCK));
            std::abort();
        }
        if (seen != 0 && EndedNumber(seen) == block_number) return nullptr;
        EventBlock* fresh = NewBlock();
        fresh->number = block_number;
        if (entry.compare_exchange_strong(seen, EntryFor(fresh), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            return fresh;
        Release(fresh);
    }
}

QueuedEvent& EventSlots::Claim() {
    const std::uint64_t serial = next_serial_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint64_t block_number = serial / SLOTS_PER_BLOCK;
    const std::uint64_t index = serial % SLOTS_PER_BLOCK;
    // The next block is made half a block ahead, so that producers seldom find
    // their block missing and build it side by side.
    if (index == SLOTS_PER_BLOCK / 2) (void)InstallBlock(block_number + 1);
    // Never NULL: this serial has not ended.
    EventBlock* block = InstallBlock(block_number);
    QueuedEvent& slot = block->slots[index];
    slot.serial = serial;
    slot.record.id = static_cast<std::uint32_t>(serial);
    return slot;
}

void EventSlots::Publish(QueuedEvent& slot) {
    if (slot.record.callback == nullptr) {
        slot.state.store(QueuedEvent::State::Ready, std::memory_order_seq_cst);
        return;
    }
    slot.state.store(QueuedEvent::State::Callback, std::memory_order_relaxed);
    QueuedEvent* head = callback_arrivals_.load(std::memory_order_relaxed);
    do {
        slot.next = head;
    } while (!callback_arrivals_.compare_exchange_weak(head, &slot, std::memory_order_seq_cst,
                                                        std::memory_order_relaxed));
}

void EventSlots::Refuse(QueuedEvent& slot) {
    ResetRecord(slot.record);
    slot.state.store(QueuedEvent::State::Refused, std::memory_order_seq_cst);
}

void EventSlots::ResetRecord(TriggerInfo& record) {
    record.handler = EventHandler();
    record.args.ResetValues();
    record.plain_count = -1;
    record.callback = nullptr;
    record.parameter = nullptr;
    record.kind = EventKind::Ordinary;
}

QueuedEvent* EventSlots::SlotIfPresent(std::uint64_t serial) {
    const std::uint64_t block_number = serial / SLOTS_PER_BLOCK;
    const std::uintptr_t entry = EntryOf(block_number).load(std::memory_order_acquire);
    if (EventBlock* block = BlockOf(entry); block != nullptr)
        return block->number == block_number ? &block->slots[serial % SLOTS_PER_BLOCK] : nullptr;
    if (entry != 0 && EndedNumber(entry) == block_number) return &EndedSlot();
    return nullptr;  // its producer has not made the block yet
}

// Callback events come newest first; each normally goes at the end of its
// lane, one whose producer took its id earlier but pushed later a few places in.
void EventSlots::InsertInOrder(Lane& lane, QueuedEvent* node) {
    QueuedEvent* after = lane.tail;
    while (after != nullptr && after->serial > node->serial) after = after->prev;
    node->prev = after;
    node->next = after != nullptr ? after->next : lane.head;
    (node->next != nullptr ? node->next->prev : lane.tail) = node;
    (after != nullptr ? after->next : lane.head) = node;
    ++lane.size;
}

void EventSlots::TakeCallbacks() {
    if (callback_arrivals_.load(std::memory_order_seq_cst) == nullptr) return;
    QueuedEvent* newest = callback_arrivals_.exchange(nullptr, std::memory_order_seq_cst);
    QueuedEvent* oldest = nullptr;
    while (newest != nullptr) {
        QueuedEvent* older = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = older;
    }
    while (oldest != nullptr) {
        QueuedEvent* newer = oldest->next;
        InsertInOrder(callbacks_, oldest);
        oldest = newer;
    }
}

QueuedEvent* EventSlots::Peek() {
    TakeCallbacks();
    if (callbacks_.head != nullptr) return callbacks_.head;
    for (auto gap = gaps_.begin(); gap != gaps_.end();) {
        QueuedEvent* slot = SlotIfPresent(*gap);
        const QueuedEvent::State state =
            slot != nullptr ? slot->state.load(std::memory_order_seq_cst) : QueuedEvent::State::Empty;
        if (state == QueuedEvent::State::Empty) {
            ++gap;
            continue;
        }
        if (state == QueuedEvent::State::Ready) return slot;
        gap = gaps_.erase(gap);
        if (state == QueuedEvent::State::Refused) SlotDone(slot);
    }
    // The producers' counter is read again only once the ids known to be taken
    // are used up: its line is written by every producer.
    for (;; ++cursor_) {
        if (cursor_ == known_end_) {
            known_end_ = next_serial_.load(std::memory_order_seq_cst);
            if (cursor_ == known_end_) return nullptr;
        }
        QueuedEvent* slot = SlotIfPresent(cursor_);
        const QueuedEvent::State state =
            slot != nullptr ? slot->state.load(std::memory_order_seq_cst) : QueuedEvent::State::Empty;
        switch (state) {
            case QueuedEvent::State::Ready: return slot;
            case QueuedEvent::State::Empty: gaps_.push_back(cursor_); break;
            case QueuedEvent::State::Callback: break;  // in its lane
            case QueuedEvent::State::Done: break;      // a callback event, dispatched
            case QueuedEvent::State::Refused: SlotDone(slot); break;
        }
    }
}

QueuedEvent* EventSlots::Pop() {
    QueuedEvent* slot = Peek();
    if (slot == nullptr) return nullptr;
    if (slot == callbacks_.head) {
        callbacks_.head = slot->next;
        (callbacks_.head != nullptr ? callbacks_.head->prev : callbacks_.tail) = nullptr;
        --callbacks_.size;
    } else if (slot->serial == cursor_) {
        ++cursor_;
    } else {
        gaps_.erase(std::find(gaps_.begin(), gaps_.end(), slot->serial));
    }
    slot->prev = nullptr;
    slot->next = nullptr;
    return slot;
}

std::size_t EventSlots::Count() {
    (void)Peek();  // takes the callback arrivals and the slots already done
    std::size_t count = callbacks_.size;
    auto ready = [this](std::uint64_t serial) {
        QueuedEvent* slot = SlotIfPresent(serial);
        return slot != nullptr && slot->state.load(std::memory_order_seq_cst) == QueuedEvent::State::Ready;
    };
    count += static_cast<std::size_t>(std::count_if(gaps_.begin(), gaps_.end(), ready));
    const std::uint64_t end = next_serial_.load(std::memory_order_seq_cst);
    for (std::uint64_t serial = cursor_; serial != end; ++serial) count += ready(serial) ? 1 : 0;
    return count;
}

void EventSlots::Finish(QueuedEvent* slot) {
    ResetRecord(slot->record);
    slot->state.store(QueuedEvent::State::Done, std::memory_order_relaxed);
    SlotDone(slot);
}

void EventSlots::SlotDone(QueuedEvent* slot) {
    EventBlock* block = slot->block;
    if (block->done.fetch_add(1, std::memory_order_acq_rel) + 1 != SLOTS_PER_BLOCK) return;
    // Readers that come to its serials later find them done.
    EntryOf(block->number).store(Ended(block->number), std::memory_order_release);
    Release(block);
}

void EventSlots::Release(EventBlock* block) {
    for (QueuedEvent& slot : block->slots) slot.state.store(QueuedEvent::State::Empty, std::memory_order_relaxed);
    block->done.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(spare_lock_);
        if (spares_.size() < SPARE_BLOCKS) {
            spares_.push_back(block);
            return;
        }
    }
    delete block;
}

void EventSlots::Discard() {
    while (QueuedEvent* slot = Pop()) Finish(slot);
    for (std::uint64_t entry = 0; entry < RING_BLOCKS; ++entry) delete BlockOf(ring_[entry].exchange(0));
    std::lock_guard<std::mutex> lock(spare_lock_);
    for (EventBlock* block : spares_) delete block;
    spares_.clear();
}
