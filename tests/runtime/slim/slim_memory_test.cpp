// The slim build: strings take every buffer from the bound memory service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "rez/plugin_memory.h"
#include "rez/services/service_guids.h"
#include "runtime/core/deru_error.h"
#include "runtime/slim/lib_derulite.h"
#include "runtime/text/sstring.h"

namespace {

// A memory service that serves the C heap and remembers every block it handed out.
class CountingMemory : public PluginMemory {
public:
    ~CountingMemory() override = default;
    const char* GetGuid() override { return PLUGIN_MEMORY_GUID; }
    const sstring& GetDesc() override {
        static const sstring description("counting memory service");
        return description;
    }
    int GetVersion() override { return 1; }

    void* malloc(unsigned long size) override {
        if (refuse) return nullptr;
        void* block = std::malloc(size);
        ++mallocs;
        live.insert(block);
        return block;
    }
    void free(void* block) override {
        if (block == nullptr) return;
        ++frees;
        EXPECT_EQ(live.erase(block), 1u) << "a block this service never gave out";
        std::free(block);
    }
    void* realloc(void* block, unsigned long size) override { return std::realloc(block, size); }
    void* calloc(unsigned long count, unsigned long size) override { return std::calloc(count, size); }
    void tare(void* block) override { tared.insert(block); }
    bool toString(void*, unsigned long, sstring&) override { return false; }

    int mallocs = 0;
    int frees = 0;
    bool refuse = false;
    std::set<void*> live;
    std::set<void*> tared;
};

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
    void TearDown() override { LibDERULite_ShutDown(); }
    CountingMemory memory;
};

TEST_F(SlimStrings, WithoutABoundServiceStringsRaiseTwelve) {
    ASSERT_EQ(LibDERULite_GetMemLibrary(), nullptr);
    EXPECT_EQ(CodeOfMaking(""), 12);
    EXPECT_EQ(CodeOfMaking("text"), 12);
    EXPECT_THROW(sstring(), deruError);
}

TEST_F(SlimStrings, OnlyTheFirstNonNullServiceIsBound) {
    CountingMemory other;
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
    EXPECT_EQ(memory.frees, memory.mallocs);
    EXPECT_TRUE(memory.live.empty());
}

TEST_F(SlimStrings, ServiceOutOfMemoryRaisesTwelveAndKeepsTheText) {
    ASSERT_TRUE(LibDERULite_Init(&memory));
    sstring text("kept");
    sstring longer("a text much longer than the thirty-two units of a new string's buffer");
    memory.refuse = true;
    try {
        text += longer;
        FAIL() << "growth succeeded without memory";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 12);
    }
    memory.refuse = false;
    EXPECT_TRUE(text == "kept");
    EXPECT_EQ(text.getLength(), 4u);
}

TEST_F(SlimStrings, ShutDownUnbindsAndLaterStringsRaiseTwelve) {
    ASSERT_TRUE(LibDERULite_Init(&memory));
    { sstring before("made while bound"); }
    LibDERULite_ShutDown();
    EXPECT_EQ(CodeOfMaking("after"), 12);
    // A new binding works again.
    ASSERT_TRUE(LibDERULite_Init(&memory));
    EXPECT_EQ(CodeOfMaking("again"), 0);
}

}  // namespace
