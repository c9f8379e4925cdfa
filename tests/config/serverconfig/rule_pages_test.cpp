// The type, method and mapping rule pages through lighttpd.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// The tests build on CgiSite as it is. They pass it the configuration text and form bodies, then
// compare the exact bytes of the file afterwards.
class RulePages : public CgiSite {};

// One post and its expected outcome, filled by position: the configuration before, page and form
// body, then the configuration after, status type and message. A refused post repeats the old text
// in after, as the "rule without template" case does.
struct Edit {
    const char *name;
    std::string before, path, body, after, type, message;
};

// Every standard method posted enabled but the ones named.
std::string Methods(const std::string &disabled, const std::string &extra = "") {
    // The names in disabled are found as substrings, which works because none of the eight methods
    // is contained in another. Methods("PUT OPTIONS") gives PUT=0 and OPTIONS=0, and 1 for the
    // other six.
    std::string body = "PUSHBUTTON=Apply";
    for (const char *method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT"})
        body += std::string("&") + method + "=" + (disabled.find(method) != std::string::npos ? "0" : "1");
    // The extra text is added as it stands, so it has to begin with & and be form-encoded already,
    // as "&GETHANDLER=%2Fbin%2Fg" is.
    return body + extra;
}

// PUT is left out so that a case can place its own PUT rule. With Methods("") these seven lines
// already agree with the post and keep their single blank.
const std::string kStandard = "Enable GET\nEnable HEAD\nEnable POST\nEnable DELETE\nEnable OPTIONS\nEnable TRACE\n"
                              "Enable CONNECT\n";

// The blanks in the expected text show which lines the page wrote: a rewritten line has a wide gap
// after its directive, while an untouched one keeps the spacing it had.
TEST_F(RulePages, PostsWriteTheirRules) {
    Start();
    // ACTION picks the operation and LIST the entry it refers to. In these cases 1 inserts before
    // the entry, 2 adds after it, 3 replaces and 4 deletes. Entries are counted among the lines
    // the page handles: LIST=1 on /USERMETH deletes PROPFIND, the second line of its file, because
    // GET is a standard method. LIST=9 with two rules falls back to rule 2, whereas entry 0 is
    // refused.
    const Edit cases[] = {
        {"disabled method enabled in place", "Port 80\nDisable PUT\n" + kStandard, "/METHENAB", Methods(""),
         "Port 80\nEnable       PUT\n" + kStandard, "1", ""},
        {"new Disable before the first Enable", "Port 80\n" + kStandard + "Disable PUT\n", "/METHENAB",
         Methods("PUT OPTIONS"),
         "Port 80\nEnable GET\nEnable HEAD\nEnable POST\nEnable DELETE\nDisable      OPTIONS\nEnable TRACE\n"
         "Enable CONNECT\nDisable PUT\n",
         "1", ""},
        {"handler kept", "Port 80\nEnable GET\n", "/METHENAB", Methods("HEAD POST PUT DELETE OPTIONS TRACE CONNECT", "&GETHANDLER=%2Fbin%2Fg"),
         // new Disable lines go before the first Enable line
         "Port 80\nDisable      HEAD\nDisable      POST\nDisable      PUT\nDisable      DELETE\nDisable      OPTIONS\n"
         "Disable      TRACE\nDisable      CONNECT\nEnable       GET       /bin/g\n",
         "1", ""},
        {"fail rule with a blank replacement", "Pass /a/* /d/*\nPass /b/* /e/*\n", "/MPFRULE",
         "ACTIONA=Fail&URLTEMPLATE=%2Fsecret%2F*&FILEPATH=&ACTION=1&LIST=2",
         "Pass /a/* /d/*\nFail       /secret/*   \nPass /b/* /e/*\n", "1", ""},
        {"rule without template", "Pass /a/* /d/*\n", "/MPFRULE", "ACTIONA=Pass&URLTEMPLATE=&FILEPATH=%2Fx&ACTION=1",
         "Pass /a/* /d/*\n", "3", "No URL request template was entered"},
        {"rule without replacement", "Pass /a/* /d/*\n", "/MPFRULE", "ACTIONA=Map&URLTEMPLATE=%2Fq&ACTION=1",
         "Pass /a/* /d/*\n", "3", "No replacement for path was entered"},
        {"entry beyond the table replaces the last rule", "Pass /a/* /d/*\nMap /m /n\nPort 80\n", "/MPFRULE",
         "ACTIONA=Proxy&URLTEMPLATE=%2Fp%2F*&FILEPATH=http%3A%2F%2Fo%2F*&IPADDRESS=10.1.1.1&ACTION=3&LIST=9",
         "Pass /a/* /d/*\nProxy       /p/*  http://o/*  10.1.1.1\nPort 80\n", "1", ""},
        {"rule deleted", "Pass /a/* /d/*\nMap /m /n\n", "/MPFRULE", "ACTION=4&LIST=1", "Map /m /n\n", "1", ""},
        {"four-value type", "Port 80\n", "/ADDTYPE",
         "ADDTYPEA=.x&ADDTYPEB=text%2Fx&ADDTYPEC=binary&ADDTYPED=1.0&ADDTYPEE=&ACTION=2&LIST=1",
         "Port 80\nAddType        .x  text/x  binary  1.0\n", "1", ""},
        {"type insert with a value missing", "Port 80\n", "/ADDTYPE", "ADDTYPEA=.x&ACTION=1", "Port 80\n", "3", ""},
        {"encoding replace with entry 0", "AddEncoding .z gzip 1\n", "/ADDENCOD",
         "ADDEXTENSION=.gz&ADDENCODING=x-gzip&QUALITY=1.0&ACTION=3&LIST=0", "AddEncoding .z gzip 1\n", "3",
         "Required fields are missing - please reenter"},
        {"encoding replaced", "AddEncoding .z gzip 1\n", "/ADDENCOD",
         "ADDEXTENSION=.gz&ADDENCODING=x-gzip&QUALITY=1.0&ACTION=3&LIST=1", "AddEncoding       .gz  x-gzip  1.0\n", "1", ""},
        {"only user method deleted", "Enable GET\nEnable PROPFIND /bin/p\nEnable POST\n", "/USERMETH", "ACTION=4&LIST=1",
         "Enable GET\nEnable POST\n", "1", ""},
        {"user method added upper-cased", "Enable GET\n", "/USERMETH", "NEWMETHOD=mkcol&ACTION=2&LIST=1",
         "Enable GET\nEnable       MKCOL\n", "1", ""},
    };
    CheckEdits(cases);
}

TEST_F(RulePages, PagesShowMethodsAndRules) {
    WriteConf("Disable PUT /bin/put\nEnable GET /bin/<g>\nPass /a/* /d/*\nFail /x/*\n");
    Start();
    const Reply methods = Get("/METHENAB");
    EXPECT_FALSE(Marked(methods.body, "PUT", "1"));
    EXPECT_TRUE(Marked(methods.body, "GET", "1"));
    // A handler is shown for a disabled method too.
    EXPECT_EQ(InputValue(methods.body, "PUTHANDLER"), "/bin/put");
    // InputValue gives the text as it stands in the page, so the angle brackets of the handler are
    // expected in their escaped form.
    EXPECT_EQ(InputValue(methods.body, "GETHANDLER"), "/bin/&lt;g&gt;");
    const Reply rules = Get("/MPFRULE");
    // The Pass and Fail lines make entries 1 and 2. The closing tag straight after 2 shows that
    // the two method lines above them are not counted as rules.
    EXPECT_NE(rules.body.find("name='LIST'><OPTION SELECTED>1<OPTION>2</select>"), std::string::npos) << rules.body;
}

// Each row is searched for as one unbroken string. A missing content type leaves an empty cell,
// while a missing quality leaves no cell at all. CacheOnly and NoCaching share one numbering,
// which makes NoCaching entry 2.
TEST_F(RulePages, TableCellsCarryTheWordsOfTheCatalogue) {
    Start();
    const struct {
        const char *name;
        std::string conf, path, row;
    } cases[] = {
        {"content type with encoding and quality", "AddType .webp image/webp binary 1.0\n", "/ADDTYPE",
         "<tr><td>1</td><td>.webp</td><td>image/webp</td><td>binary</td><td>1.0</td></tr>"},
        {"content type of suffix and encoding only", "AddType .bin 8bit\n", "/ADDTYPE",
         "<tr><td>1</td><td>.bin</td><td></td><td>8bit</td></tr>"},
        {"encoding quality", "AddEncoding .gz x-gzip 0.5\n", "/ADDENCOD",
         "<tr><td>1</td><td>.gz</td><td>x-gzip</td><td>0.5</td></tr>"},
        {"rule kinds", "Map /a/* /b/*\nProxy /p/* http://o/*\n", "/MPFRULE",
         "<tr><td>1</td><td>map</td><td>/a/*</td><td>/b/*</td></tr>"},
        {"the second rule kind", "Map /a/* /b/*\nProxy /p/* http://o/*\n", "/MPFRULE",
         "<tr><td>2</td><td>proxy</td><td>/p/*</td><td>http://o/*</td></tr>"},
        {"cached URL lists", "CacheOnly http://a/*\nNoCaching http://b/*\n", "/PROXMAP",
         "<tr><td>2</td><td>NoCaching</td><td>http://b/*</td></tr>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is replaced while the server keeps running, so the page has to read it anew on
        // each request.
        WriteConf(c.conf);
        const Reply page = Get(c.path);
        EXPECT_NE(page.body.find(c.row), std::string::npos) << page.body;
    }
}

}  // namespace
}  // namespace serverconfig_test
