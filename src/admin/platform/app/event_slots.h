#pragma once
// The application's queue of events in dispatch order: the events with a
// completion callback first, in ascending ids, then all others in ascending ids.
//
// An event's serial (the queue's own count, which never wraps; the record's id
// is its low 32 bits) is also its place: serial n lives in slot
// n % SLOTS_PER_BLOCK of block n / SLOTS_PER_BLOCK, and a block has its entry in
// a ring of RING_BLOCKS. So the ordinary events need no sorting and no links;
// the dispatcher reads them in order from contiguous memory, and a block goes
// back for reuse as a whole once all of its slots are done, its entry then
// saying that this block has ended. Producers never take a lock: a slot is
// filled, then published by its state. A serial taken whose slot is not
// published yet when the readers reach it is remembered as a gap and looked at
// first from then on, so what is dispatched is always the first in order of
// what has arrived (as when arrivals were sorted in).
//
// Callback events keep their slot (and id) but are also pushed onto a stack of
// their own, from which the readers sort them into their lane.
#include "admin/platform/app/trigger_info.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct EventBlock;

// One record in its block's slot; prev and next link callback events.
struct alignas(64) QueuedEvent {
    // Empty until published; Done once dispatched or cancelled (a callback
    // event may be done before the readers' scan of ids reaches it).
    enum class State : std::uint8_t { Empty, Ready, Callback, Refused, Done };
    TriggerInfo record;
    QueuedEvent* prev = nullptr;
    QueuedEvent* next = nullptr;
    EventBlock* block = nullptr;
    std::uint64_t serial = 0;
    std::atomic<State> state{State::Empty};
};

class EventSlots {
public:
    static constexpr std::uint32_t SLOTS_PER_BLOCK = 1024;
    // Blocks kept for reuse (4,096 records with their text buffers and lists).
    static constexpr std::size_t SPARE_BLOCKS = 4;
    // Blocks in the ring: 16M events may wait at once, some gigabytes of
    // records, beyond what a process has before that.
    static constexpr std::uint64_t RING_BLOCKS = 16384;

    EventSlots();
    ~EventSlots();
    EventSlots(const EventSlots&) = delete;
    EventSlots& operator=(const EventSlots&) = delete;

    // Any thread. Takes the next id and its slot (record.id set, the rest as the
    // slot's previous event left it, handler and values reset); the caller fills
    // it and hands it back exactly once, with Publish or Refuse.
    QueuedEvent& Claim();
    // Seen by readers from now on (sequentially consistent, for the wake-up).
    void Publish(QueuedEvent& slot);
    // Never dispatched: the record is reset and the id skipped.
    void Refuse(QueuedEvent& slot);

    // Readers, under the application's queue lock.
    QueuedEvent* Peek();  // the next in dispatch order, NULL when none
    QueuedEvent* Pop();
    std::size_t Count();
    // Every published event is taken and discarded, and the blocks are let go:
    // the records hold engine values, which must go while the engine exists.
    void Discard();

    // A popped record that is no longer used: its handler and values are let go
    // at once (they may keep script objects alive) and its slot is done.
    void Finish(QueuedEvent* slot);

    // Ids looked at before their producer published them, still waited for (for tests).
    std::size_t WaitingIds() const { return gaps_.size(); }

private:
    // A ring entry: 0 (no block yet), a block (which knows its number), or a
    // block number that has ended, as (number << 1) | 1.
    using RingEntry = std::atomic<std::uintptr_t>;
    RingEntry& EntryOf(std::uint64_t block_number) { return ring_[block_number % RING_BLOCKS]; }
    // The block of that number, made when missing; NULL when it has ended
    // already (a look-ahead that comes late).
    EventBlock* InstallBlock(std::uint64_t block_number);
    QueuedEvent* SlotIfPresent(std::uint64_t serial);
    EventBlock* NewBlock();
    void SlotDone(QueuedEvent* slot);
    void Release(EventBlock* block);
    void TakeCallbacks();
    static void ResetRecord(TriggerInfo& record);

    // Read-mostly: the ring of blocks.
    std::unique_ptr<RingEntry[]> ring_;
    std::mutex spare_lock_;
    std::vector<EventBlock*> spares_;
    char read_mostly_end_[64] = {};
    // Written by producers.
    std::atomic<std::uint64_t> next_serial_{0};
    char ids_end_[64] = {};
    std::atomic<QueuedEvent*> callback_arrivals_{nullptr};  // newest first
    char producer_side_end_[64] = {};
    // Readers only (under the application's queue lock).
    struct Lane {
        QueuedEvent* head = nullptr;
        QueuedEvent* tail = nullptr;
        std::size_t size = 0;
    };
    static void InsertInOrder(Lane& lane, QueuedEvent* node);
    Lane callbacks_;
    std::uint64_t cursor_ = 0;          // the next serial not yet looked at
    std::uint64_t known_end_ = 0;       // the producers' counter when last read
    std::vector<std::uint64_t> gaps_;  // serials below cursor_ not published when looked at, ascending
};

// Finishes a popped record when the scope ends, whichever way it ends.
class FinishedAtEnd {
public:
    FinishedAtEnd(EventSlots& queue, QueuedEvent* slot) : queue_(queue), slot_(slot) {}
    ~FinishedAtEnd() { queue_.Finish(slot_); }
    FinishedAtEnd(const FinishedAtEnd&) = delete;
    FinishedAtEnd& operator=(const FinishedAtEnd&) = delete;

private:
    EventSlots& queue_;
    QueuedEvent* slot_;
};
