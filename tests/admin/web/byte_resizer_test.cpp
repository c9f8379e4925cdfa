// The web server's growable byte buffers: appends, searches that never read
// past the end, sub-ranges, comparison and text conversion.
#include "admin/web/byte_resizer.h"

#include <gtest/gtest.h>

#include <string>

TEST(WebBuffers, AppendSearchAndSubRanges) {
    ByteResizer empty;
    empty.Append(reinterpret_cast<const unsigned char*>(""), 0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(!empty);
    // As a length, 0xFFFFFFFF means that the pattern runs to its terminating zero; as a result, it
    // means not found.
    EXPECT_EQ(empty.find("", 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(empty.find('a'), 0xFFFFFFFFu);

    ByteResizer text;
    text += "GET /a\n";
    EXPECT_EQ(text.find("\n\n", 0xFFFFFFFFu), 0xFFFFFFFFu) << "a partial match at the end is none";
    EXPECT_EQ(text.find("x", 0), 0xFFFFFFFFu) << "an empty pattern is not found";
    text += "\nbody";
    // "GET /a" fills offsets 0 to 5, so the blank line begins at 6 and the body at 8.
    EXPECT_EQ(text.find("\n\n", 0xFFFFFFFFu), 6u);
    EXPECT_EQ(text.find('b'), 8u);
    EXPECT_EQ(text.find('z'), 0xFFFFFFFFu);
    // Indexing gives a pointer to the byte, hence the dereference.
    EXPECT_EQ(*text[4], '/');

    ByteResizer ten;
    ten += "0123456789";
    auto bytes = [](const Resizer<unsigned char>& r) {
        return std::string(reinterpret_cast<const char*>(static_cast<unsigned char*>(r)), r.size());
    };
    EXPECT_EQ(bytes(ten.sub(3, 0xFFFFFFFFu)), "3456789");
    // A length past the end is cut: from offset 8 only two of the five bytes asked for exist. A
    // start at the very end gives an empty range.
    EXPECT_EQ(bytes(ten.sub(8, 5)), "89");
    EXPECT_EQ(ten.sub(10, 1).size(), 0u);

    ByteResizer same;
    same += "0123456789";
    EXPECT_TRUE(ten == same);
    same += "x";
    EXPECT_TRUE(ten != same);
    ByteResizer copy;
    copy += ten;
    EXPECT_TRUE(copy == ten);
    copy.erase();
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_TRUE(ByteResizer() == ByteResizer());

    // many small appends keep every byte
    ByteResizer big;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        const char piece[2] = {static_cast<char>('a' + i % 26), 0};
        big += piece;
        expected += piece;
    }
    EXPECT_EQ(bytes(big), expected);
}

TEST(WebBuffers, TextFollowsTheByteOrderMark) {
    ByteResizer utf16;
    // The mark FF FE announces little-endian UTF-16. It is dropped from the text, and the other
    // six bytes make three characters.
    const unsigned char bytes[] = {0xFF, 0xFE, 'h', 0, 0xE9, 0, '!', 0};
    utf16.Append(bytes, sizeof(bytes));
    const sstring text = utf16.toString(nullptr);
    ASSERT_EQ(text.getLength(), 3u);
    EXPECT_EQ(text[0u], 'h');
    EXPECT_EQ(text[1u], 0xE9);
    EXPECT_EQ(text[2u], '!');
    EXPECT_EQ(ByteResizer().toString(nullptr).getLength(), 0u);
}
