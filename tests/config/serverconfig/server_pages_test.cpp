// The server settings pages through lighttpd: what a post writes, what a
// page shows.

#include <gtest/gtest.h>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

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
    void Check(const std::vector<PostCase> &cases) {
        for (const PostCase &c : cases) {
            SCOPED_TRACE(c.name);
            WriteConf(c.before);
            const Reply reply = Post(c.path, c.body);
            ASSERT_EQ(reply.status, 200) << reply.head;
            EXPECT_EQ(Conf(), c.after.empty() ? c.before : c.after);
            EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
            if (!c.message.empty()) {
                EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
            }
        }
    }
};

const std::string kDone = "The requested configuration changes have been completed successfully.";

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
    EXPECT_EQ(InputValue(reply.body, "PORT"), "80,8080");
    EXPECT_EQ(InputValue(reply.body, "HostName"), "&lt;b&gt;x&lt;/b&gt;");
    EXPECT_EQ(reply.body.find("<b>x</b>"), std::string::npos);
    EXPECT_EQ(InputValue(reply.body, "UserID"), "www");
    EXPECT_EQ(InputValue(reply.body, "GroupID"), "nobody");
    EXPECT_TRUE(Marked(reply.body, "IMBED", "On"));
    EXPECT_FALSE(Marked(reply.body, "IMBED", "Files")) << "the last Imbeds line decides";
    EXPECT_FALSE(Marked(reply.body, "IMBED", "Off"));
    EXPECT_FALSE(Marked(reply.body, "IMBEDOPT", "SSIonly"));
    EXPECT_TRUE(Marked(reply.body, "IMBEDOPT", "html")) << "any Imbeds line with html";
    EXPECT_TRUE(Marked(reply.body, "BindSpecific", "Off")) << "off when absent";

    WriteConf("HostName h\n");
    const Reply defaults = Get("/BASIC");
    EXPECT_EQ(InputValue(defaults.body, "PORT"), "80");
    EXPECT_TRUE(Marked(defaults.body, "IMBED", "Off"));
}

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
    Stop();
    Start("3");
    Check({{"no limit", "MaxActiveThreads 10\n", "/PERFORMA", "MAXACTIVETHREADS=600", "MAXACTIVETHREADS       600\n",
            "1", kDone}});
}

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
    EXPECT_NE(reply.body.find("name='READTIMEOUTHRS'><OPTION>0<OPTION>1<OPTION SELECTED>2<OPTION>3"), std::string::npos);
    EXPECT_NE(reply.body.find("<OPTION SELECTED>7<OPTION>8"), std::string::npos);
    EXPECT_NE(reply.body.find("<OPTION SELECTED>9<OPTION>10"), std::string::npos);
}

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
    WriteConf("LogArchive none\n");
    EXPECT_NE(Get("/ARCHIVE").body.find("value='None' SELECTED>"), std::string::npos);
    WriteConf("Port 80\n");
    EXPECT_EQ(InputValue(Get("/SNMPMIB").body, "SNMPCOMMUNITY"), "") << "no built-in community";
}

}  // namespace
}  // namespace serverconfig_test
