// The ApplicationProxy block reader and the application table, on real files.
#include <gtest/gtest.h>

#include <string>

#include "config_parser.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rule_engine.h"
#include "twit.h"

namespace {

// The rule tables and the parser state are global to the process. SetUp therefore clears what an
// earlier test left, creates both tables and only then initialises the parser, which refuses to
// parse before that.
class ConfigReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        termTWIT(&CtxNodeFunc);
        ASSERT_EQ(initTWIT(2), 0);
        int rc = -1;
        ctxRuleTable = createTWIT(&rc);
        notRuleTable = createTWIT(&rc);
        ASSERT_EQ(initAppRouterParser(), 0);
    }
    void TearDown() override {
        termAppRouterParser();
        termTWIT(&CtxNodeFunc);
    }

    // Rewrites the same file on each call. A test that parses more than once calls
    // initAppRouterParser in between.
    int Parse(const std::string &content) {
        std::string path = dir_.File("kovproxy.conf");
        rez_test::WriteWholeFile(path, content);
        return parseAppRouterConfig(path.c_str());
    }

    // The body should end with a newline. A # comment runs to the end of its line and would
    // otherwise swallow the closing ModuleEnd.
    static std::string Block(const std::string &body) {
        return "<ModuleBegin> ApplicationProxy\n" + body + "<ModuleEnd>\n";
    }

    // A node is linked into two chains at once, through primaryNext and secondaryNext. The primary
    // chain number is the application's index, the secondary one the length of the rule text. An
    // empty chain counts as 0.
    static int ChainLength(int table, int chain, bool primary) {
        int rc = 0;
        int count = 0;
        for (TWILL *node = primary ? getPrimaryHeadAt(table, chain, &rc) : getSecondaryHeadAt(table, chain, &rc);
             node != nullptr; node = primary ? node->primaryNext : node->secondaryNext)
            ++count;
        return count;
    }

    rez_test::TempDir dir_;
};

TEST_F(ConfigReaderTest, BlockAsTheConfigurationProgramWritesIt) {
    // The port 9 in OtherModule and the one in the comment line must both be passed over. If the
    // latter were read, its value x would fail the parse with -7.
    std::string text = "ServerRoot /opt\n<ModuleBegin> OtherModule\n\t\tAppRouterAdminPort 9\n<ModuleEnd>\n" +
                       Block("\t\tApprouterRetryInterval 30\n\t\tAppRouterLocalQOBPort 9080\n"
                             "\t\tAppRouterAdminPort 7070\n"
                             "# a comment line AppRouterAdminPort x\n"
                             "\t\t<Application> {\n\t\tEarName shop\n\t\tDistributionType PreLoaded\n"
                             "\t\tEnable yes\n\t\tContext-root /app/shop\n\t\tContext-root /shop\n"
                             "\t\tNonQuendilableURI /app/shop/static\n"
                             "\t\tHTTPFailoverStatusCodes \"500, 502\"\n\t\t}\n");
    ASSERT_EQ(Parse(text), 0);
    EXPECT_EQ(getAppRouterAdminPort(), 7070);
    EXPECT_EQ(getAppRouterRetryInt(), 30);
    EXPECT_EQ(getAppRouterLocalQOBPort(), 9080);
    ASSERT_EQ(getAppCount(), 1);
    EXPECT_EQ(getAppState(0), 1);
    // The quoted value is a single token that is split afterwards, at the comma and the blank.
    EXPECT_EQ(getAppFailoverCodeCount(0), 2);
    EXPECT_EQ(getAppFailoverCode(0, 0), 500);
    EXPECT_EQ(getAppFailoverCode(0, 1), 502);
    // Index 2 is past the two stored codes, and 16 is past the most an application can hold. Both
    // give -1, which is no status code.
    EXPECT_EQ(getAppFailoverCode(0, 2), -1);
    EXPECT_EQ(getAppFailoverCode(0, 16), -1);
    EXPECT_EQ(getAppState(1), -1);
    EXPECT_EQ(ChainLength(ctxRuleTable, 0, true), 2);
    // /app/shop has 9 characters, /shop has 5 and /app/shop/static has 16, so each rule sits alone
    // in the secondary chain of that number.
    EXPECT_EQ(ChainLength(ctxRuleTable, 9, false), 1);
    EXPECT_EQ(ChainLength(ctxRuleTable, 5, false), 1);
    EXPECT_EQ(ChainLength(notRuleTable, 16, false), 1);
}

TEST_F(ConfigReaderTest, ResultCodes) {
    std::string token_1024(1024, 'x');
    std::string token_1025(1025, 'x');
    // The codes fall into groups: -1 is no complete block, -4 something too long or too many, -5 a
    // file that is not there, -7 a word or value that is not accepted, -8 a parser that is not
    // initialised, and -9 a refused rule. The token limit holds outside the block too, as the
    // Comment rows show.
    struct Case {
        const char *what;
        std::string text;
        int rc;
    } cases[] = {
        {"no block", "ServerRoot /opt\n", -1},
        {"no module end", "<ModuleBegin> ApplicationProxy\nAppRouterAdminPort 1\n", -1},
        {"other case", "<ModuleBegin> applicationproxy\nAppRouterAdminPort 1\n<ModuleEnd>\n", -1},
        {"1024-character token", "Comment " + token_1024 + "\n" + Block("AppRouterAdminPort 1\n"), 0},
        {"1025-character token", "Comment " + token_1025 + "\n" + Block("AppRouterAdminPort 1\n"), -4},
        {"letter in the port", Block("AppRouterAdminPort 70a0\n"), -7},
        {"name with _", Block("QOB_CONF_FILE /etc/x.conf\n"), -7},
        {"unknown setting", Block("AppRouterColour 7\n"), -7},
        {"unknown section", Block("<Server> { x y }\n"), -7},
        {"other first letter", Block("Port 7\n"), -7},
        {"ends in a name", Block("AppRouterAdminPort 7 AppRouterLocalQOBPort\n"), -7},
        {"quoted name and value", Block("\"AppRouterAdminPort\" \"7\"\n"), 0},
        {"long value", Block("AppRouterAdminPort " + std::string(512, '1') + "\n"), -4},
        {"unknown application key", Block("<Application> { EarName a Colour red }\n"), -7},
        {"rules before any name", Block("<Application> { Context-root /x }\n"), -9},
        {"missing EarName keeps no app", Block("<Application> { Enable yes }\n"), 0},
        {"context root of 128", Block("<Application> { EarName a Context-root /" + std::string(127, 'r') + " }\n"),
         -9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row without applications from the rows before. A section without a name
        // joins the application before it, so a leftover one could hide the -9 of "rules before
        // any name".
        ASSERT_EQ(initAppRouterParser(), 0);
        EXPECT_EQ(Parse(c.text), c.rc);
    }
    ASSERT_EQ(initAppRouterParser(), 0);
    EXPECT_EQ(parseAppRouterConfig(dir_.File("missing.conf").c_str()), -5);
    termAppRouterParser();
    // The file is still missing, but the result is now -8 and not -5: the parser state is checked
    // before the file.
    EXPECT_EQ(parseAppRouterConfig(dir_.File("missing.conf").c_str()), -8);
}

TEST_F(ConfigReaderTest, CommentSkipsTheRestOfItsLineOnly) {
    // The words with an underscore would fail the parse with -7 if they were read, so a result of
    // 0 shows that they were skipped.
    ASSERT_EQ(Parse(Block("#AppRouterAdminPort 1 garbage_here\nAppRouterAdminPort 2\n"
                          "AppRouterLocalQOBPort 3 #tail x_y\n")),
              0);
    EXPECT_EQ(getAppRouterAdminPort(), 2);
    EXPECT_EQ(getAppRouterLocalQOBPort(), 3);
}

TEST_F(ConfigReaderTest, BlockOverTheFirstBufferIsReadWhole) {
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "<Application> {\nEarName app" + std::to_string(i) + "\nContext-root /app/a" + std::to_string(i) +
                "/" + std::string(60, 'p') + "\n}\n";
    // The port comes after all the applications, so it is found only if the far end of the block
    // is read.
    body += "AppRouterAdminPort 7071\n";
    // The 40 sections and the port line come to 4604 bytes. This guards the test's purpose if
    // someone shortens the body.
    ASSERT_GT(body.size(), 4096u);
    ASSERT_EQ(Parse(Block(body)), 0);
    EXPECT_EQ(getAppCount(), 40);
    EXPECT_EQ(getAppRouterAdminPort(), 7071);
    // The 33rd and later applications have chains of their own.
    EXPECT_EQ(ChainLength(ctxRuleTable, 39, true), 1);
}

TEST_F(ConfigReaderTest, ApplicationTable) {
    std::string codes;
    // Gives 17 codes, 500 to 516, separated by tabs and commas in turn. The first 16 are kept, so
    // the last stored is 515, and 516 is dropped without an error.
    for (int i = 0; i < 17; ++i) codes += std::to_string(500 + i) + (i % 2 ? "," : "\t");
    ASSERT_EQ(Parse(Block("<Application> { EarName a Enable no }\n"
                          "<Application> { EarName b Enable Yes HTTPFailoverStatusCodes \"" + codes + "\" }\n"
                          "<Application> { EarName c Enable n0 }\n"
                          "<Application> { EarName d }\n"
                          "<Application> { Context-root /app/d }\n")),
              0);
    // The fifth section has no EarName and makes no application of its own.
    ASSERT_EQ(getAppCount(), 4);
    // Enable is on for "Yes" in any of the cases used here and when the line is absent, as for d.
    // Both "no" and the mistyped "n0" turn it off.
    EXPECT_EQ(getAppState(0), 0);
    EXPECT_EQ(getAppState(1), 1);
    EXPECT_EQ(getAppState(2), 0);
    EXPECT_EQ(getAppState(3), 1);
    EXPECT_EQ(getAppFailoverCodeCount(1), 16);
    EXPECT_EQ(getAppFailoverCode(1, 15), 515);
    // A section without a name adds its rules to the application before it.
    EXPECT_EQ(ChainLength(ctxRuleTable, 3, true), 1);
}

TEST_F(ConfigReaderTest, FiftyFirstApplicationIsRefused) {
    std::string body;
    for (int i = 0; i < 51; ++i) body += "<Application> { EarName a" + std::to_string(i) + " }\n";
    EXPECT_EQ(Parse(Block(body)), -4);
    // The 51st section fails the parse, but the 50 before it stay in the table.
    EXPECT_EQ(getAppCount(), 50);
}

TEST(ConfigTextTest, CharacterClassesAndLocalePath) {
    // The angle brackets and the hyphen count as letters here, because section and key names
    // contain them. The underscore does not, and an empty string is in neither class of names.
    EXPECT_EQ(isAllAlphaStr("<Application>"), 1);
    EXPECT_EQ(isAllAlphaStr("Context-root"), 1);
    EXPECT_EQ(isAllAlphaStr("QOB_CONF"), 0);
    EXPECT_EQ(isAllAlphaStr(""), 0);
    EXPECT_EQ(isAllDigitStr("0123"), 1);
    EXPECT_EQ(isAllDigitStr("-1"), 0);
    char text[] = "AbC";
    // Returns 1 when it changed something and 0 when the text was already in lower case.
    EXPECT_EQ(toLowerCaseStr(text), 1);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(toLowerCaseStr(text), 0);
    char path[64];
    EXPECT_EQ(getConfigFilePath(nullptr, 5), -1);
    // A German locale selects a subdirectory of that name, while en_US.UTF-8 and an unset LC_ALL
    // both give the plain path.
    setenv("LC_ALL", "de_DE", 1);
    EXPECT_EQ(getConfigFilePath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/etc/kovproxy/de_DE/kovproxy.conf");
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(getConfigFilePath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/etc/kovproxy.conf");
    unsetenv("LC_ALL");
    EXPECT_EQ(getConfigFilePath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/etc/kovproxy.conf");
}

}  // namespace
