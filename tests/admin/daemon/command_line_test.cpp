/*
 * Runs ParseCommandLine on lists of words, without starting a daemon, and checks the
 * ParsedCommandLine that comes back. The first test is a table that pairs a word list with the
 * valid and control_run flags expected for it. The second parses one long line and looks at the
 * arguments kept in switches. The tests share no state, so a new switch form needs just another
 * row in the table.
 */
#include "admin/daemon/startup/command_line.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// A row with valid false also has control_run false, because a refused line must not pass for a
// control run. The empty list is the one valid line that is no control run.
TEST(DrunamdCommandLine, ValidityAndRunKindOfEachSwitchForm) {
    const struct {
        const char* name;
        Words words;
        bool valid;
        bool control_run;
    } cases[] = {
        {"no words: the daemon run", {}, true, false},
        {"help", {"-help"}, true, true},
        {"help as -?", {"-?"}, true, true},
        {"help as /?", {"/?"}, true, true},
        {"register", {"-reg"}, true, true},
        {"register, long form", {"-register"}, true, true},
        {"unregister", {"-unregister"}, true, true},
        {"register with unregister", {"-reg", "-unreg"}, false, false},
        {"kill", {"-kill"}, true, true},
        {"case matters", {"-Kill"}, false, false},
        {"a stray word", {"stray"}, false, false},
        {"a stray argument", {"-kill", "extra"}, false, false},
        {"createdb with its password", {"-createdb", "pw"}, true, true},
        {"createdb without a password", {"-createdb"}, false, false},
        {"createdb followed by a switch", {"-createdb", "-kill"}, false, false},
        {"setpass with both passwords", {"-setpass", "old", "new"}, true, true},
        {"setpass with one password", {"-setpass", "old"}, false, false},
        {"createdb reading its password", {"-createdb", "-"}, true, true},
        {"setpass reading both passwords", {"-setpass", "-", "-"}, true, true},
        {"setpass reading one password", {"-setpass", "old", "-"}, true, true},
        {"only a lone dash is read", {"-createdb", "--"}, false, false},
        {"regapp takes no dash", {"-regapp", "-"}, false, false},
        {"regapp with path and keyword", {"-regapp", "/bin/true", "-keyword", "t"}, true, true},
        {"regapp directly followed by -keyword", {"-regapp", "-keyword", "t"}, false, false},
        {"keyword without regapp", {"-keyword", "t"}, false, false},
        {"keyword without its word", {"-regapp", "/bin/true", "-keyword"}, false, false},
        {"unregapp with its target", {"-unregapp", "t"}, true, true},
        {"unregapp without a target", {"-unregapp"}, false, false},
        {"switches in any order", {"-kill", "-reg"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = ParseCommandLine(c.words);
        EXPECT_EQ(parsed.valid, c.valid);
        EXPECT_EQ(parsed.control_run, c.control_run);
    }
}

// The line gives -createdb twice with -setpass in between. The password must end up as second and
// not first, while a and b stay untouched by the later switch.
TEST(DrunamdCommandLine, KeepsArgumentsAndALaterOneReplacesAnEarlierOne) {
    const ParsedCommandLine parsed =
        ParseCommandLine({"-createdb", "first", "-setpass", "a", "b", "-createdb", "second", "-regapp", "/opt/p",
                          "-keyword", "nap", "-unregapp", "old"});
    ASSERT_TRUE(parsed.valid);
    const CommandSwitches& s = parsed.switches;
    EXPECT_TRUE(s.create_database);
    EXPECT_EQ(s.database_password, "second");
    EXPECT_EQ(s.old_password, "a");
    EXPECT_EQ(s.new_password, "b");
    EXPECT_EQ(s.application_path, "/opt/p");
    EXPECT_EQ(s.keyword, "nap");
    EXPECT_EQ(s.unregister_target, "old");
    // No -kill stands in the line, so the flag must still be false after all the other switches
    // have been taken in.
    EXPECT_FALSE(s.kill);
}

}  // namespace
