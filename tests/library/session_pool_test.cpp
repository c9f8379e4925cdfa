// The session pool and its buffered input sockets.

#include <gtest/gtest.h>

#include <vector>

#include "library/session/input_socket.h"
#include "library/session/session_pool.h"

namespace {

// Takes a new snapshot at each call, so that every check sees the counters as they are at that
// moment. The structure is zeroed before it is filled.
HTSessionStats stats() {
    HTSessionStats out{};
    HTConnGetSessionStats(&out);
    return out;
}

TEST(SessionPool, BuffersForTheFirst64AndRecordsWithBuffersFirst) {
    // A pool of 100 records starts with 64 buffers, which leaves 36 records without one.
    ASSERT_EQ(initSessions(100), 0);
    EXPECT_EQ(stats().free_buffers, 64);
    EXPECT_EQ(stats().pool_size, 100);
    std::vector<SessionInfo *> taken;
    for (int i = 0; i < 64; ++i) {
        SessionInfo *session = getSession();
        ASSERT_NE(session, nullptr);
        EXPECT_NE(session->input, nullptr);
        EXPECT_EQ(session->in_use, 1);
        taken.push_back(session);
    }
    EXPECT_EQ(stats().free_buffers, 0);
    EXPECT_EQ(stats().handed_out, 64);
    SessionInfo *without = getSession();  // one of the 36: it gets a new buffer
    ASSERT_NE(without, nullptr);
    EXPECT_NE(without->input, nullptr);
    taken.push_back(without);

    // The record goes back with an allocated block still in its first slot. The return must leave
    // that slot null, so that the next user doesn't find an old pointer.
    without->buffers[0] = malloc(16);
    putSession(without);
    EXPECT_EQ(without->buffers[0], nullptr);
    EXPECT_EQ(without->in_use, 0);
    // This call takes the record out again, so it is owed one more return. The vector contains it
    // once, and the loop below therefore brings handed_out back to 0.
    EXPECT_EQ(getSession(), without) << "a record returned with its buffer comes first";
    for (SessionInfo *session : taken) putSession(session);
    EXPECT_EQ(stats().handed_out, 0);
    // 65 records with buffers came back, yet the free count stops at 64.
    EXPECT_EQ(stats().free_buffers, 64);
    EXPECT_EQ(stats().errors, 0);
}

TEST(SessionPool, ReturnWhenSixtyFourBuffersAreFreeDropsTheBufferAndGoesLast) {
    ASSERT_EQ(initSessions(70), 0);
    std::vector<SessionInfo *> all;
    while (SessionInfo *session = getSession()) all.push_back(session);
    ASSERT_EQ(all.size(), 70u);
    EXPECT_EQ(getSession(), nullptr);
    EXPECT_EQ(stats().handed_out, 70) << "an empty pool changes no counter";
    // These returns bring the free buffers up to the limit, so the next record returned must lose
    // its own.
    for (int i = 0; i < 64; ++i) putSession(all[i]);
    EXPECT_EQ(stats().free_buffers, 64);
    putSession(all[64]);
    EXPECT_EQ(all[64]->input, nullptr);
    EXPECT_EQ(stats().free_buffers, 64);
    std::vector<SessionInfo *> again;
    // The 64 records that kept a buffer come out ahead of the one that lost it, whatever order
    // they have among themselves.
    for (int i = 0; i < 64; ++i) {
        again.push_back(getSession());
        EXPECT_NE(again.back(), all[64]);
    }
    EXPECT_EQ(getSession(), all[64]) << "the record without buffer was last";
    for (SessionInfo *session : again) putSession(session);
    // Starts at 64, because the first 64 records went back through the other vector. Record 64 was
    // taken again just above, and the rest were still out.
    for (size_t i = 64; i < all.size(); ++i) putSession(all[i]);
}

TEST(SessionPool, InputSocketHeapLifeCycle) {
    HTInputSocket *input = HTInputSocket_newHeap(nullptr, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->heap, 1);
    // Both positions at the start of the buffer mean that nothing is waiting to be read.
    EXPECT_EQ(input->read_position, input->buffer);
    EXPECT_EQ(input->end_of_data, input->buffer);
    HTInputSocket_free(input);
    // There is no result to check here; the call must simply return when given null.
    HTInputSocket_freeHeap(nullptr);
}

}  // namespace
