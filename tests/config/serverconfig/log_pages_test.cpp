// The log filter, error, welcome and directory listing pages: switches,
// token lists and list edits through lighttpd.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// Posts forms to the log filter, error page, welcome, icon and listing pages and compares the
// configuration text that results, then fetches two pages to see how stored directives are
// displayed. The edit test is a table: starting configuration, page, form body, expected
// configuration and expected status type. The display test goes the other way, writing directives
// first and searching the returned HTML. Both start the server once and change the configuration
// underneath it, so they depend on pages reading the file anew.
class LogPages : public CgiSite {};

TEST_F(LogPages, PostsEditTheLists) {
    Start();
    const std::string urls = "AccessLogExcludeUrl /one\nAccessLogExcludeUrl /two\n";
    // ACTIONx picks the edit and LISTx the 1-based entry it applies to: 1 inserts before, 2
    // inserts after, 3 replaces, 4 deletes. In the first case the posted value decodes to "/a,/b
    // /c"; comma and blank both split, so three lines land ahead of entry 2. An entry past the
    // end, such as 9 in a list of one, goes to the end of the file, behind Port, not behind the
    // last NoLog. Type "3" marks a rejected form that left required values out, while an edit with
    // nothing to do still gives "1".
    const ConfEdit cases[] = {
        {"token list inserted before entry 2", urls, "/ACCCONF",
         "ACCESSLOGEXCLUDEURL=%2Fa%2C%2Fb+%2Fc&ACTIONA=1&LISTA=2",
         "AccessLogExcludeUrl /one\nAccessLogExcludeUrl       /a\nAccessLogExcludeUrl       /b\n"
         "AccessLogExcludeUrl       /c\nAccessLogExcludeUrl /two\n",
         "1"},
        {"entry beyond the list appends at the end", "NoLog a\nPort 80\n", "/ACCCONF", "NOLOG=b&ACTIONB=2&LISTB=9",
         "NoLog a\nPort 80\nNoLog        b\n", "1"},
        {"replace by two tokens", "NoLog a\nNoLog b\nNoLog c\n", "/ACCCONF", "NOLOG=x%2Cy&ACTIONB=3&LISTB=2",
         "NoLog a\nNoLog       x\nNoLog       y\nNoLog c\n", "1"},
        {"delete entry 1", "NoLog a\nNoLog b\n", "/ACCCONF", "ACTIONB=4&LISTB=1", "NoLog b\n", "1"},
        {"delete the only entry", "Port 80\nNoLog a\n", "/ACCCONF", "ACTIONB=4&LISTB=1", "Port 80\n", "1"},
        {"delete with entry 0 changes nothing", "NoLog a\n", "/ACCCONF", "ACTIONB=4&LISTB=0", "NoLog a\n", "1"},
        {"insert without tokens changes nothing", "NoLog a\n", "/ACCCONF", "NOLOG=&ACTIONB=1&LISTB=1", "NoLog a\n", "1"},
        {"type switch adds once", "AccessLogExcludeMimeType image/gif\n", "/ACCCONF", "ALEMTIG=image/gif",
         "AccessLogExcludeMimeType image/gif\n", "1"},
        {"type switch added", "Port 80\n", "/ACCCONF", "ALEMTIG=&ALEMTIG=image/gif",
         "Port 80\nAccessLogExcludeMimeType       image/gif\n", "1"},
        {"type switch removed", "AccessLogExcludeMimeType   image/gif\nAccessLogExcludeMimeType text/html\n", "/ACCCONF",
         "ALEMTIG=", "AccessLogExcludeMimeType text/html\n", "1"},
        {"method upper-cased", "Port 80\n", "/ACCCONF", "AREMPUT=put", "Port 80\nAccessLogExcludeMethod       PUT\n", "1"},
        {"error page needs both values", "ErrorPage a b\n", "/ERRCUST", "ERRORPAGEA=x&ACTION=1&LIST=1", "ErrorPage a b\n", "3"},
        {"error page inserted", "ErrorPage a b\n", "/ERRCUST", "ERRORPAGEA=x&ERRORPAGEB=%2Fy.html&ACTION=2&LIST=1",
         "ErrorPage a b\nErrorPage        x /y.html\n", "1"},
        {"welcome without a file changes nothing", "Welcome a.html\n", "/INITPAGE", "WELCOME=&ACTION=1&LIST=1",
         "Welcome a.html\n", "1"},
        {"welcome with an address replaces", "Welcome a.html\n", "/INITPAGE",
         "WELCOME=b.html&IPADDRESS=10.0.0.1&ACTION=3&LIST=1", "Welcome    b.html 10.0.0.1\n", "1"},
        {"icon needs all three", "Port 80\n", "/DIRICONS", "ADDICONURL=%2Fi.gif&ADDICONTYPE=text%2F*&ACTION=1",
         "Port 80\n", "3"},
        {"icon with none of the three", "Port 80\n", "/DIRICONS", "ACTION=1", "Port 80\n", "1"},
        {"blank icon with an empty text", "AddBlankIcon a b\n", "/DIRICONS", "ADDBLANKICONA=%2Fb.gif&ADDBLANKICON=",
         "AddBlankIcon       /b.gif \n", "1"},
        {"listing columns", "DirShowDate on\n", "/LISTCNTS", "DirShowDate=off&PUSHBUTTON=Apply",
         "DirShowDate       off\n", "1"},
    };
    CheckEdits(cases);
}

TEST_F(LogPages, AccessLogFiltersAreShown) {
    WriteConf("AccessLogExcludeUrl /<x>\nAccessLogExcludeUrl /two\nAccessLogExcludeMethod post\n"
              "AccessLogExcludeReturnCode 400\n");
    Start();
    const Reply reply = Get("/ACCCONF");
    EXPECT_EQ(reply.body.find("/<x>"), std::string::npos) << "configuration text is escaped";
    EXPECT_NE(reply.body.find("/&lt;x&gt;"), std::string::npos);
    // The position list runs from 1 to the number of matching directives, here two, with the first
    // preselected. NoLog has no line in this configuration, so its list offers just 0, the entry
    // that a delete ignores.
    EXPECT_NE(reply.body.find("name='LISTA'><OPTION SELECTED>1<OPTION>2</select>"), std::string::npos);
    EXPECT_NE(reply.body.find("name='LISTB'><OPTION>0</select>"), std::string::npos) << "an empty list";
    // The file says "post" in lower case, yet the upper-case box must be marked, so the match
    // ignores case.
    EXPECT_TRUE(Marked(reply.body, "AREMPOST", "POST"));
    EXPECT_FALSE(Marked(reply.body, "AREMGET", "GET"));
    EXPECT_TRUE(Marked(reply.body, "ARERCFOUR", "400"));

    // Rewritten while the server runs. With no DirShow directive left, the next two checks pin the
    // defaults: date on, bytes off.
    WriteConf("Port 80\n");
    const Reply listing = Get("/LISTCNTS");
    EXPECT_TRUE(Marked(listing.body, "DirShowDate", "On"));
    EXPECT_FALSE(Marked(listing.body, "DirShowBytes", "On"));
}

}  // namespace
}  // namespace serverconfig_test
