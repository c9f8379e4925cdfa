// Tared strings in the slim build: the memory service is told of every buffer
// such a string holds or grows.
#include <gtest/gtest.h>

#include <set>

#include "counting_memory.h"
#include "runtime/core/deru_error.h"
#include "runtime/slim/lib_derulite.h"
#include "runtime/text/sstring.h"

namespace {

using slim_test::CountingMemory;

// Shows which buffers a string holds.
class BufferView : public sstring {
public:
    using sstring::sstring;
    using sstring::operator=;
    std::set<void*> held() const {
        std::set<void*> blocks;
        for (void* block : {static_cast<void*>(pwchText), static_cast<void*>(pchAnsi),
                            static_cast<void*>(pwchScratch)})
            if (block != nullptr) blocks.insert(block);
        return blocks;
    }
};

std::u16string Text(const sstring& string) {
    return std::u16string(reinterpret_cast<const char16_t*>(string.getUnicode()), string.getLength());
}

const unsigned short* U16(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

class SlimTare : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LibDERULite_Init(&memory)); }
    void TearDown() override {
        LibDERULite_ShutDown();
        EXPECT_TRUE(memory.live.empty()) << "blocks never given back to the service";
    }
    CountingMemory memory;
};

TEST_F(SlimTare, TareHandsOverEveryBufferTheStringHolds) {
    BufferView text("eight-bit input");  // converted through the scratch buffer
    text.getAnsi();                      // makes the 8-bit view
    ASSERT_EQ(text.held().size(), 3u);
    EXPECT_EQ(memory.tares, 0);

    EXPECT_EQ(&text.tare(), &text);
    EXPECT_TRUE(text.isTared());
    EXPECT_EQ(memory.tared, text.held());
    EXPECT_EQ(memory.tares, 3);

    // A string that has only its text buffer hands over only that one.
    BufferView units(U16(u"utf-16 only"));
    ASSERT_EQ(units.held().size(), 1u);
    units.tare();
    EXPECT_EQ(memory.tares, 4);
    EXPECT_EQ(memory.tared.count(*units.held().begin()), 1u);
}

TEST_F(SlimTare, EveryBufferATaredStringGrowsIsHandedOverToo) {
    BufferView text(U16(u"short"));
    text.tare();
    const int mallocsBefore = memory.mallocs;
    const int taresBefore = memory.tares;

    for (int i = 0; i < 100; ++i) {
        text += "grows past its capacity ";  // text and scratch buffers
        text.getAnsi();                      // the 8-bit view
        for (void* block : text.held()) EXPECT_EQ(memory.tared.count(block), 1u);
    }
    EXPECT_GT(memory.mallocs - mallocsBefore, 3) << "the string never grew";
    EXPECT_EQ(memory.tares - taresBefore, memory.mallocs - mallocsBefore);
    EXPECT_EQ(text.getLength(), 5u + 100u * 24u);
}

TEST_F(SlimTare, OnlyTheTaredStringsBlocksAreHandedOver) {
    BufferView tared("tared");
    tared.tare();
    const int tares = memory.tares;

    // An untared string grows without telling the service.
    BufferView plain(U16(u"plain"));
    for (int i = 0; i < 100; ++i) plain += "grows past its capacity ";
    plain.getAnsi();
    EXPECT_EQ(memory.tares, tares);

    // A copy starts untared; the tared string keeps its flag through assignment,
    // and the buffer it grows for the longer text is handed over.
    BufferView copy(tared);
    EXPECT_FALSE(copy.isTared());
    for (void* block : copy.held()) EXPECT_EQ(memory.tared.count(block), 0u);
    tared = plain;
    EXPECT_TRUE(tared.isTared());
    EXPECT_EQ(Text(tared), Text(plain));
    EXPECT_GT(memory.tares, tares);
    for (void* block : tared.held()) EXPECT_EQ(memory.tared.count(block), 1u);
}

TEST_F(SlimTare, TareWithoutABoundServiceRaisesTwelveAndChangesNothing) {
    BufferView text("kept");
    const std::set<void*> held = text.held();
    LibDERULite_ShutDown();
    try {
        text.tare();
        ADD_FAILURE() << "tare succeeded without a memory service";
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 12);
        EXPECT_EQ(error.text.getLength(), 0u);
    }
    EXPECT_FALSE(text.isTared());
    EXPECT_EQ(text.held(), held);
    EXPECT_EQ(Text(text), u"kept");
    EXPECT_EQ(memory.tares, 0);

    // Bound again, strings take their blocks from the service once more, and
    // tare works.
    ASSERT_TRUE(LibDERULite_Init(&memory));
    const int mallocs = memory.mallocs;
    BufferView later("made after the failure");
    EXPECT_GT(memory.mallocs, mallocs);
    text.tare();
    EXPECT_TRUE(text.isTared());
    EXPECT_EQ(memory.tared, held);
}

}  // namespace
