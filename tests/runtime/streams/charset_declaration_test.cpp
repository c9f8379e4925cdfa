/*
 * Checks how FindDeclaredCharset takes a charset name from a block of bytes. It finds the first
 * "charset" in any case, goes on to the next equals sign, skips blanks and a quote, and reads at
 * most 127 characters of the name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/streams/charset_declaration.h"

namespace {

// The size is passed along, so the search has to stop at the block's end and not at a zero byte.
std::optional<std::string> Find(const std::string& block) {
    return FindDeclaredCharset(reinterpret_cast<const unsigned char*>(block.data()), block.size());
}

TEST(CharsetDeclaration, FindsTheNameAfterTheFirstOccurrence) {
    const std::string longName(200, 'x');
    const struct {
        const char* name;
        std::string block;
        // No value means that nothing was declared, while an empty string means a declaration with
        // an empty name.
        std::optional<std::string> want;
    } cases[] = {
        {"meta charset", "<meta charset=shift_jis>", "shift_jis"},
        {"http-equiv content", "content=\"text/html; charset=ISO-8859-1\"", "ISO-8859-1"},
        {"any case, blanks and a quote", "CharSet =\r\n\t 'euc-kr'", "euc-kr"},
        {"the equals sign may stand far after the word", "charset is: x=big5", "big5"},
        {"empty name", "charset=\"\"", ""},
        {"name cut after 127 characters", "charset=" + longName, std::string(127, 'x')},
        {"the first word takes the next equals sign", "charset; other charset=utf-8", "utf-8"},
        {"no equals sign in the block", "charset utf-8", std::nullopt},
        {"block ends after the equals sign", "charset=  ", std::nullopt},
        {"word must be followed by a byte", "charset", std::nullopt},
        {"no word", "<meta encoding=utf-8>", std::nullopt},
        {"empty block", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find(c.block), c.want);
    }
}

}  // namespace
