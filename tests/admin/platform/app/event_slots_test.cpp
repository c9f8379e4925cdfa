// The queue's slots on their own: ids in reused blocks, callback events in
// their lane, and what a reader is left holding over a long run.
#include "admin/platform/app/event_slots.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

void NoCompletion(ScriptValue&, void*) {}

QueuedEvent& Publish(EventSlots& slots, bool withCallback) {
    QueuedEvent& slot = slots.Claim();
    slot.record.callback = withCallback ? &NoCompletion : nullptr;
    slots.Publish(slot);
    return slot;
}

// Calls made one at a time (each a callback event, dispatched from its lane
// before the scan of ids reaches it): the blocks they fill go back as they
// end, and the reader keeps no id of them waiting, over many blocks.
TEST(EventSlots, CallbackEventsOneAtATimeLeaveNothingWaiting) {
    EventSlots slots;
    constexpr std::uint32_t kEvents = 40 * EventSlots::SLOTS_PER_BLOCK;
    for (std::uint32_t i = 0; i < kEvents; ++i) {
        QueuedEvent& slot = Publish(slots, true);
        ASSERT_EQ(slots.Pop(), &slot) << i;
        slots.Finish(&slot);
        ASSERT_EQ(slots.Pop(), nullptr) << i;
    }
    EXPECT_EQ(slots.WaitingIds(), 0u);
    // The queue goes on in order.
    QueuedEvent& first = Publish(slots, false);
    QueuedEvent& second = Publish(slots, false);
    EXPECT_EQ(slots.Count(), 2u);
    EXPECT_EQ(slots.Pop(), &first);
    slots.Finish(&first);
    EXPECT_EQ(slots.Pop(), &second);
    slots.Finish(&second);
    EXPECT_EQ(slots.WaitingIds(), 0u);
}

// An id whose producer has not published yet is waited for, and once
// published it is next, ahead of later ids that came first.
TEST(EventSlots, AnIdTakenAndPublishedLateKeepsItsPlace) {
    EventSlots slots;
    for (std::uint32_t round = 0; round < 3 * EventSlots::SLOTS_PER_BLOCK; round += 7) {
        QueuedEvent& late = slots.Claim();
        QueuedEvent& early = Publish(slots, false);
        ASSERT_EQ(slots.Pop(), &early);
        slots.Finish(&early);
        ASSERT_EQ(slots.Pop(), nullptr);
        EXPECT_EQ(slots.WaitingIds(), 1u);
        slots.Publish(late);
        ASSERT_EQ(slots.Pop(), &late);
        slots.Finish(&late);
        for (int more = 0; more < 5; ++more) {
            QueuedEvent& next = Publish(slots, more % 2 == 0);
            ASSERT_EQ(slots.Pop(), &next);
            slots.Finish(&next);
        }
        EXPECT_EQ(slots.WaitingIds(), 0u);
    }
}

}  // namespace
