/*
 * Drives an AgentOutbox by hand through the life of a PDU: queued by push, taken by pop, recorded
 * by sent while its answer is pending, then closed by answered. Registrations and traps share one
 * queue and one limit but are treated differently when space runs out or the association ends. The
 * last test feeds accepted registrations in through agent_answered and checks how they steer
 * GetNext decisions.
 */
#include "snmp/dorrik/agent_outbox.h"

#include <gtest/gtest.h>

#include "snmp/dorrik/smux_codec.h"

namespace snmp {
namespace {

const Oid kA = {1, 3, 6, 1, 4, 1, 7, 1};

TEST(AgentOutbox, AtTheLimitTrapsMakeRoomAndRegistrationsAreRefusedNotLost) {
    AgentOutbox full_of_registrations;
    for (std::uint32_t i = 0; i < AgentOutbox::kLimit; ++i)
        ASSERT_EQ(full_of_registrations.push(OwnPdu::registration({1, 3, i}, kOperationReadWrite)),
                  AgentOutbox::Pushed::Queued);
    // With no trap to evict, a new registration is refused and the caller is told, while a new
    // trap is itself dropped. A delete still gets in, which is why the size ends one above kLimit.
    EXPECT_EQ(full_of_registrations.push(OwnPdu::registration(kA, kOperationReadWrite)), AgentOutbox::Pushed::Refused);
    EXPECT_EQ(full_of_registrations.push(OwnPdu::trap({1})), AgentOutbox::Pushed::DroppedThisTrap);
    EXPECT_EQ(full_of_registrations.push(OwnPdu::registration(kA, kOperationDelete)), AgentOutbox::Pushed::Queued);
    EXPECT_EQ(full_of_registrations.size(), AgentOutbox::kLimit + 1);

    AgentOutbox mixed;
    ASSERT_EQ(mixed.push(OwnPdu::registration(kA, kOperationReadWrite)), AgentOutbox::Pushed::Queued);
    // Two big-endian bytes keep the traps distinct past 255, so the test can tell which one was
    // evicted: numbered(2) is {0, 2}.
    auto numbered = [](std::size_t i) { return std::vector<std::uint8_t>{std::uint8_t(i >> 8), std::uint8_t(i)}; };
    for (std::size_t i = 1; i < AgentOutbox::kLimit; ++i)
        ASSERT_EQ(mixed.push(OwnPdu::trap(numbered(i))), AgentOutbox::Pushed::Queued);
    EXPECT_EQ(mixed.push(OwnPdu::trap(numbered(AgentOutbox::kLimit))), AgentOutbox::Pushed::DroppedOldestTrap);
    EXPECT_EQ(mixed.pop()->kind, OwnPdu::Kind::Registration) << "the registration stays first";
    EXPECT_EQ(mixed.pop()->trap_bytes, numbered(2)) << "trap 1 made room";
}

TEST(AgentOutbox, AnswersAreMatchedInOrderAndALostAssociationKeepsOnlyTraps) {
    AgentOutbox outbox;
    outbox.sent(OwnPdu::registration(kA, kOperationReadWrite));
    outbox.sent(OwnPdu::registration(kA, kOperationDelete));
    EXPECT_EQ(outbox.last_operation_for(kA), kOperationDelete);
    // The read-write request, sent first, goes back to the queue, so the next answer is matched to
    // the delete and nothing is left awaiting.
    outbox.requeue_oldest_awaiting();
    EXPECT_EQ(outbox.answered()->operation, kOperationDelete);
    EXPECT_FALSE(outbox.awaiting_answer());
    ASSERT_EQ(outbox.push(OwnPdu::trap({7})), AgentOutbox::Pushed::Queued);
    // TrapsOnly skips the requeued registration ahead of the trap and leaves it queued, as the
    // next check shows.
    EXPECT_EQ(outbox.pop(AgentOutbox::Take::TrapsOnly)->trap_bytes, std::vector<std::uint8_t>{7}) << "overtakes";
    EXPECT_TRUE(outbox.holds_registrations());
    EXPECT_TRUE(outbox.erase_queued_registration(kA));
    EXPECT_FALSE(outbox.last_operation_for(kA));
    ASSERT_EQ(outbox.push(OwnPdu::trap({8})), AgentOutbox::Pushed::Queued);
    ASSERT_EQ(outbox.push(OwnPdu::registration(kA, kOperationReadWrite)), AgentOutbox::Pushed::Queued);
    outbox.sent(OwnPdu::registration(kA, kOperationReadWrite));
    // At this point one trap and one registration are queued and another registration awaits its
    // answer. Only the trap survives.
    outbox.association_lost();
    EXPECT_FALSE(outbox.awaiting_answer());
    EXPECT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox.pop()->kind, OwnPdu::Kind::Trap);
}

// The agent asked GetNext for a name and got an answer: does it take it, or
// go on to ask us about another subtree?
TEST(AgentOutbox, GetNextEndsTheLookupOnlyInsideTheSubtreeAskedAbout) {
    const Oid outer = {1, 3, 6, 1, 4, 1, 9, 1};
    const Oid inner = {1, 3, 6, 1, 4, 1, 9, 1, 5};
    const Oid other = {1, 3, 6, 1, 4, 1, 9, 3};
    AgentOutbox outbox;
    for (const Oid& subtree : {outer, inner, other}) outbox.agent_answered(OwnPdu::registration(subtree, kOperationReadWrite));
    const struct { const char* name; Oid asked; Oid answered; bool ends; } cases[] = {
        {"inside one subtree", {1, 3, 6, 1, 4, 1, 9, 1, 1}, {1, 3, 6, 1, 4, 1, 9, 1, 2}, true},
        {"the subtree's own name", outer, {1, 3, 6, 1, 4, 1, 9, 1, 1}, true},
        {"into a nested subtree", {1, 3, 6, 1, 4, 1, 9, 1, 4}, {1, 3, 6, 1, 4, 1, 9, 1, 5, 1}, false},
        {"out of the nested one", {1, 3, 6, 1, 4, 1, 9, 1, 5, 9}, {1, 3, 6, 1, 4, 1, 9, 1, 6}, false},
        {"past the subtree", {1, 3, 6, 1, 4, 1, 9, 1, 9}, {1, 3, 6, 1, 4, 1, 9, 3, 1}, false},
        {"from before, into the next subtree", {1, 3, 6, 1, 4, 1, 9, 2}, {1, 3, 6, 1, 4, 1, 9, 3, 1}, true},
        {"from before, skipping one", {1, 3, 6, 1, 4, 1, 9}, {1, 3, 6, 1, 4, 1, 9, 3, 1}, false},
        {"into no subtree of ours", {1, 3, 6, 1, 4, 1, 9, 3, 1}, {1, 3, 6, 1, 4, 1, 10}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(outbox.ends_get_next(c.asked, c.answered), c.ends) << c.name;
    outbox.agent_answered(OwnPdu::registration(other, kOperationDelete));
    EXPECT_FALSE(outbox.ends_get_next({1, 3, 6, 1, 4, 1, 9, 3, 1}, {1, 3, 6, 1, 4, 1, 9, 3, 2})) << "withdrawn";
    outbox.association_lost();
    EXPECT_FALSE(outbox.ends_get_next({1, 3, 6, 1, 4, 1, 9, 1, 1}, {1, 3, 6, 1, 4, 1, 9, 1, 2})) << "a new association";
}

}  // namespace
}  // namespace snmp
