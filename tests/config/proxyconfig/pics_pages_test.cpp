// The PICS filter pages: blocks as the posts leave them (goldens), copies,
// the value lists and their limit, the Filter clause checks.

#include <gtest/gtest.h>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

// Expected text of a rule as an insert writes it, 13 lines when inner is empty. The seven digits
// of days start with Sunday, so "0100000" is Monday alone and "0000001" Saturday. A rule that was
// edited comes out with other indents, so the rows for edits spell their text in full instead of
// calling this.
std::string Block(const std::string &name, const std::string &description, const std::string &days,
                  const std::string &inner = "") {
    return "DefinePicsRule \"" + name + "\" {\n     (PicsRule-1.0\n" + inner + "          (\n          name     (\n"
           "                   rulename \"" + name + "\"\n                   description \"" + description + "\"\n"
           "                   )\n          kov-tarrock-extensions (\n               active-days \"" + days + "\"\n"
           "                                )\n         )\n    )\n}\n";
}

class ProxyConfigPics : public ProxySite {};

TEST_F(ProxyConfigPics, BasicInformationWritesTheBlock) {
    const std::string kids = Block("kids", "for kids", "0100000");
    // ACTION=1 inserts and ACTION=3 replaces the filter numbered LIST; ACTIONA=1 puts a new one
    // before that filter, 2 after it. In the first row MON is sent twice, 0 and then 1, and the
    // day still counts as set, which gives "0100000".
    const struct {
        const char *name;
        std::string before, body, after, type, title;
    } cases[] = {
        {"a rule without times is 13 lines", "Port 80\n",
         "ACTION=1&ACTIONA=2&LIST=0&FILTERNAME=kids&FILTERDESC=for+kids&SUN=0&MON=0&MON=1&TUE=0&WED=0&THU=0&FRI=0&SAT=0",
         "Port 80\n" + kids, "1", "<title>PICS Filter Definition</title>"},
        {"times add two lines", "",
         "ACTION=1&ACTIONA=2&LIST=0&FILTERNAME=teens&FILTERDESC=&SAT=1&STARTTIME=08%3A00&ENDTIME=18%3A00",
         "DefinePicsRule \"teens\" {\n     (PicsRule-1.0\n          (\n          name     (\n"
         "                   rulename \"teens\"\n                   description \"\"\n                   )\n"
         "          kov-tarrock-extensions (\n               active-days \"0000001\"\n"
         "               start-time \"08:00\"\n               end-time \"18:00\"\n                                )\n"
         "         )\n    )\n}\n",
         "1", "<title>PICS Filter Definition</title>"},
        {"before the first", kids, "ACTION=1&ACTIONA=1&LIST=1&FILTERNAME=all+day&FILTERDESC=d",
         Block("all day", "d", "0000000") + kids, "1", "<title>PICS Filter Definition</title>"},
        // a refused post shows the page again, whose prompt takes the status
        {"an existing name", kids, "ACTION=1&ACTIONA=2&LIST=0&FILTERNAME=kids&FILTERDESC=x", kids, "1",
         "<title>PICS Filter</title>"},
        {"no name", kids, "ACTION=1&FILTERNAME=&FILTERDESC=x", kids, "1", "<title>PICS Filter</title>"},
        {"a quote in the name", kids, "ACTION=1&FILTERNAME=a%22b&FILTERDESC=x", kids, "1", "<title>PICS Filter</title>"},
        {"a bracket in the description", kids, "ACTION=1&FILTERNAME=ab&FILTERDESC=x)", kids, "1",
         "<title>PICS Filter</title>"},
        {"rename", kids, "ACTION=3&ACTIONA=1&LIST=1&FILTERNAME=young&FILTERDESC=small&SUN=1",
         "DefinePicsRule \"young\" {\n     (PicsRule-1.0\n          (\n          name      (\n"
         "                    rulename \"young\"\n                    description \"small\"\n                    )\n"
         "          kov-tarrock-extensions (\n                    active-days \"1000000\"\n                    )\n"
         "         )\n    )\n}\n",
         "1", "<title>PICS Filter Definition</title>"},
    };
    // Started once for all rows while each row rewrites the configuration below, so the rows hold
    // only if every post reads the file afresh.
    Start("3");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back to a known state, so no row depends on what an earlier post left
        // behind.
        WriteConf(c.before);
        const Reply reply = Post("/PFHEAD", c.body);
        ASSERT_EQ(reply.status, 200);
        // Compares the whole file, so text around the block, such as the Port line of the first
        // row, must come through unchanged too.
        EXPECT_EQ(Conf(), c.after);
        // The type is "1" in every row, refused ones included. What tells a saved post from a
        // refused one is the file text above and the title below.
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type) << StatusItem(reply.body, "message");
        EXPECT_NE(reply.body.find(c.title), std::string::npos);
    }
}

TEST_F(ProxyConfigPics, ManagerCopiesAndDeletes) {
    const std::string kids = Block("kids", "k", "1111111");
    // The name is picked to collide: a plain text search for "kids_1" also hits "kids_10".
    const std::string kids10 = Block("kids_10", "k", "1111111");
    Start("3");
    WriteConf(kids + kids10);
    // LISTC is the filter to copy and LISTD the one it is placed by, with ACTIONB=2 for after.
    // Filter 1 is copied behind filter 2, so the copy becomes number 3. Its name is the old one
    // plus a counter: kids_1 counts as taken, so it ends up as kids_2.
    Reply reply = Post("/PFMAN", "ACTION=2&ACTIONB=2&LISTC=1&LISTD=2");
    EXPECT_EQ(StatusItem(reply.body, "message"), "DefinePicsRule directive successfully copied.");
    EXPECT_EQ(Conf(), kids + kids10 + Block("kids_2", "k", "1111111")) << "kids_1 is a prefix of kids_10";
    EXPECT_NE(reply.body.find("<title>PICS Filters</title>"), std::string::npos);
    EXPECT_NE(reply.body.find("<tr><td>3</td><td>kids_2</td></tr>"), std::string::npos);

    // Deletes number 2 of three, which is kids_10. The copy moves up from 3 to 2, and the edit at
    // the end of this test relies on that new number.
    reply = Post("/PFMAN", "ACTION=4&LISTF=2");
    EXPECT_EQ(StatusItem(reply.body, "message"), "DefinePicsRule directive successfully deleted.");
    EXPECT_EQ(Conf(), kids + Block("kids_2", "k", "1111111"));

    // Only two filters are left, so a source number of 9 names none and the post must end in an
    // error instead of copying something else.
    reply = Post("/PFMAN", "ACTION=2&ACTIONB=1&LISTC=9&LISTD=1");
    EXPECT_EQ(StatusItem(reply.body, "type"), "3") << "no source to copy";

    // edit opens the basic information of the chosen filter
    reply = Post("/PFMAN", "ACTION=3&LISTE=2");
    // The closing tag is part of the search text on purpose: without it the title "PICS Filter
    // Definition" would match as well.
    EXPECT_NE(reply.body.find("<title>PICS Filter</title>"), std::string::npos);
    EXPECT_NE(reply.body.find("name='FILTERNAME' value='kids_2'"), std::string::npos) << reply.body;
    EXPECT_EQ(StatusItem(reply.body, "message"), "Edit basic filter information for this filter");
}

// The value of a hidden field of the page's form.
std::string Hidden(const std::string &body, const std::string &name) {
    const std::string start = "name='" + name + "' value='";
    // Looks for the type together with the name, so a visible field that has the same name is
    // passed over.
    const std::size_t at = body.find("type='hidden' " + start);
    // Without this return the npos would be carried into the sum below, wrap round to a small
    // index and yield unrelated text from the start of the page. The marker ends up in the next
    // post instead, where the trace shows it.
    if (at == std::string::npos) return "<none>";
    // The match above begins at the type attribute, so the name is searched again from there to
    // find where the value starts.
    const std::size_t value = body.find(start, at) + start.size();
    return body.substr(value, body.find('\'', value) - value);
}

// A refused name shows the form again; corrected and sent again, that form saves.
TEST_F(ProxyConfigPics, FormAfterARefusedNameSavesTheCorrectedName) {
    const std::string kids = Block("kids", "k", "0000000");
    // The corrected name goes into the second post as it stands, so it must need no form encoding.
    // The rows differ in where the block has to land: after kids, in place of kids, and before
    // kids. A form that lost its ACTION, ACTIONA or LIST would save to the wrong place and fail
    // the golden.
    const struct {
        const char *name;
        std::string refused, corrected, after;
    } cases[] = {
        {"a new filter", "ACTION=1&ACTIONA=2&LIST=1&FILTERNAME=a%22b&FILTERDESC=x", "ab",
         kids + Block("ab", "x", "0000000")},
        {"an edited filter", "ACTION=3&ACTIONA=1&LIST=1&FILTERNAME=young%22&FILTERDESC=x", "young",
         "DefinePicsRule \"young\" {\n     (PicsRule-1.0\n          (\n          name      (\n"
         "                    rulename \"young\"\n                    description \"x\"\n                    )\n"
         "          kov-tarrock-extensions (\n                    active-days \"0000000\"\n                    )\n"
         "         )\n    )\n}\n"},
        {"a new filter, refused for its description", "ACTION=1&ACTIONA=1&LIST=1&FILTERNAME=ab&FILTERDESC=x%7B",
         "ab", Block("ab", "x", "0000000") + kids},
    };
    Start("3");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with kids as the only filter, so LIST=1 in the refused posts always
        // means that one.
        WriteConf(kids);
        const Reply refused = Post("/PFHEAD", c.refused);
        ASSERT_EQ(refused.status, 200);
        EXPECT_NE(refused.body.find("<title>PICS Filter</title>"), std::string::npos);
        // The refusal must leave the file alone; otherwise the second post would work on a
        // half-made change and its golden would prove nothing.
        EXPECT_EQ(Conf(), kids);
        // Builds the second post from the hidden fields of the page that came back, as a browser
        // would, and not from the first post. No day fields are sent, which is why the expected
        // blocks carry "0000000".
        const std::string again = "ACTION=" + Hidden(refused.body, "ACTION") + "&ACTIONA=" +
                                  Hidden(refused.body, "ACTIONA") + "&LIST=" + Hidden(refused.body, "LIST") +
                                  "&FILTERNAME=" + c.corrected + "&FILTERDESC=x";
        const Reply saved = Post("/PFHEAD", again);
        EXPECT_NE(saved.body.find("<title>PICS Filter Definition</title>"), std::string::npos) << again;
        EXPECT_EQ(StatusItem(saved.body, "type"), "1") << StatusItem(saved.body, "message");
        EXPECT_EQ(Conf(), c.after) << again;
    }
}

TEST_F(ProxyConfigPics, LinksOpenTheFilterByName) {
    // The wanted filter is the third and has a blank in its name, so neither a default of 1 nor an
    // undecoded plus sign in the query could find it. The three descriptions differ, to show which
    // block was read.
    WriteConf(Block("a", "1", "0000000") + Block("b", "2", "0000000") + Block("third one", "3", "0010000"));
    Start("3");
    const Reply reply = Get("/PFHEAD", "third+one");
    EXPECT_NE(reply.body.find("name='FILTERNAME' value='third one'"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("name='FILTERDESC' value='3'"), std::string::npos);
    // The third digit of "0010000" is Tuesday, counted from Sunday, so this box has to come up
    // ticked.
    EXPECT_NE(reply.body.find("name='TUE' value='1' CHECKED"), std::string::npos);
    // its post names the filter by number, so it edits this filter and no other
    EXPECT_NE(reply.body.find("name='LIST' value='3'"), std::string::npos);
}

TEST_F(ProxyConfigPics, ValueListsAndTheirLimit) {
    const std::string base = Block("kids", "k", "0000000");
    Start("3");
    WriteConf(base);
    Reply reply;
    // Each round inserts after entry n - 1, starting with 0 for the empty list, so the addresses
    // stand in the order u1 to u20 and the list is exactly full at the end.
    for (int n = 1; n <= 20; ++n) {
        reply = Post("/PFFAIL", "ACTION=2&LIST=" + std::to_string(n - 1) + "&FILTERNAME=kids&FAILURL=http%3A%2F%2Fu" +
                                    std::to_string(n) + "%2F");
        // Stops at the first refused insert, as the limit checks below mean nothing unless all 20
        // values are in.
        ASSERT_EQ(StatusItem(reply.body, "type"), "1") << n << StatusItem(reply.body, "message");
    }
    // Kept to show that the refused 21st value leaves the file exactly as it was.
    const std::string twenty = Conf();
    // In a longer list each value has a line of its own, while the single PASSURL value further
    // down shares the line with its brackets.
    EXPECT_NE(twenty.find("             \"http://u20/\"\n"), std::string::npos) << twenty;
    reply = Post("/PFFAIL", "ACTION=1&LIST=1&FILTERNAME=kids&FAILURL=http%3A%2F%2Fu21%2F");
    EXPECT_EQ(StatusItem(reply.body, "message"), "Max 20 items allowed.");
    EXPECT_EQ(Conf(), twenty);
    // a full list can still be shortened
    reply = Post("/PFFAIL", "ACTION=4&LIST=1&FILTERNAME=kids");
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    EXPECT_EQ(Conf().find("http://u1/"), std::string::npos);

    // Back to the bare rule, so the next posts add their parts to a block without the long list.
    WriteConf(base);
    reply = Post("/PFPASS", "ACTION=1&LIST=0&FILTERNAME=kids&PASSURL=http%3A%2F%2Fok%2F");
    EXPECT_NE(Conf().find("          passURL ( \"http://ok/\" )\n"), std::string::npos) << Conf();
    // %22 decodes to a quote, and values are written between quotes, so this one would close its
    // value early and spoil the rest of the block.
    reply = Post("/PFPASS", "ACTION=1&LIST=0&FILTERNAME=kids&PASSURL=http%3A%2F%2Fa%22b%2F");
    EXPECT_EQ(StatusItem(reply.body, "type"), "3") << "a quote would end the value";

    // The same post is sent twice with a different address: one without an @ is refused, the full
    // one is written. The address goes in without quotes and on its own line, even when it is the
    // only one.
    reply = Post("/PFUSER", "ACTION=1&FILTERNAME=kids&APPLIESTO=nobody");
    EXPECT_EQ(StatusItem(reply.body, "message"), "User address should be completely email address - please reenter");
    reply = Post("/PFUSER", "ACTION=1&FILTERNAME=kids&APPLIESTO=kid%40example.com");
    EXPECT_NE(Conf().find("          applies-to (\n                     kid@example.com\n                     )\n"),
              std::string::npos) << Conf();

    // The post gives a short name and a service address but no bureau, so no line about a bureau
    // may appear in the block.
    reply = Post("/PFSINFO", "ACTION=1&FILTERNAME=kids&SHORTNAME=rs&SERVICENAMEURL=http%3A%2F%2Frs%2F&AVAILWITHCONTENT=YES");
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    const std::string info = Conf();
    EXPECT_NE(info.find("shortname \"rs\""), std::string::npos) << info;
    EXPECT_EQ(info.find("bureau"), std::string::npos) << "OPT1 and OPT2 stand for parts not given";
    // The page is opened with the filter name as the query and has to hand that name on in its
    // links to the sibling pages, or the next page would not know which filter to edit.
    reply = Get("/PFSINFO", "kids");
    EXPECT_NE(reply.body.find("<span id='filtername'>kids</span>"), std::string::npos);
    EXPECT_NE(reply.body.find("href='/cgi-bin/proxyconfig/PFUSER?kids'"), std::string::npos);
}

TEST_F(ProxyConfigPics, FilterClauseChecks) {
    // The blank in the name is there for the link check at the end, where it must appear as a plus
    // sign.
    const std::string base = Block("my kids", "k", "0000000");
    // The messages are compared as they stand in the page, so quotes appear as &#34; and the
    // message for an empty clause keeps its line end. In the first row "Filter ((a)" opens two
    // brackets and closes one.
    const struct {
        const char *name;
        std::string body, type, message;
        bool written;
    } cases[] = {
        {"unbalanced", "ACTION=3&FILTERNAME=my+kids&FILTERTEXT=Filter+((a)", "3",
         "Mismatched brackets in Filter subdirective - please reenter", false},
        {"not a filter", "ACTION=3&FILTERNAME=my+kids&FILTERTEXT=Pass+(a)", "3",
         "Invalid syntax - should be &#34;Filter (filtervalues)&#34; - please reenter", false},
        {"lower case is accepted", "ACTION=3&FILTERNAME=my+kids&FILTERTEXT=filter+(a+b)", "1",
         "Conditional filtering updated for current PICS filter", true},
        {"empty", "ACTION=3&FILTERNAME=my+kids&FILTERTEXT=", "3", "PICS Filter Name and Description required\n", false},
    };
    Start("3");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(base);
        const Reply reply = Post("/PFACOND", c.body);
        EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
        EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
        // Ties the two together: the clause must be in the file exactly when the row says it is
        // written.
        EXPECT_EQ(Conf().find("           filter (a b)\n") != std::string::npos, c.written) << Conf();
        // Checked for every row, since a refused post must keep the chosen filter in its links
        // just like an accepted one.
        EXPECT_NE(reply.body.find("href='/cgi-bin/proxyconfig/PFFAIL?my+kids'"), std::string::npos);
    }
}

}  // namespace
}  // namespace proxyconfig_test
