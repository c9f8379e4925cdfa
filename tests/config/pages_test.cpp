// Page templates from genrb-built catalogues and the generators' HTML, with
// every configuration text escaped.

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "catalogs/private_catalog_root.h"
#include "config/html_page.h"
#include "config_fixture.h"
#include "stdout_capture.h"

namespace {

using config_test::CaptureStdout;
using config_test::ConfigTest;

// Builds small message catalogues, reads page templates from them and compares the HTML
// generators' captured output with exact text. Strings turns a list into the array syntax of a
// resource bundle; it escapes nothing, so the texts must hold no double quotes or backslashes.
// SetUp writes the bundles before each test, and the numbers and words that the tests expect come
// from there. Some cases run again through Tool, which must print the same as the direct calls.
std::string Strings(const std::vector<std::string> &texts) {
    std::string body = "{ ";
    for (size_t i = 0; i < texts.size(); ++i) body += (i > 0 ? ", \"" : "\"") + texts[i] + "\"";
    return body + " }";
}

class Pages : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // The root comes first, because the bundles below are written into it.
        const std::string root = rez_test::EnterPrivateCatalogRoot();
        UErrorCode status = U_ZERO_ERROR;
        // Fixes the locale, so that the "en" bundles are found by fallback from en_US whatever the
        // machine's own locale is.
        uloc_setDefault("en_US", &status);
        std::vector<std::string> long_page;
        for (int i = 1; i <= 600; ++i) long_page.push_back("line " + std::to_string(i));
        // The array number is the page index plus one: ACCCONF has index 0 and reads array 1. An
        // empty text marks the end of a page, which array 2 lacks.
        rez_test::WriteCatalogBundle(
            root, "HTMLForm", "en",
            "3:array " + Strings({"<table>", "%s", "100%% of %s", "</table>", ""}) + "\n8:array " + Strings({""}) +
                "\n1:array " + Strings(long_page) + "\n2:array " + Strings({"no end mark"}));
        std::vector<std::string> set2(120, "");
        const char *words[][2] = {{"60", "equal"}, {"66", "any"}, {"67", "yes!"}, {"68", "no!"}, {"78", "8-bit"},
                                  {"92", "q0.9"}, {"13", "Bad: %s"}};
        // Messages count from 1 and the vector from 0, so message 60 lands in set2[59].
        for (const auto &w : words) set2[std::atoi(w[0]) - 1] = w[1];
        rez_test::WriteCatalogBundle(root, "config", "en", "2:array " + Strings(set2));
    }
};

TEST_F(Pages, TemplatesComeFromTheCatalogue) {
    // A writable array rather than a literal, because GetHtmlPage changes the name in place.
    char name[] = "addType";
    PageTemplate *page = GetHtmlPage(name);
    EXPECT_STREQ(name, "ADDTYPE") << "the caller's name is upper-cased";
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->line[1], "%s");
    EXPECT_STREQ(page->line[3], "</table>");
    EXPECT_STREQ(page->line[4], "");
    // The template belongs to the caller and is released with free, so each page is freed before
    // the pointer is used again.
    std::free(page);
    char basic[] = "BASIC";
    page = GetHtmlPage(basic);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->line[0], "") << "an empty first message is a page of no lines";
    std::free(page);
    char accconf[] = "ACCCONF";
    page = GetHtmlPage(accconf);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->line[498], "line 499");
    EXPECT_STREQ(page->line[499], "");
    std::free(page);
    for (const char *missing : {"ADDENCOD", "NOSUCHPAGE", "ADVANCED"}) {
        std::string copy = missing;
        EXPECT_EQ(GetHtmlPage(copy.data()), nullptr) << missing;
    }
    // Both lookups ignore case. An unknown name gives -1, since 0 is a valid index.
    EXPECT_EQ(FindHtmlIndex("acCConf"), 0);
    EXPECT_EQ(IndexFromHtmlName("zal_intro"), 47);
    EXPECT_EQ(IndexFromHtmlName("nosuch"), -1);
    // The tool prints the lines raw, with "%%" and "%s" untouched, then "end" for the end mark.
    EXPECT_EQ(Tool({"page\taddtype", "page\tnosuch"}),
              (std::vector<std::string>{"<table>", "%s", "100%% of %s", "</table>", "end", "no page"}));
}

// Only "%s" and "%%" mean something in a line. The first "%s" takes the item and a later one
// prints nothing, so "%s and %s" with "one" gives "one and ". Other percent sequences stay as they
// are, and a null item prints as empty text.
TEST_F(Pages, LinesAreNeverFormats) {
    const struct {
        const char *line;
        const char *item;
        const char *want;
    } cases[] = {
        {"<td>%s</td>", "x", "<td>x</td>"},   {"100%% of %s", "all", "100% of all"},
        {"%s and %s", "one", "one and "},    {"%n%x%d %s", "v", "%n%x%d v"},
        {"no slot", "item", "no slot"},      {"<b>%s</b>", nullptr, "<b></b>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CaptureStdout([&] { GenHtmlLine(c.line, c.item); }), c.want);
    }
    // The numbers are the first value, the last value and the selected one.
    EXPECT_EQ(CaptureStdout([] { GenOptionString("<select>%s</select>", 1, 3, 1); }),
              "<select><OPTION SELECTED>1<OPTION>2<OPTION>3</select>");
    // A range that ends below its start still prints one option, the end value, and it is not
    // selected.
    EXPECT_EQ(CaptureStdout([] { GenOptionString("%s", 1, 0, 1); }), "<OPTION>0");
    EXPECT_EQ(Tool({"gen-options\t2\t3\t3\t[%s]"}), (std::vector<std::string>{"[<OPTION>2<OPTION SELECTED>3]"}));
}

TEST_F(Pages, GeneratorsEscapeWhatTheConfigurationHolds) {
    // Full and short directives stand side by side, so the tables show filled cells as well as
    // missing words. The angle brackets, quotes and ampersand must come out as entities. RCAAddr
    // and RCA-Addr both have to fill the address cell.
    Write("kovproxy.conf",
          "AddType .html text/html 8bit 0.9\n"
          "AddType .<b> binary\n"
          "direct 10.0.0.0 255.0.0.0 eq 80\n"
          "direct 10.0.0.0 255.0.0.0\n"
          "Protect /a/* setup FOR 1.2.3.4\n"
          "Member one {\n  RCAAddr 1.1.1.1\n  RCAPort 80\n  Timeout 100 milliseconds\n  BindSpecific on\n"
          "  ReuseAddr off\n}\n"
          "Member \"two\" {\n  RCA-Addr 2.2.2.2\n}\n"
          "ServerRoot /srv/\"quoted\" & <b>\n"
          "Caching ON\n");
    ConfigFile *config = HTTPDConfigOpen("kovproxy.conf");
    ASSERT_NE(config, nullptr);
    const struct {
        const char *name;
        // Holds the call back until CaptureStdout runs it. The lambdas refer to config, so all of
        // them must run before it is closed.
        std::function<void()> print;
        // In the first case "8bit" and "0.9" become the catalogue's "8-bit" and "q0.9". With a
        // column count of 1 the words stay together in one cell and are not translated. A direct
        // line without a comparison shows "any".
        const char *want;
    } cases[] = {
        {"AddType in four cells, translated",
         [&] { GenTableItems("%s\n", "AddType", 5, 1, config); },
         "<tr><td>1</td><td>.html</td><td>text/html</td><td>8-bit</td><td>q0.9</td></tr>\n"
         "<tr><td>2</td><td>.&lt;b&gt;</td><td></td><td></td></tr>\n"},
        {"one column holds every word",
         [&] { GenTableItems("%s|", "AddType", 1, 1, config); },
         "<tr><td>1</td><td>.html text/html 8bit 0.9</td></tr>|<tr><td>2</td><td>.&lt;b&gt; binary</td></tr>|"},
        {"direct comparisons", [&] { GenTableItems("%s\n", "direct", 5, 1, config); },
         "<tr><td>1</td><td>10.0.0.0</td><td>255.0.0.0</td><td>equal</td><td>80</td></tr>\n"
         "<tr><td>2</td><td>10.0.0.0</td><td>255.0.0.0</td><td>any</td></tr>\n"},
        {"protect rows", [&] { GenProtectTableItems("%s", config); },
         "<tr><td>1</td><td>/a/*</td><td>setup</td><td>1.2.3.4</td></tr>"},
        {"member rows", [&] { GenMemberTableItems("%s\n", config); },
         "<tr><td>1</td><td>one</td><td>1.1.1.1</td><td>80</td> \t\t<td align=center>100</td>"
         "<td align=center>yes!</td><td align=center>no!</td></tr>\n"
         "<tr><td>2</td><td>two</td><td>2.2.2.2</td><td></td> \t\t<td align=center></td>"
         "<td align=center></td><td align=center></td></tr>\n"},
        {"text field", [&] { GenTextField("<input value=\"%s\">", "ServerRoot", 2, 1, "none", config); },
         "<input value=\"/srv/&quot;quoted&quot; &amp; &lt;b&gt; \">"},
        {"text field default", [&] { GenTextField("[%s]", "Welcome", 2, 0, "index.html", config); }, "[index.html]"},
        {"checked on", [&] { GenCheckedSettingOnOff("<%s>", "Caching", 1, 0, config); }, "<CHECKED>"},
        {"checked off", [&] { GenCheckedSettingOnOff("<%s>", "Caching", 0, 1, config); }, "<>"},
        {"option list", [&] { GenOptionList("<s>%s</s>", "Caching", "on,OFF", "off", config); },
         "<s><OPTION SELECTED>on<OPTION>OFF</s>"},
        {"multi directive text", [&] { GenMultiDirectiveText("%s", "Caching", 2, config); }, "/lricons/ON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureStdout(c.print), c.want);
    }
    // The open file keeps its lock until it is closed, so the tool's own open below would
    // otherwise have to wait.
    HTTPDConfigClose(config, 0);
    // The format has no newline here, so both rows run together in one line before the row count.
    EXPECT_EQ(Tool({"open\tkovproxy.conf", "gen-table\tAddType\t5\t1\t%s"}),
              (std::vector<std::string>{"open ok",
                                        "<tr><td>1</td><td>.html</td><td>text/html</td><td>8-bit</td><td>q0.9</td></tr>"
                                        "<tr><td>2</td><td>.&lt;b&gt;</td><td></td><td></td></tr>",
                                        "rows 2"}));
}

}  // namespace
