#include "admin/platform/app/event_slots.h"

#include <algorithm>

struct EventBlock {
    EventBlock() {
        for (QueuedEvent& slot : slots) slot.block = this;
    }
    QueuedEvent slots[EventSlots::SLOTS_PER_BLOCK];
    // Slots dispatched, cancelled or refused; at SLOTS_PER_BLOCK nothing refers
    // to the block any more.
    std::atomic<std::uint32_t> done{0};
};

EventSlots::EventSlots() : pages_(new std::atomic<Page*>[PAGES]()) {}

EventSlots::~EventSlots() {
    for (std::uint32_t page = 0; page < PAGES; ++page) {
        Page* blocks = pages_[page].load(std::memory_order_acquire);
        if (blocks == nullptr) continue;
        for (auto& entry : blocks->blocks) delete entry.load(std::memory_order_acquire);
        delete blocks;
    }
    for (EventBlock* block : spares_) delete block;
}

std::atomic<EventBlock*>* EventSlots::Entry(std::uint32_t block_number, Make make) {
    std::atomic<Page*>& page_entry = pages_[block_number / BLOCKS_PER_PAGE];
    Page* page = page_entry.load(std::memory_order_acquire);
    if (page == nullptr) {
        if (make == Make::Never) return nullptr;
        auto fresh = std::make_unique<Page>();
        if (page_entry.compare_exchange_strong(page, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
            page = fresh.release();
    }
    return &page->blocks[block_number % BLOCKS_PER_PAGE];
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
// others go back to the spares.
EventBlock* EventSlots::InstallBlock(std::uint32_t block_number) {
    std::atomic<EventBlock*>& entry = *Entry(block_number, Make::IfMissing);
    EventBlock* block = entry.load(std::memory_order_acquire);
    if (block != nullptr) return block;
    EventBlock* fresh = NewBlock();
    if (entry.compare_exchange_strong(block, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) return fresh;
    Release(fresh);
    return block;
}

QueuedEvent& EventSlots::Claim() {
    const std::uint32_t id = next_id_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint32_t block_number = id / SLOTS_PER_BLOCK;
    const std::uint32_t index = id % SLOTS_PER_BLOCK;
    // The next block is made half a block ahead, so that producers seldom find
    // their block missing and build it side by side.
    if (index == SLOTS_PER_BLOCK / 2) (void)InstallBlock((block_number + 1) % (PAGES * BLOCKS_PER_PAGE));
    EventBlock* block = InstallBlock(block_number);
    QueuedEvent& slot = block->slots[index];
    slot.record.id = id;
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

QueuedEvent* EventSlots::SlotIfPresent(std::uint32_t id) {
    std::atomic<EventBlock*>* entry = Entry(id / SLOTS_PER_BLOCK, Make::Never);
    if (entry == nullptr) return nullptr;
    EventBlock* block = entry->load(std::memory_order_acquire);
    return block != nullptr ? &block->slots[id % SLOTS_PER_BLOCK] : nullptr;
}

// Callback events come newest first; each normally goes at the end of its
// lane, one whose producer took its id earlier but pushed later a few places in.
void EventSlots::InsertInOrder(Lane& lane, QueuedEvent* node) {
    QueuedEvent* after = lane.tail;
    while (after != nullptr && after->record.id > node->record.id) after = after->prev;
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
            known_end_ = next_id_.load(std::memory_order_seq_cst);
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
    } else if (slot->record.id == cursor_) {
        ++cursor_;
    } else {
        gaps_.erase(std::find(gaps_.begin(), gaps_.end(), slot->record.id));
    }
    slot->prev = nullptr;
    slot->next = nullptr;
    return slot;
}

std::size_t EventSlots::Count() {
    (void)Peek();  // takes the callback arrivals and the slots already done
    std::size_t count = callbacks_.size;
    auto ready = [this](std::uint32_t id) {
        QueuedEvent* slot = SlotIfPresent(id);
        return slot != nullptr && slot->state.load(std::memory_order_seq_cst) == QueuedEvent::State::Ready;
    };
    count += static_cast<std::size_t>(std::count_if(gaps_.begin(), gaps_.end(), ready));
    const std::uint32_t end = next_id_.load(std::memory_order_seq_cst);
    for (std::uint32_t id = cursor_; id != end; ++id) count += ready(id) ? 1 : 0;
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
    const std::uint32_t block_number = slot->record.id / SLOTS_PER_BLOCK;
    Entry(block_number, Make::Never)->store(nullptr, std::memory_order_release);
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
    for (std::uint32_t page = 0; page < PAGES; ++page) {
        Page* blocks = pages_[page].load(std::memory_order_acquire);
        if (blocks == nullptr) continue;
        for (auto& entry : blocks->blocks) delete entry.exchange(nullptr, std::memory_order_acq_rel);
    }
    std::lock_guard<std::mutex> lock(spare_lock_);
    for (EventBlock* block : spares_) delete block;
    spares_.clear();
}
