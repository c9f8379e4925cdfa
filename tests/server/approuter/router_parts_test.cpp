// The router's endpoint reader, admin-protocol codec and re-enable table, in
// process with an injected clock.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>

#include <string>

#include <unistd.h>

#include "admin_port.h"
#include "approuter.h"
#include "rule_engine.h"
#include "timeout_thread.h"
#include "twit.h"

namespace {

// The endpoint ends before the slash that begins the path. A URL without such a slash has none,
// even with a host and port, and one slash after the colon is enough.
TEST(ExtractEndpoint, Cases) {
    struct Case {
        const char *text;
        const char *endpoint;  // null: none
    } cases[] = {
        {"http://127.0.0.1:8080/app/x", "http://127.0.0.1:8080"},
        {"http://host/app/x", "http://host"},
        {"http://host", nullptr},
        {"http://host:81", nullptr},
        {"/app/x", nullptr},
        {"http:/host/p", "http:/host"},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char *endpoint = extractEndpoint(c.text);
        if (c.endpoint == nullptr) {
            EXPECT_EQ(endpoint, nullptr);
        } else {
            ASSERT_NE(endpoint, nullptr);
            EXPECT_STREQ(endpoint, c.endpoint);
        }
        // The result belongs to the caller. Freeing null does nothing, so the rows without an
        // endpoint need no branch.
        free(endpoint);
    }
    EXPECT_EQ(extractEndpoint(nullptr), nullptr);
}

TEST(AdminCodec, HeadersBothWays) {
    ARACtrlPktHeader request{};
    EXPECT_EQ(unpackARACtrlPktHeader("00000000", 8, &request), 0);
    EXPECT_EQ(request.opcode, 0);
    // Reads as opcode 09, payload bit 01 and length 0012.
    EXPECT_EQ(unpackARACtrlPktHeader("09010012", 8, &request), 0);
    EXPECT_EQ(request.opcode, 9);
    EXPECT_EQ(request.length, 12);
    // Without the payload bit the length is not read.
    EXPECT_EQ(unpackARACtrlPktHeader("09000012", 8, &request), 0);
    EXPECT_EQ(request.length, 0);
    // The checks have results of their own: -3 for an unknown opcode, -2 for a wrong size and -1
    // for a null pointer.
    EXPECT_EQ(unpackARACtrlPktHeader("12000000", 8, &request), -3);
    EXPECT_EQ(unpackARACtrlPktHeader("0000", 4, &request), -2);
    EXPECT_EQ(unpackARACtrlPktHeader("00000000", 8, nullptr), -1);

    // The header fills eight bytes. The ninth is zero from the start and ends the string for
    // EXPECT_STREQ.
    char packed[9] = {};
    ARARespPktHeader reply{0, 1, 47};
    EXPECT_EQ(packARARespPktHeader(packed, 8, &reply), 0);
    EXPECT_STREQ(packed, "00010047");
    // Values wider than the field lose their leading digits.
    reply = {0, 123, 12345};
    // 123 keeps its last two digits, 23, and 12345 its last four, 2345, which after the leading 00
    // gives 00232345.
    EXPECT_EQ(packARARespPktHeader(packed, 8, &reply), 0);
    EXPECT_STREQ(packed, "00232345");
    EXPECT_EQ(packARARespPktHeader(packed, 7, &reply), -2);
    EXPECT_EQ(packARARespPktHeader(nullptr, 8, &reply), -1);
    reply = {0, -1, 0};
    EXPECT_LT(packARARespPktHeader(packed, 8, &reply), 0);
    EXPECT_EQ(chunkToInt("0042", 4), 42);
    EXPECT_EQ(intToChunk(5, packed, 0), -1);
    EXPECT_EQ(intToChunk(-5, packed, 2), -2);
    // Ports up to 1024 are replaced by 6060, and 1025 is the first one taken as given.
    EXPECT_EQ(getAdminListenPort(1024), 6060);
    EXPECT_EQ(getAdminListenPort(0), 6060);
    EXPECT_EQ(getAdminListenPort(1025), 1025);
}

TEST(AdminCodec, SwitchesReturnTheirOldValue) {
    // The switches are global to the process, so the test sets their defaults first and again at
    // the end. Offloading starts as 1, prefiltering as 0.
    initOffloadState();
    EXPECT_EQ(checkOffloadState(), 1);
    EXPECT_EQ(setOffloadState(0), 1);
    EXPECT_EQ(checkOffloadState(), 0);
    initOffloadState();
    initPrefilterState();
    EXPECT_EQ(setPrefilterState(1), 0);
    EXPECT_EQ(checkPrefilterState(), 1);
    initPrefilterState();
}

// The table reads the time through approuterClock, so a test moves it by adding to this value and
// needs no sleep.
time_t fakeNow = 1000;
time_t FakeClock() { return fakeNow; }

// Builds three applications with one rule each, and a timeout table with one slot per application.
// Slot i belongs to the application in primary chain i.
class ReenableTable : public ::testing::Test {
protected:
    void SetUp() override {
        approuterClock = FakeClock;
        fakeNow = 1000;
        termTWIT(&CtxNodeFunc);
        ASSERT_EQ(initTWIT(2), 0);
        int rc = -1;
        ctxRuleTable = createTWIT(&rc);
        notRuleTable = createTWIT(&rc);
        for (int i = 0; i < 3; ++i) {
            TWILL *node = allocTWILL(&CtxNodeFunc, &rc);
            auto *data = static_cast<RuleNode *>(node->node);
            data->primaryKey = strdup(("app" + std::to_string(i)).c_str());
            data->secondaryKey = strdup(("/a" + std::to_string(i)).c_str());
            ASSERT_EQ(insertTWITonPri(ctxRuleTable, node, i), 0);
            // The rules /a0, /a1 and /a2 all have three characters, so they share secondary chain
            // 3.
            ASSERT_EQ(insertTWITonSec(ctxRuleTable, node, 3), 0);
        }
        // A table left by an earlier test would make initTimeoutThread return -3.
        destroyTimeoutTable();
        ASSERT_EQ(initTimeoutThread(3), 0);
    }
    void TearDown() override {
        destroyTimeoutTable();
        termTWIT(&CtxNodeFunc);
    }
    // Whether application i's rule is disabled.
    static bool Disabled(int i) {
        int rc = -1;
        // Each chain has a single node here, so its head speaks for the whole application.
        return (getPrimaryHeadAt(ctxRuleTable, i, &rc)->state & TWILL_DISABLED) != 0;
    }
    // Disabling alone would last: the notification is what records the time from which the wait is
    // counted.
    static void Fail(int i) {
        ASSERT_EQ(disablePrimaryChain(ctxRuleTable, i), 0);
        ASSERT_EQ(notifyTimeoutThread(i), 0);
    }
};

TEST_F(ReenableTable, SizeLimits) {
    EXPECT_EQ(initTimeoutThread(3), -3);
    destroyTimeoutTable();
    EXPECT_EQ(initTimeoutThread(51), -1);
    EXPECT_EQ(initTimeoutThread(0), -1);
    EXPECT_EQ(initTimeoutThread(50), 0);
    // Fifty slots are numbered 0 to 49.
    EXPECT_EQ(setTimeoutLeaveOutState(50, 1), -1);
    EXPECT_EQ(setTimeoutLeaveOutState(0, 2), -1);
    EXPECT_EQ(notifyTimeoutThread(50), -1);
    // Values that are too small or above 600 become 60 instead of being cut to the nearest limit.
    EXPECT_EQ(getTimeoutInterval(30), 60);
    EXPECT_EQ(getTimeoutInterval(601), 60);
    EXPECT_EQ(getTimeoutInterval(600), 600);
}

TEST_F(ReenableTable, ComesBackAfterTheIntervalFromTheLastFailure) {
    // The thread is not running: checks happen when the test calls them.
    EXPECT_EQ(getTimeoutInterval(0), 60);
    Fail(1);
    fakeNow += 40;
    Fail(1);  // the second failure restarts the wait
    fakeNow += 30;
    // The clock is at 1070: 70 seconds after the first failure but only 30 after the second, so
    // the rule stays disabled.
    checkTimeout();
    EXPECT_TRUE(Disabled(1));
    fakeNow += 30;
    // At 1100 exactly 60 seconds have passed since the last failure, and that is enough.
    checkTimeout();
    EXPECT_FALSE(Disabled(1));
    EXPECT_FALSE(Disabled(0));
}

TEST_F(ReenableTable, LeftOutSlotIsNeverReenabled) {
    ASSERT_EQ(setTimeoutLeaveOutState(2, 1), 0);
    Fail(2);
    fakeNow += 1000;
    checkTimeout();
    EXPECT_TRUE(Disabled(2));
}

TEST_F(ReenableTable, DestroyedTableRecordsNothing) {
    destroyTimeoutTable();
    EXPECT_EQ(notifyTimeoutThread(0), -1);
}

TEST_F(ReenableTable, ThreadRebuildsTheTableOnRequest) {
    pthread_t thread;
    // The interval in seconds travels as the pointer value itself, so there is nothing to keep
    // alive or to free.
    ASSERT_EQ(pthread_create(&thread, nullptr, startARTimeoutThread, reinterpret_cast<void *>(60)), 0);
    // Slot 4 does not exist while the table still has three slots.
    EXPECT_EQ(notifyTimeoutThread(4), -1);
    ASSERT_EQ(restartTimeoutThread(5), 0);
    // A failure wakes the thread, which then rebuilds the table with 5 slots.
    Fail(0);
    int rc = -1;
    for (int i = 0; i < 6000 && rc != 0; ++i) {
        // Fails until the thread has built the larger table, so its first success marks the
        // change. The loop waits up to 6000 times 10 ms, about a minute.
        rc = setTimeoutLeaveOutState(4, 0);
        if (rc != 0) usleep(10000);
    }
    EXPECT_EQ(rc, 0);
    stopTimeoutThread();
    // The thread has to be gone before TearDown destroys the tables it works on.
    pthread_join(thread, nullptr);
}

}  // namespace
