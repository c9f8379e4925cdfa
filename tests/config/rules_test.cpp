// The directive table, line matching, the word and field functions and the
// one-line directive edits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "config_fixture.h"

namespace {

using config_test::ConfigTest;
using config_test::Golden;

// Makes one list entry for each text, in order. The tests leave a list to HTTPDReplaceRules and
// HTTPDAddRules without freeing it, while one given to HTTPDRemoveRules stays theirs to free.
ConfigLine *ListOf(const std::vector<std::string> &texts) {
    ConfigLine *list = LinesNew(static_cast<int>(texts.size()));
    ConfigLine *line = list;
    for (const std::string &text : texts) {
        LineSetText(line, text.c_str());
        line = line->next;
    }
    return list;
}

// Copies the texts out and then frees the list, so it suits the lists the query functions return,
// and the pointer must not be used afterwards.
std::vector<std::string> Texts(ConfigLine *list) {
    std::vector<std::string> texts;
    for (ConfigLine *line = list; line != nullptr; line = line->next) texts.push_back(line->text);
    LinesFree(list);
    return texts;
}

TEST(RuleTable, NamesLookUpWithoutRegardToCase) {
    // The table ends with a null entry that RULESTR_COUNT does not include.
    EXPECT_EQ(RULESTR[RULESTR_COUNT], nullptr);
    EXPECT_STREQ(RULESTR[0], "<application>");
    EXPECT_STREQ(RULESTR[RULESTR_COUNT - 1], "welcome");
    // Ids are positions in the table: "welcome" is the last name and has 245, so there are 246. A
    // name added or removed in the middle moves every later id and breaks these numbers. Only
    // whole names count, so neither "por" nor "portx" finds "port".
    const struct {
        const char *name;
        int want;
    } cases[] = {
        {"DefinePicsRule", 62}, {"defineserviceinfo", 65}, {"<Application>", 0}, {"welcome", 245},
        {"Cache Clean", -1},    {"", -1},           {"portx", -1},   {"por", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPDRuleToID(c.name), c.want);
    }
    EXPECT_EQ(HTTPDRuleToID(nullptr), -1);
    const int clean = HTTPDRuleToID("cacheclean");
    // Needed before the loop, which would also pass if every spelling were unknown and gave -1.
    ASSERT_GE(clean, 0);
    for (const char *spelling : {"CacheClean", "CACHECLEAN", "cAcHeClEaN"}) EXPECT_EQ(HTTPDRuleToID(spelling), clean);
    EXPECT_STREQ(RULESTR[HTTPDRuleToID("gc advisor")], "gc advisor");
}

TEST(RuleTable, LinesMatchByTheirFirstWordOrTheTwoWordNames) {
    // A two-word name needs exactly one blank between its words. "GC  Advisor" with two blanks is
    // therefore a plain gc line, and with a tab it is no gc advisor line either. Where the
    // two-word name does fit, the one-word name must not match, or an edit of all gc lines would
    // take the GC Advisor line with it.
    const struct {
        const char *line;
        const char *directive;
        int want;
    } cases[] = {
        {"GC Advisor /lib/x.so\n", "gc advisor", 1},
        {"GC Advisor /lib/x.so\n", "gc", 0},
        {"gc advisor\n", "gc advisor", 1},
        {"gc advisor", "gc advisor", 1},
        {"GC  Advisor /x\n", "gc advisor", 0},
        {"GC  Advisor /x\n", "gc", 1},
        {"GC\tAdvisor /x\n", "gc advisor", 0},
        {"GC 20\n", "gc", 1},
        {"Proxy Advisor /x\n", "proxy", 0},
        {"Proxy Advisor /x\n", "proxy advisor", 1},
        {"Proxy /* http://x/*\n", "proxy", 1},
        {"  \tPort 80\n", "port", 1},
        {"Port\n", "port", 1},
        {"Port 80\n", "portx", 0},
        {"Portx 80\n", "port", 0},
        {"# Port 80\n", "port", 0},
        {"DefinePicsRule \"x\" {\n", "definepicsrule", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.directive);
        // A directive that is not in the table, such as "portx", arrives here as -1 and has to
        // give 0.
        EXPECT_EQ(HTTPDRuleMatch(c.line, HTTPDRuleToID(c.directive)), c.want);
    }
    EXPECT_EQ(HTTPDRuleMatch("DefinePicsRule x {\n", 62), 1);
    // The same line also matches id 63, although the lookup by name gives 62.
    EXPECT_EQ(HTTPDRuleMatch("DefinePicsRule x {\n", 63), 1);
    // Ids just outside the table on both sides must give 0 and not read past its ends.
    EXPECT_EQ(HTTPDRuleMatch("Port 80", -1), 0);
    EXPECT_EQ(HTTPDRuleMatch("Port 80", RULESTR_COUNT), 0);
}

TEST(RuleTable, WordsAndFields) {
    // Two lines are the same when their words agree. Case, the width of blanks, line ends and
    // anything from "#" on do not count, even when the "#" touches a word as in "80#x". A line
    // that is all comment therefore equals a blank one.
    const struct {
        const char *first, *second;
        int same;
    } pairs[] = {
        {"Port 80\n", "port    80", 1},   {"Port 80 # web\n", "PORT 80\n", 1}, {"Port 80\n", "Port 81\n", 0},
        {"Port 80 81\n", "Port 80\n", 0}, {"  Map /a /b", "map\t/A /B\r\n", 1}, {"Port 80#x", "Port 80", 1},
        {"", "", 1},                      {"# only", "  ", 1},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(std::string(p.first) + " | " + p.second);
        EXPECT_EQ(RuleSame(p.first, p.second), p.same);
    }
    EXPECT_EQ(RuleSame(nullptr, "x"), 0);
    EXPECT_EQ(TokenMatch("  Port 1", "PORT"), 1);
    EXPECT_EQ(TokenMatch("", ""), 0);
    // The two functions treat comments differently: TokenNext finds nothing after the word, while
    // GetField counts "#" as field 2.
    EXPECT_EQ(TokenNext("Port # comment\n"), nullptr);
    EXPECT_STREQ(GetField("Port # comment\n", 2), "#");
    EXPECT_STREQ(TokenNext("  Port  80 x"), "80 x");
    EXPECT_EQ(TokenNext("Port"), nullptr);
    // Fields count from 1. A number of 0, a number past the last field and a null line all give an
    // empty string, never null.
    const struct {
        const char *line;
        int n;
        const char *want;
    } fields[] = {
        {"Port 80\n", 1, "Port"}, {"Port 80\n", 2, "80"}, {"Port 80\n", 3, ""},
        {"  a\tb\r\nc", 3, "c"},  {nullptr, 1, ""},       {"a b", 0, ""},
    };
    for (const auto &f : fields) EXPECT_STREQ(GetField(f.line, f.n), f.want);
    // Both results are held before either is checked, so a single shared buffer in GetField would
    // show up here as "y" twice.
    const char *one = GetField("x y z", 1);
    const char *two = GetField("x y z", 2);
    EXPECT_STREQ(one, "x") << "a result survives the next call";
    EXPECT_STREQ(two, "y");
    EXPECT_STREQ(PointToNextField("Port 80\n"), "80\n");
    // Gives an empty string when no field follows, where TokenNext gives null for the same case.
    EXPECT_STREQ(PointToNextField("Port\n"), "");
    EXPECT_STREQ(PointToNextField("  Port \t 80"), "80");
    // Leading blanks and @ signs are skipped and the next @ ends the token. The result is
    // allocated, so the caller frees it.
    char *token = getToken("  @@host@x y");
    EXPECT_STREQ(token, "host");
    std::free(token);
    EXPECT_EQ(getToken(""), nullptr);
    // Separators alone give an empty string that still has to be freed; only an empty input gives
    // null.
    token = getToken(" @ ");
    EXPECT_STREQ(token, "");
    std::free(token);
    EXPECT_EQ(getLine(""), nullptr);
    // A writable array, because both functions change the text in place. The line end has to go
    // first, or the closing quote would not be the last character. Two opening quotes and one
    // closing quote are all removed.
    char text[] = "\"\"quoted value\"\r\n";
    EXPECT_STREQ(StripQuotes(StripCRLF(text)), "quoted value");
    char quotes[] = "\"\"\"";
    EXPECT_STREQ(StripQuotes(quotes), "");
    char convert[] = "a(b)c";
    ConvertChars(convert, "()", ' ');
    EXPECT_STREQ(convert, "a b c");
    char upper[] = "mIxEd1";
    EXPECT_STREQ(strupr(upper), "MIXED1");
    EXPECT_EQ(stricmp("ABC", "abc"), 0);
    // Only the first three characters are compared, so the differing x and y do not matter.
    EXPECT_EQ(strnicmp("ABCx", "abcy", 3), 0);
    // Words after "#" are no fields, so this line has two and not four.
    EXPECT_EQ(HTTPDFieldCount("Port 80 # web\n"), 2);
    EXPECT_EQ(HTTPDFieldCount("Port 80 81\n"), 3);
    EXPECT_EQ(HTTPDFieldCount(" Port\n"), 1);
}

class Rules : public ConfigTest {
protected:
    ConfigFile *Open(const std::string &main_file, const std::string &include) {
        Write("kovproxy.conf", main_file);
        Write("inc.conf", include);
        ConfigFile *config = HTTPDConfigOpen(Path("kovproxy.conf").c_str());
        // An EXPECT, since the fatal ASSERT macros work only in functions that return void.
        EXPECT_NE(config, nullptr);
        return config;
    }
    // Cuts the test directory out of the chain text, so the goldens do not depend on where a run
    // puts its files. Each round removes one occurrence, so the loop comes to an end.
    std::string Chain(ConfigFile *config) {
        std::string text = config_test::ChainText(config);
        for (size_t at; (at = text.find(dir_.path() + "/")) != std::string::npos;)
            text.erase(at, dir_.path().size() + 1);
        return text;
    }
};

// Port stands in both files and GC only in the included one, so the goldens can tell a change to
// one file from a change to all of them.
const char kMain[] = "# main\nPort 80\nConfigFile inc.conf\nHostName a.example\n";
const char kInclude[] = "# include\nGC 1\nPort 8080\nGC 2\n";

TEST_F(Rules, ReplacingFollowsTheWalkFromTheLastFile) {
    const int port = HTTPDRuleToID("port");
    const int gc = HTTPDRuleToID("gc");
    // The golden name doubles as the trace and the file name. "gc   2 # same" has the same words
    // as the "GC 2" already in the file. The last row has no new lines, so it is a replacement
    // that only takes rules away.
    const struct {
        const char *golden;
        int id;
        std::vector<std::string> lines;
        int all_files;
    } cases[] = {
        {"replace_port_last_file", port, {"Port 9090\n"}, 0},
        {"replace_port_all_files", port, {"Port 9090\n"}, 1},
        {"replace_with_equal_words", gc, {"gc   2 # same\n", "GC 1\n"}, 1},
        {"replace_absent_directive", HTTPDRuleToID("serverroot"), {"ServerRoot /srv\n", "ServerRoot /x\n"}, 0},
        {"replace_removes_only", port, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        // Opened anew for each row, as the previous call has already changed its chain.
        ConfigFile *config = Open(kMain, kInclude);
        // An empty row is passed as a null list, not as a list without entries.
        HTTPDReplaceRules(config, c.id, c.lines.empty() ? nullptr : ListOf(c.lines), c.all_files);
        config_test::ExpectGolden(Chain(config), std::string(c.golden) + ".txt");
        HTTPDConfigClose(config, 0);
    }
}

TEST_F(Rules, ReplacingTheFirstLineOfAFile) {
    // The replaced rule is the very first line, so first_line has to move on to the HostName line
    // and must not keep pointing at the removed one.
    ConfigFile *config = Open("Port 80\nHostName a\n", "");
    HTTPDReplaceRules(config, HTTPDRuleToID("port"), ListOf({"Port 1\n", "Port 2\n"}), 0);
    EXPECT_STREQ(config->first_line->text, "HostName a\n");
    config_test::ExpectGolden(Chain(config), "replace_first_line.txt");
    HTTPDConfigClose(config, 0);
    config = Open("Port 80 # two fields\nPort 80 81\n", "");
    // Only rules with exactly three fields are meant. The comment does not count, so "Port 80 #
    // two fields" has two and "Port 80 81" is the one that fits.
    HTTPDReplaceRulesWithNFields(config, HTTPDRuleToID("port"), 3, ListOf({"Port 90 91\n"}), 0);
    config_test::ExpectGolden(Chain(config), "replace_with_n_fields.txt");
    HTTPDConfigClose(config, 0);
}

TEST_F(Rules, AddingAndRemoving) {
    ConfigFile *config = Open(kMain, kInclude);
    // "GC   1" has the same words as a line the included file already holds, while "GC 3" is new,
    // so the golden covers both cases.
    HTTPDAddRules(config, HTTPDRuleToID("gc"), ListOf({"GC   1\n", "GC 3\n"}));
    HTTPDAddRules(config, HTTPDRuleToID("serverroot"), ListOf({"ServerRoot /srv\n"}));
    // One entry fits the HostName line despite its case. The other is a Port line, which does not
    // belong to the directive being edited.
    ConfigLine *remove = ListOf({"hostname A.EXAMPLE\n", "Port 1\n"});
    // The same list comes back, so it still belongs to the test, which frees it next.
    EXPECT_EQ(HTTPDRemoveRules(config, HTTPDRuleToID("hostname"), remove), remove);
    LinesFree(remove);
    config_test::ExpectGolden(Chain(config), "add_and_remove.txt");
    HTTPDConfigClose(config, 0);
}

TEST_F(Rules, Queries) {
    // Port lines stand in both files, and results come in the order of the walk, so the included
    // "Port 82" is last in the lists below.
    ConfigFile *config = Open(
        "Enable GET /x\nEnable put /cgi/put\nEnable MYMETH /cgi/mine\nPort 80 # web\nPort 80 81\nGC 1\n"
        "ConfigFile inc.conf\n",
        "Enable OWN /cgi/own\nPort 82\n");
    const int port = HTTPDRuleToID("port");
    EXPECT_EQ(Texts(HTTPDGetRules(config, port)),
              (std::vector<std::string>{"Port 80 # web\n", "Port 80 81\n", "Port 82\n"}));
    EXPECT_EQ(HTTPDGetRules(config, HTTPDRuleToID("serverroot")), nullptr);
    EXPECT_EQ(Texts(HTTPDGetRulesWithNFields(config, port, 2)),
              (std::vector<std::string>{"Port 80 # web\n", "Port 82\n"}));
    // GET and put are built-in methods and are left out, whatever their case. The OWN line of the
    // included file is not expected in the result either.
    EXPECT_EQ(Texts(HTTPDGetUserMethodRules(config, HTTPDRuleToID("enable"))),
              (std::vector<std::string>{"Enable MYMETH /cgi/mine\n"}));
    // The array carries no count and is closed by 0. Naming port twice must not list its lines
    // twice, and the lines come in file order, not in the order of the ids.
    const int ids[] = {HTTPDRuleToID("gc"), port, port, 0};
    EXPECT_EQ(Texts(HTTPDGetMultiRules(config, ids)),
              (std::vector<std::string>{"Port 80 # web\n", "Port 80 81\n", "GC 1\n", "Port 82\n"}));
    EXPECT_EQ(SearchForDirective("enable", "mymeth", 2, config), 1);
    EXPECT_EQ(SearchForDirective("enable", "post", 2, config), 0);
    // Finds the rule whose field 2 is the method and returns the field after it as an allocated
    // string, or null when no rule fits.
    char *handler = SearchForHandler("Enable", "PUT", 2, config);
    EXPECT_STREQ(handler, "/cgi/put");
    std::free(handler);
    EXPECT_EQ(SearchForHandler("Enable", "POST", 2, config), nullptr);
    HTTPDConfigClose(config, 0);
}

TEST(RuleFunctions, TimeSpecifications) {
    // A number counts only with a known unit after it, so in "9 x 3 s" the 9 is dropped and 3
    // becomes the seconds. Words without a number are skipped. Units are matched in lower case, so
    // "4H" sets nothing.
    const struct {
        const char *text;
        int hours, minutes, seconds;
    } cases[] = {
        {"2 hours 30 minutes", 2, 30, -1}, {"1h 5s", 1, -1, 5}, {"", -1, -1, -1},
        {"after 7 m", -1, 7, -1},          {"9 x 3 s", -1, -1, 3}, {"4H", -1, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to -1 because a part that is not named is left untouched, and the return value is
        // 0 even when nothing was found.
        int hours = -1, minutes = -1, seconds = -1;
        EXPECT_EQ(ParseTimeSpec(c.text, &hours, &minutes, &seconds), 0);
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, c.minutes);
        EXPECT_EQ(seconds, c.seconds);
    }
}

}  // namespace
