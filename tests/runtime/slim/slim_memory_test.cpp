// The slim build: strings take every buffer from the bound memory service.
#include <gtest/gtest.h>

#include "counting_memory.h"
#include "runtime/core/deru_error.h"
#include "runtime/slim/lib_derulite.h"
#include "runtime/text/sstring.h"

namespace {

using slim_test::CountingMemory;

// Returns 0 when the string could be made, otherwise the code of the error raised. The string is
// gone again by the time the caller sees the result.
int CodeOfMaking(const char* text) {
    try {
        sstring made(text);
        return 0;
    } catch (const deruError& error) {
        EXPECT_EQ(error.text.getLength(), 0u);
        return error.code;
    }
}

class SlimStrings : public ::testing::Test {
protected:
    // The binding outlives a test while the memory member does not, so it is undone here. The next
    // test then starts unbound, as the first one below requires.
    void TearDown() override { LibDERULite_ShutDown(); }
    CountingMemory memory;
};

TEST_F(SlimStrings, WithoutABoundServiceStringsRaiseTwelve) {
    ASSERT_EQ(LibDERULite_GetMemLibrary(), nullptr);
    // Even an empty string needs a buffer, so it fails like any other.
    EXPECT_EQ(CodeOfMaking(""), 12);
    EXPECT_EQ(CodeOfMaking("text"), 12);
    EXPECT_THROW(sstring(), deruError);
}

TEST_F(SlimStrings, OnlyTheFirstNonNullServiceIsBound) {
    CountingMemory other;
    // A refused null leaves the place free, so the next call can still bind.
    EXPECT_FALSE(LibDERULite_Init(nullptr));
    EXPECT_TRUE(LibDERULite_Init(&memory));
    EXPECT_FALSE(LibDERULite_Init(&other));
    EXPECT_EQ(LibDERULite_GetMemLibrary(), &memory);
    LibDERULite_ShutDown();
    EXPECT_EQ(LibDERULite_GetMemLibrary(), nullptr);
}

TEST_F(SlimStrings, EveryBufferComesFromTheServiceAndGoesBack) {
    ASSERT_TRUE(LibDERULite_Init(&memory));
    {
        sstring text("grows");
        const int afterConstruction = memory.mallocs;
        EXPECT_GE(afterConstruction, 1);
        for (int i = 0; i < 200; ++i) text += "more text ";
        EXPECT_GT(memory.mallocs, afterConstruction);  // growth
        const int beforeView = memory.mallocs;
        EXPECT_STREQ(sstring("abc").getAnsi(), "abc");  // the 8-bit view and scratch buffers
        EXPECT_GT(memory.mallocs, beforeView);
        sstring copy(text);
        EXPECT_EQ(copy.getLength(), text.getLength());
    }
    // The inner scope has ended every string, temporaries included, so each block must have come
    // back by now.
    EXPECT_EQ(memory.frees, memory.mallocs);
    EXPECT_TRUE(memory.live.empty());
}

TEST_F(SlimStrings, ServiceOutOfMemoryRaisesTwelveAndKeepsTheText) {
    ASSERT_TRUE(LibDERULite_Init(&memory));
    sstring text("kept");
    // Both strings must exist before the service starts refusing, so that the append is the step
    // that fails.
    sstring longer("a text much longer than the thirty-two units of a new string's buffer");
    memory.refuse = true;
    try {
        text += longer;
        FAIL() << "growth succeeded without memory";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 12);
    }
    // Memory is granted again first, so the comparison below can get any buffer it asks for.
    memory.refuse = false;
    EXPECT_TRUE(text == "kept");
    EXPECT_EQ(text.getLength(), 4u);
}

TEST_F(SlimStrings, ShutDownUnbindsAndLaterStringsRaiseTwelve) {
    ASSERT_TRUE(LibDERULite_Init(&memory));
    { sstring before("made while bound"); }
    // The inner scope gave the string's buffer back while the service was still bound.
    LibDERULite_ShutDown();
    EXPECT_EQ(CodeOfMaking("after"), 12);
    // A new binding works again.
    ASSERT_TRUE(LibDERULite_Init(&memory));
    EXPECT_EQ(CodeOfMaking("again"), 0);
}

}  // namespace
