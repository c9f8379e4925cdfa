/*
 * Checks the parser that picks the process name and the state letter out of the text of a /proc
 * status file. It must find fields by their label and not by line number, because the position of
 * State differs between layouts. A field that is absent comes back as an empty string.
 */
#include "admin/platform/host/proc_status.h"

#include <gtest/gtest.h>

namespace {

TEST(HostProcStatus, FindsNameAndStateWhereverTheyStand) {
    const struct {
        const char* name;
        const char* text;
        const char* want_name;
        const char* want_state;
    } cases[] = {
        {"older layout", "Name:\tbash\nState:\tS (sleeping)\nTgid:\t1\n", "bash", "S"},
        {"current layout with Umask second", "Name:\tsleep\nUmask:\t0022\nState:\tZ (zombie)\n", "sleep", "Z"},
        {"name with blanks", "Name:\ttmux: server\nState:\tR (running)\n", "tmux: server", "R"},
        {"no state line", "Name:\tx\nPid:\t5\n", "x", ""},
        {"no name line", "Umask:\t0022\nState:\tD (disk sleep)\n", "", "D"},
        {"empty", "", "", ""},
        {"no final line end", "Name:\tlast", "last", ""},
        {"a later Name: inside another field is not the name", "Name:\tfirst\nState:\tS\nName:\tsecond\n", "first",
         "S"},
    };
    // The state is cut to its letter, so "S (sleeping)" gives "S", while a name keeps its inner
    // blanks. With two Name lines the first wins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcStatus status = ParseProcStatus(c.text);
        EXPECT_EQ(status.name, c.want_name);
        EXPECT_EQ(status.state, c.want_state);
    }
}

}  // namespace
