// The shell's bounded line reading over a byte source: limits, line ends, the end
// of input and the rest of an over-long line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/platform/rez/shell_input.h"

namespace {

struct Reading {
    ShellRead read;
    std::string line;
    bool operator==(const Reading&) const = default;
};

// Every read of the whole input until End, which is read twice: it stays the end.
std::vector<Reading> ReadAll(const std::string& input, std::size_t limit) {
    std::size_t position = 0;
    // The cast keeps bytes above 127 positive. Where char is signed, a byte 0xFF would otherwise
    // become -1 and look like the end of input.
    const auto next = [&] { return position < input.size() ? static_cast<unsigned char>(input[position++]) : -1; };
    std::vector<Reading> readings;
    // Counts End results, not bytes, so the second End is read with the source already used up.
    for (int ends = 0; ends < 2;) {
        // Filled beforehand to show that the reader clears the line itself, also when it returns
        // TooLong or End.
        std::string line = "stale";
        const ShellRead read = ShellInput_ReadLine(next, limit, line);
        if (read == ShellRead::End) ++ends;
        readings.push_back({read, line});
    }
    return readings;
}

constexpr auto kLine = ShellRead::Line;
constexpr auto kLong = ShellRead::TooLong;
constexpr auto kEnd = ShellRead::End;

// The limit counts bytes without the line end: "abcd\n" fits in 4, and the two bytes of one UTF-8
// letter fill a limit of 2. A limit of 0 still accepts an empty line, while "x" is too long. An
// over-long last line gives TooLong first and End on the next read.
TEST(ShellInput, ReadsBoundedLines) {
    const struct {
        const char* name;
        std::string input;
        std::size_t limit;
        std::vector<Reading> want;
    } cases[] = {
        {"nothing", "", 4, {{kEnd, ""}, {kEnd, ""}}},
        {"lines and an empty one", "ab\n\ncd\n", 4, {{kLine, "ab"}, {kLine, ""}, {kLine, "cd"}, {kEnd, ""}, {kEnd, ""}}},
        {"the last line without a line end", "ab\ncd", 4, {{kLine, "ab"}, {kLine, "cd"}, {kEnd, ""}, {kEnd, ""}}},
        {"exactly the limit", "abcd\n", 4, {{kLine, "abcd"}, {kEnd, ""}, {kEnd, ""}}},
        {"over the limit: the rest is no line of its own", "abcdexit\nok\n", 4,
         {{kLong, ""}, {kLine, "ok"}, {kEnd, ""}, {kEnd, ""}}},
        {"over the limit at the end of input", "abcdef", 4, {{kLong, ""}, {kEnd, ""}, {kEnd, ""}}},
        {"carriage returns and tabs are kept", "a\tb\r\n", 8, {{kLine, "a\tb\r"}, {kEnd, ""}, {kEnd, ""}}},
        {"a zero limit", "\nx\n", 0, {{kLine, ""}, {kLong, ""}, {kEnd, ""}, {kEnd, ""}}},
        {"bytes above 127", "\xC3\xA4\n", 2, {{kLine, "\xC3\xA4"}, {kEnd, ""}, {kEnd, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Reading> got = ReadAll(c.input, c.limit);
        // Must stop the test on a mismatch, because the loop indexes want by the size of got.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t index = 0; index < got.size(); ++index) {
            EXPECT_EQ(got[index].read, c.want[index].read) << index;
            EXPECT_EQ(got[index].line, c.want[index].line) << index;
        }
    }
}

}  // namespace
