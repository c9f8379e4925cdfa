// The server settings pages through lighttpd: what a post writes, what a
// page shows.

#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

// One post and its outcome, filled by position. Types in these tests are 1 for done, 2 for done
// with an adjusted value and 3 for refused. An empty message means the message is not compared. As
// an empty after stands for "unchanged", a case cannot expect an empty file.
struct PostCase {
    const char *name;
    std::string before;
    std::string path;
    std::string body;
    std::string after;  // the configuration afterwards ("" = unchanged)
    std::string type;
    std::string message;
};

class ServerPages : public CgiSite {
protected:
    // Runs the cases against a server that the test has already started. Each case writes its own
    // configuration first, so no case builds on the result of an earlier one.
    void Check(const std::vector<PostCase> &cases) {
        for (const PostCase &c : cases) {
            SCOPED_TRACE(c.name);
            WriteConf(c.before);
            const Reply reply = Post(c.path, c.body);
            // A failed ASSERT returns from Check, which skips the remaining cases, but the calling
            // test goes on after the call.
            ASSERT_EQ(reply.status, 200) << reply.head;
            // The whole file is compared, so a changed blank, line end or neighbouring line fails
            // the case as well.
            EXPECT_EQ(Conf(), c.after.empty() ? c.before : c.after);
            EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
            if (!c.message.empty()) {
                EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
            }
        }
    }
};

// The message expected with type 1 throughout these cases.
const std::string kDone = "The requested configuration changes have been completed successfully.";

// The posted list 80,,8080 loses its empty item: Port 80 keeps its line and 8080 stands where 81
// was. An empty value is not treated alike everywhere: DNSLOOKUP= writes the directive without a
// value, ADMINPORT= removes the line, and a PORT of blanks is refused. When a field is posted
// twice, as a checkbox with a hidden default is, the last value counts. A new UserID replaces the
// whole line, including the text after the #.
TEST_F(ServerPages, BasicPostsWriteTheirLines) {
    Start();
    Check({
        {"two ports", "Port 80\nHostName h\nPort 81\n", "/BASIC", "PORT=80%2C%2C8080",
         "Port 80\nHostName h\nPort     8080\n", "1", kDone},
        {"administration port equal to a port", "Port 80\n", "/BASIC", "PORT=80,8080&ADMINPORT=8080", "", "3",
         "Aministrator Port cannot be same as Port"},
        {"blank port", "Port 80\n", "/BASIC", "PORT=+++", "", "3", "Required fields are missing - please reenter"},
        {"empty DNS lookup is written", "Port 80\nDNS-Lookup On\n", "/BASIC", "DNSLOOKUP=",
         "Port 80\nDNS-Lookup       \n", "1", kDone},
        {"checkbox after its hidden default", "Port 80\n", "/BASIC", "DNSLOOKUP=Off&DNSLOOKUP=On",
         "Port 80\nDNS-Lookup       On\n", "1", kDone},
        {"imbeds and administration port", "Port 80\nAdminPort 9\nImbeds Off\n", "/BASIC",
         "IMBED=On&IMBEDOPT=SSIonly&ADMINPORT=+8008+", "Port 80\nAdminPort       8008\nImbeds   On   SSIonly\n", "1", kDone},
        {"administration port removed", "Port 80\nAdminPort 9\n", "/BASIC", "ADMINPORT=", "Port 80\n", "1", kDone},
        {"directive field in the file that holds it", "Port 80\nUserID a # me\n", "/BASIC", "UserID=www&PUSHBUTTON=Apply",
         "Port 80\nUserID       www\n", "1", kDone},
        {"field that is no directive", "Port 80\n", "/BASIC", "SERVERROOTX=1", "", "3", ""},
    });
}

TEST_F(ServerPages, BasicShowsTheCurrentSettings) {
    WriteConf("Port 80  \nPort 8080\r\nHostName <b>x</b>\nImbeds Files SSIonly\nImbeds On html\nUserID www\n");
    Start();
    const Reply reply = Get("/BASIC");
    // The two Port lines are joined with a comma, without the trailing blanks of the first or the
    // carriage return of the second.
    EXPECT_EQ(InputValue(reply.body, "PORT"), "80,8080");
    EXPECT_EQ(InputValue(reply.body, "HostName"), "&lt;b&gt;x&lt;/b&gt;");
    EXPECT_EQ(reply.body.find("<b>x</b>"), std::string::npos);
    EXPECT_EQ(InputValue(reply.body, "UserID"), "www");
    // The configuration has no GroupID line, so this is the value the page falls back on.
    EXPECT_EQ(InputValue(reply.body, "GroupID"), "nobody");
    EXPECT_TRUE(Marked(reply.body, "IMBED", "On"));
    EXPECT_FALSE(Marked(reply.body, "IMBED", "Files")) << "the last Imbeds line decides";
    EXPECT_FALSE(Marked(reply.body, "IMBED", "Off"));
    EXPECT_FALSE(Marked(reply.body, "IMBEDOPT", "SSIonly"));
    EXPECT_TRUE(Marked(reply.body, "IMBEDOPT", "html")) << "any Imbeds line with html";
    EXPECT_TRUE(Marked(reply.body, "BindSpecific", "Off")) << "off when absent";

    // With neither Port nor Imbeds in the file, the page shows port 80 and Imbeds Off.
    WriteConf("HostName h\n");
    const Reply defaults = Get("/BASIC");
    EXPECT_EQ(InputValue(defaults.body, "PORT"), "80");
    EXPECT_TRUE(Marked(defaults.body, "IMBED", "Off"));
}

// A form value as a browser sends it.
std::string Encoded(const std::string &value) {
    // Letters, digits and / . - _ stay as they are, a blank becomes + and other bytes become %
    // with two hex digits: "kov proxy" turns into "kov+proxy" and a comma into "%2C".
    std::string out;
    // The bytes are read as unsigned because std::isalnum needs a value in that range, and because
    // a negative char would print as more than two hex digits.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            // Room for the percent sign, two digits and the closing null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Posts back what the page shows in the named fields, as Apply without a
// change does.
std::string ShownFields(const std::string &page, const std::vector<std::string> &names) {
    // A page that shows the ports 8080,3128,81 gives "PORT=8080%2C3128%2C81". The values are taken
    // as they stand in the page and are not unescaped, so this suits only values without
    // characters that the page escapes, such as <.
    std::string body;
    for (const std::string &name : names)
        body += (body.empty() ? "" : "&") + name + "=" + Encoded(InputValue(page, name));
    return body;
}

// The lines mix carriage returns, tabs, double blanks and trailing blanks. The shown value runs
// from the first character after the gap to the last one before the trailing blanks, and the #
// text on the ServerRoot line belongs to it.
TEST_F(ServerPages, PathsWithBlanksAreShownWholeAndKeptByAnUnchangedPost) {
    Start();
    const struct {
        const char *name;
        std::string conf, path;
        // The values expected in the page, by field. The fields in posted are the ones sent back,
        // and they may include one that is not checked here, as PORT is in the first case.
        std::map<std::string, std::string> shown;
        std::vector<std::string> posted;
    } cases[] = {
        {"basic settings",
         "Port 80\r\nPidFile /var/run/kov proxy.pid\r\nServerRoot  /opt/kov root   # where it lives\r\n", "/BASIC",
         {{"PidFile", "/var/run/kov proxy.pid"}, {"ServerRoot", "/opt/kov root   # where it lives"}},
         {"PORT", "PidFile", "ServerRoot"}},
        {"log files",
         "AccessLog /var/log/kov proxy/access\r\nErrorLog\t/var/log/kov proxy/error \r\nEventLog /var/log/events\n"
         "ProxyAccessLog /var/log/kov proxy/proxy\nCacheAccessLog /var/log/kov proxy/cache\n",
         "/LOGFILES",
         {{"AccessLog", "/var/log/kov proxy/access"}, {"ErrorLog", "/var/log/kov proxy/error"},
          {"EventLog", "/var/log/events"}, {"ProxyAccessLog", "/var/log/kov proxy/proxy"},
          {"CacheAccessLog", "/var/log/kov proxy/cache"}},
         {"AccessLog", "ErrorLog", "EventLog", "ProxyAccessLog", "CacheAccessLog"}},
        {"cache settings", "CacheAccessLog /var/log/kov proxy/cache\r\n", "/PROXCACH",
         {{"CacheAccessLog", "/var/log/kov proxy/cache"}}, {"CacheAccessLog"}},
        {"proxy services", "ProxyAccessLog /var/log/kov proxy/proxy\r\n", "/PROXSERV",
         {{"ProxyAccessLog", "/var/log/kov proxy/proxy"}}, {"ProxyAccessLog"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.conf);
        const Reply page = Get(c.path);
        for (const auto &[name, value] : c.shown) EXPECT_EQ(InputValue(page.body, name), value) << name;
        const Reply posted = Post(c.path, ShownFields(page.body, c.posted));
        EXPECT_EQ(StatusItem(posted.body, "type"), "1");
        EXPECT_EQ(Conf(), c.conf) << "an unchanged value leaves its line, comment and line end included";
    }
    // a changed path is written whole
    WriteConf("Port 80\nPidFile /var/run/kov proxy.pid\n");
    // The + signs stand for blanks. The value differs from the one in the file, so the line is
    // rewritten with the wide gap.
    Post("/BASIC", "PidFile=%2Fvar%2Frun%2Fkov+proxy+2.pid");
    EXPECT_EQ(Conf(), "Port 80\nPidFile       /var/run/kov proxy 2.pid\n");
}

TEST_F(ServerPages, IndentedPortLinesAreShownByTheirValues) {
    // The three lines differ in indentation, gap and ending, so comparing them by value is the
    // only way to find all three ports.
    const std::string conf = "Port 8080\n\tPort 3128\r\n  Port   81  \n";
    WriteConf(conf);
    Start();
    const Reply page = Get("/BASIC");
    EXPECT_EQ(InputValue(page.body, "PORT"), "8080,3128,81");
    const Reply posted = Post("/BASIC", ShownFields(page.body, {"PORT"}));
    EXPECT_EQ(StatusItem(posted.body, "type"), "1") << StatusItem(posted.body, "message");
    // The post names the same ports, so each line has to be recognised as already present and keep
    // its indentation and line end.
    EXPECT_EQ(Conf(), conf);
}

// Valid ports run from 1 to 65535. One bad item refuses the whole list, so 8080,0 does not write
// 8080 either. The value 99999999999 does not fit in 32 bits and still has to be refused, not
// wrapped into range. Repeats keep their first position: 8080,81,8080 gives 8080 and then 81, and
// the old Port 80 line goes because it is not in the list.
TEST_F(ServerPages, PortsOutsideTheirRangeAreRefusedAndRepeatsWrittenOnce) {
    Start();
    const std::string refused = "The value entered for PORT is not valid";
    Check({
        {"zero", "Port 80\n", "/BASIC", "PORT=0", "", "3", refused},
        {"one above the range", "Port 80\n", "/BASIC", "PORT=65536", "", "3", refused},
        {"far above", "Port 80\n", "/BASIC", "PORT=70000", "", "3", refused},
        {"more digits than any port", "Port 80\n", "/BASIC", "PORT=99999999999", "", "3", refused},
        {"one bad item of a list", "Port 80\n", "/BASIC", "PORT=8080%2C0", "", "3", refused},
        {"a repeated port", "Port 80\n", "/BASIC", "PORT=8080%2C8080", "Port     8080\n", "1", kDone},
        {"repeated among others", "Port 80\n", "/BASIC", "PORT=8080%2C81%2C8080", "Port     8080\nPort     81\n", "1",
         kDone},
        {"the edges of the range", "Port 80\n", "/BASIC", "PORT=1%2C65535", "Port     1\nPort     65535\n", "1", kDone},
    });
}

// The name of the page's input as the page spells it, found without regard
// to case; empty when the page has no such input.
std::string SpelledName(const std::string &page, const std::string &name) {
    // The quotes belong to the search text, so a longer name that merely begins or ends with the
    // wanted one does not match.
    const std::string wanted = "name='" + name + "'";
    // The bound is written as a sum because the sizes are unsigned: a subtraction would wrap round
    // on a page shorter than the search text. The 6 skips the characters name=' so that only the
    // name is returned, in the page's own spelling: asking for MAXACTIVETHREADS gives
    // "MaxActiveThreads".
    for (size_t at = 0; at + wanted.size() <= page.size(); ++at)
        if (strncasecmp(page.c_str() + at, wanted.c_str(), wanted.size()) == 0) return page.substr(at + 6, name.size());
    return "";
}

TEST_F(ServerPages, DirectiveFieldsAreWrittenAsTheDirectivesAreSpelled) {
    // The thread case needs this argument: with "0", as the next test shows, 60 threads would be
    // cut to 40.
    Start("3");
    // The fields are given in capitals and the expected lines in the directive's own spelling, so
    // a case passes only if the page's input carries that spelling.
    const struct {
        const char *path, *field, *value, *line;
    } cases[] = {
        {"/PERFORMA", "MAXACTIVETHREADS", "60", "MaxActiveThreads       60\n"},
        {"/LOGFILES", "ACCESSLOG", "/var/log/a", "AccessLog       /var/log/a\n"},
        {"/LOGFILES", "ERRORLOG", "/var/log/e", "ErrorLog       /var/log/e\n"},
        {"/LOGFILES", "EVENTLOG", "/var/log/v", "EventLog       /var/log/v\n"},
        {"/LOGFILES", "PROXYACCESSLOG", "/var/log/p", "ProxyAccessLog       /var/log/p\n"},
        {"/LOGFILES", "LOGTOSYSLOG", "On", "LogToSysLog       On\n"},
        {"/ARCHIVE", "LOGARCHIVE", "Purge", "LogArchive       Purge\n"},
        {"/ARCHIVE", "COMPRESSCOMMAND", "gzip", "CompressCommand       gzip\n"},
        {"/PROXCACH", "CACHING", "On", "Caching       On\n"},
        {"/PROXCACH", "CACHEACCESSLOG", "/var/log/c", "CacheAccessLog       /var/log/c\n"},
        {"/PROXBEHA", "CONTINUECACHING", "80", "ContinueCaching       80\n"},
        {"/PROXGC", "GC", "On", "Gc       On\n"},
        {"/PROXEXP", "CACHETIMEMARGIN", "5", "CacheTimeMargin       5\n"},
        {"/DIRICONS", "DIRSHOWICONS", "On", "DirShowIcons       On\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.field);
        WriteConf("Port 80\n");
        // The line is written with the name that was posted. Taking the name from the page
        // therefore posts what a browser would send.
        const std::string name = SpelledName(Get(c.path).body, c.field);
        // Without a name the post would be only "=60", so the test ends here.
        ASSERT_FALSE(name.empty());
        const Reply posted = Post(c.path, name + "=" + Encoded(c.value));
        EXPECT_EQ(StatusItem(posted.body, "type"), "1") << StatusItem(posted.body, "message");
        EXPECT_EQ(Conf(), std::string("Port 80\n") + c.line);
    }
    // names compare without case: a line written in capitals is still the directive's line
    WriteConf("Port 80\nMAXACTIVETHREADS       60\n");
    // The line in capitals is replaced, not joined by a second one, and takes the spelling of the
    // posted name.
    Post("/PERFORMA", "MaxActiveThreads=70");
    EXPECT_EQ(Conf(), "Port 80\nMaxActiveThreads       70\n");
}

// The argument of Start decides whether the thread limit applies. With "0" a request for 60 is
// written as 40 and reported with type 2, while 30 passes unchanged. The three time-out fields
// become one line that leaves out the zero seconds but keeps a blank at the end.
TEST_F(ServerPages, PerformanceCapsThreadsOfALimitedEdition) {
    Start("0");
    Check({
        {"above the limit", "Port 80\nMaxActiveThreads 10\n", "/PERFORMA", "MaxActiveThreads=60",
         "Port 80\nMaxActiveThreads       40\n", "2",
         "Threads specified exceeds allowable limit - defaulting to max allowed (40)."},
        {"within the limit", "MaxActiveThreads 10\n", "/PERFORMA", "MaxActiveThreads=30",
         "MaxActiveThreads       30\n", "1", kDone},
        {"persistent time-out", "PersistTimeout 1 hours\n", "/PERFORMA",
         "PERSISTTIMEOUTHRS=1&PERSISTTIMEOUTMINS=30&PERSISTTIMEOUTSECS=0",
         "PersistTimeout       1 hours 30 minutes \n", "1", kDone},
    });
    // The server has to be restarted because the edition is given to Start. With "3" the value 600
    // is written as posted.
    Stop();
    Start("3");
    Check({{"no limit", "MaxActiveThreads 10\n", "/PERFORMA", "MAXACTIVETHREADS=600", "MAXACTIVETHREADS       600\n",
            "1", kDone}});
}

// Parts that are zero are left out, so 0 hours, 5 minutes and 0 seconds become "5 minutes". When
// all three are zero, every line of that directive goes, here both InputTimeout lines. A post
// without any time-out field changes nothing and still reports success. A part that is not posted
// counts as zero, as for SCRIPTTIMEOUTSECS=45 alone.
TEST_F(ServerPages, TimeoutsFollowTheTimeoutRule) {
    Start();
    Check({
        {"five minutes", "Port 80\nInputTimeout 1 hours\nReadTimeout 5 minutes\n", "/TIMEOUT",
         "INPUTTIMEOUTHRS=0&INPUTTIMEOUTMINS=5&INPUTTIMEOUTSECS=0",
         "Port 80\nInputTimeout         5 minutes \nReadTimeout 5 minutes\n", "1", kDone},
        {"all zero removes", "InputTimeout 1 hours\nPort 80\nInputTimeout 2 hours\n", "/TIMEOUT",
         "INPUTTIMEOUTHRS=0&INPUTTIMEOUTMINS=0&INPUTTIMEOUTSECS=0", "Port 80\n", "1", kDone},
        {"nothing posted", "InputTimeout 1 hours\n", "/TIMEOUT", "PUSHBUTTON=Apply", "", "1", kDone},
        {"seconds of the script time-out", "Port 80\n", "/TIMEOUT", "SCRIPTTIMEOUTSECS=45",
         "Port 80\nScriptTimeout        45 seconds \n", "1", kDone},
    });
    WriteConf("ReadTimeout 2 hours 7 minutes 9 seconds\n");
    const Reply reply = Get("/TIMEOUT");
    // The field name ties this check to the hours list of ReadTimeout. The two checks below look
    // for the marked option alone, and the minutes and seconds differ so that neither can stand in
    // for the other.
    EXPECT_NE(reply.body.find("name='READTIMEOUTHRS'><OPTION>0<OPTION>1<OPTION SELECTED>2<OPTION>3"), std::string::npos);
    EXPECT_NE(reply.body.find("<OPTION SELECTED>7<OPTION>8"), std::string::npos);
    EXPECT_NE(reply.body.find("<OPTION SELECTED>9<OPTION>10"), std::string::npos);
}

// A field the page does not know refuses the whole post even when it is empty: with UNUSED= the
// AccessLog line stays as it was, while PUSHBUTTON is accepted. Existing lines are found without
// regard to case and rewritten in the posted spelling. An empty SNMPENABLED leaves SNMP without a
// value, but an empty SNMPCOMMUNITY removes its line.
TEST_F(ServerPages, LogArchiveAndSnmpPages) {
    Start();
    Check({
        {"log file", "AccessLog /a\n", "/LOGFILES", "ACCESSLOG=/var/log/access&UNUSED=", "", "3", ""},
        {"log files", "AccessLog /a\n", "/LOGFILES", "ACCESSLOG=/var/log/access&PUSHBUTTON=x",
         "ACCESSLOG       /var/log/access\n", "1", kDone},
        {"purge", "LogArchive none\n", "/ARCHIVE", "LOGARCHIVE=Purge&PURGEAGE=7",
         "LOGARCHIVE       Purge\nPURGEAGE       7\n", "1", kDone},
        {"SNMP switched empty", "SNMP on\nSNMPCommunity x\n", "/SNMPMIB", "SNMPENABLED=&SNMPCOMMUNITY=",
         "SNMP       \n", "1", kDone},
    });
    WriteConf("LogArchive Purge\n");
    EXPECT_NE(Get("/ARCHIVE").body.find("value='Purge' SELECTED>"), std::string::npos);
    // The configuration has the word in lower case and the page's option is None, so the match has
    // to ignore case.
    WriteConf("LogArchive none\n");
    EXPECT_NE(Get("/ARCHIVE").body.find("value='None' SELECTED>"), std::string::npos);
    WriteConf("Port 80\n");
    EXPECT_EQ(InputValue(Get("/SNMPMIB").body, "SNMPCOMMUNITY"), "") << "no built-in community";
}

}  // namespace
}  // namespace serverconfig_test
