// The allocation tracker, with its guard bytes switched on for the whole program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acl/alloc_tracker.h"
#include "log_capture.h"

using namespace acl;

namespace {

// Before the first tracker call: the guard setting is read once.
const bool kChecksOn = ::setenv("PAC_MEM_CHECK", "1", 1) == 0;

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Switches monitoring on before each test and off afterwards. Disabling also forgets the recorded
// blocks, so one test's leftovers do not show up in the next test's not_freed.
class Tracker : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the guard setting the checks on the bytes in front of a block would mean
        // nothing; a failure here skips the test body.
        ASSERT_TRUE(kChecksOn);
        pac_mem_util(kMemEnable, "test");
    }
    void TearDown() override { pac_mem_util(kMemDisable, "test"); }
    std::string trace() const { return log_.stream("PacTra"); }
    acl_test::LogCapture log_{64};
};

}  // namespace

TEST_F(Tracker, GuardsEveryBlockAndReportsADamagedGuard) {
    char* block = static_cast<char*>(pac_malloc(10, "guard.cpp", 7));
    ASSERT_NE(block, nullptr);
    // The guard is the three bytes directly in front of the pointer the caller gets.
    EXPECT_EQ(std::string(block - 3, 3), "ABC");
    char* copy = pac_strdup("text", "guard.cpp", 8);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(std::string(copy - 3, 3), "ABC");
    pac_free(copy, "guard.cpp", 9);
    // Checked before the damage below, to show that freeing an intact block reports nothing.
    EXPECT_EQ(count_of(trace(), "Memory Corruption detected"), 0);

    // Turns the guard from "ABC" into "AB!"; the next free is expected to notice it.
    block[-1] = '!';  // a write just in front of the block
    pac_free(block, "guard.cpp", 11);
    const std::string lines = trace();
    EXPECT_EQ(count_of(lines, "!!! Memory Corruption detected: "), 1) << lines;
    EXPECT_NE(lines.find("::: test Memory monitoring is ENABLED"), std::string::npos);
    EXPECT_NE(lines.find("+++ malloc   \tFile: guard.cpp"), std::string::npos) << lines;
    EXPECT_NE(lines.find("+++ strdup   \tFile: guard.cpp"), std::string::npos) << lines;
    // The line number is that of the pac_free call (9), while the size belongs to the block:
    // "text" is four characters plus the terminating zero, hence 5. The padding is part of the
    // expected text.
    EXPECT_NE(lines.find("=== free  \tFile: guard.cpp                       \tLine:       9\tSize:      5"),
              std::string::npos)
        << lines;
}

TEST_F(Tracker, DumpListsWhatIsNotFreedWithTotals) {
    // The counters are compared as differences, so allocations from earlier tests do not matter.
    const PacMemTotals before = pac_mem_totals();
    void* a = pac_malloc(16, "dump.cpp", 1);
    void* b = pac_calloc(4, 8, "dump.cpp", 2);
    char* c = pac_strdup("abc", "dump.cpp", 3);
    std::memset(b, 1, 32);
    // The result replaces b, as the block may have moved.
    b = pac_realloc(b, 64, "dump.cpp", 4);
    pac_free(a, "dump.cpp", 5);
    pac_mem_util(kMemDump, "now");
    const PacMemTotals after = pac_mem_totals();
    // malloc, calloc and strdup make three; realloc is not counted as a new allocation. With one
    // free, two blocks stay open.
    EXPECT_EQ(after.allocations - before.allocations, 3);
    EXPECT_EQ(after.frees - before.frees, 1);
    EXPECT_EQ(after.not_freed, 2);
    const std::string lines = trace();
    EXPECT_EQ(count_of(lines, "@@@ dump \t"), 2) << lines;
    EXPECT_NE(lines.find("+++ realloc  \tFile: dump.cpp"), std::string::npos);
    char totals[160];
    // The dump prints the running counters, not this test's share, so the expected line is built
    // from after. Each number is padded to six places.
    std::snprintf(totals, sizeof totals, "&&& dump now\tTotals:\t%6d Allocs\t%6d Frees\t%6d Addresses Not Freed",
                  after.allocations, after.frees, 2);
    EXPECT_NE(lines.find(totals), std::string::npos) << lines;
    pac_free(b, "dump.cpp", 6);
    pac_free(c, "dump.cpp", 7);
    EXPECT_EQ(pac_mem_totals().not_freed, 0);
}

TEST_F(Tracker, StopsRecordingWhenItsSlotsRunOut) {
    std::vector<void*> blocks;
    // Five blocks more than there are slots: the table fills up and the last five go unrecorded.
    for (int i = 0; i < kTrackerSlots + 5; ++i) blocks.push_back(pac_malloc(1, "many.cpp", i));
    EXPECT_EQ(pac_mem_totals().not_freed, kTrackerSlots);
    // One notice covers all five unrecorded blocks.
    EXPECT_EQ(count_of(trace(), "!!! Memory is no longer being tracked due to OVERFLOW"), 1);
    for (void* block : blocks) pac_free(block, "many.cpp", 0);
    // The recorded blocks are found and cleared from the table; the five that never got a slot are
    // each reported, yet not_freed still reaches zero.
    EXPECT_EQ(count_of(trace(), "!!! No free - address not found \tFile: many.cpp"), 5);
    EXPECT_EQ(pac_mem_totals().not_freed, 0);
}

TEST_F(Tracker, DisablingForgetsTheThreadsSlots) {
    void* kept = pac_malloc(8, "off.cpp", 1);
    pac_mem_util(kMemDisable, "test");
    EXPECT_EQ(pac_mem_totals().not_freed, 0);
    EXPECT_NE(trace().find("::: test Memory monitoring is DISABLED"), std::string::npos);
    void* untracked = pac_malloc(8, "off.cpp", 2);
    EXPECT_EQ(pac_mem_totals().not_freed, 0);
    // Both blocks are freed while monitoring is off. The guard does not depend on monitoring, so
    // free has to handle it here as well.
    pac_free(untracked, "off.cpp", 3);
    pac_free(kept, "off.cpp", 4);  // still guarded: freed whole
    // Puts back the state SetUp left, which TearDown then switches off.
    pac_mem_util(kMemEnable, "test");
}
