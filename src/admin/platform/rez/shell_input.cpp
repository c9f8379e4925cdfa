/*
 * Collects bytes from the callback until a line end, the end of input or the limit decides the
 * result.
 */
#include "admin/platform/rez/shell_input.h"

ShellRead ShellInput_ReadLine(const std::function<int()>& next, std::size_t limit, std::string& line) {
    line.clear();
    bool read_any = false;
    bool too_long = false;
    for (;;) {
        const int character = next();
        if (character < 0) {
            if (!read_any) return ShellRead::End;
            break;
        }
        read_any = true;
        if (character == '\n') break;
        if (too_long) continue;
        // The test comes before the append, so a line of exactly limit bytes still fits: with
        // limit 3, "abc" is returned as Line, while "abcd" gives TooLong and an empty line.
        if (line.size() == limit) {
            too_long = true;
            line.clear();
            continue;
        }
        line.push_back(static_cast<char>(character));
    }
    return too_long ? ShellRead::TooLong : ShellRead::Line;
}
