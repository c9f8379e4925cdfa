/*
 * Drives the message and text helpers directly, without a daemon. A message is picked by a level
 * and a number, and the level the logs were opened with decides which stream files receive it, so
 * the logging tests send messages first and then read the files back. The remaining tests compare
 * returned strings: raw message formats, and the normal forms of packets, paths and DNs.
 */
#include "acl/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "acl/text_utils.h"
#include "log_capture.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

using namespace acl;
using acl_test::LogCapture;

// At level 1 the messages of levels 2 and 4 must leave no trace at all: neither their text in the
// error file nor an empty stream file of their own.
TEST(PacMessages, LevelOneWritesOnlyTheErrorFile) {
    LogCapture logs(1);
    pac_msg(1, 39, "/nowhere");
    pac_msg(2, 10);
    pac_msg(4, 11, "BM:01|EM:00|");
    EXPECT_NE(logs.errors().find("PAC_ERROR: Could not open file /nowhere\n"), std::string::npos);
    EXPECT_EQ(logs.errors().find("startup"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(logs.directory() + "/PacLog_Server." + pac_get_date()));
    EXPECT_FALSE(std::filesystem::exists(logs.directory() + "/PacTra_Server." + pac_get_date()));
}

TEST(PacMessages, LevelSixAddsEveryStreamAndTracesEverything) {
    LogCapture logs(6);
    pac_msg(2, 10);
    pac_msg(4, 14, "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
    pac_msg(6, 38);
    pac_msg(61, 8, 1);  // deep trace: above the debug level
    EXPECT_NE(logs.stream("PacLog").find("acld startup procedure has completed normally"), std::string::npos);
    // Frames are written with blanks for bars, and the closing bracket follows the last field.
    EXPECT_NE(logs.stream("PacPac").find("Received [BM:01 GS:0001 MJ:02 MN:41 MC:A EM:02] from server"),
              std::string::npos);
    const std::string traces = logs.stream("PacTra");
    EXPECT_NE(traces.find("acld has received a bad packet"), std::string::npos);
    EXPECT_NE(traces.find("acld startup procedure"), std::string::npos);
    EXPECT_EQ(traces.find("Checking LDAP bind array"), std::string::npos);
}

TEST(PacMessages, UnknownNumberShowsMessageOne) {
    // The formats come back unexpanded, so %d is still in place. Number 0 is a valid entry of
    // level 6, while 999 is not one of level 1 and falls back to the error text.
    EXPECT_STREQ(pac_msg_get(1, 999), "An error occurred while trying to display a message\n");
    EXPECT_STREQ(pac_msg_get(6, 0), "A Packet was received with length of %d\n");
    EXPECT_STREQ(pac_msg_get(1, 90), "Opening password file: %-.064s\n");
}

TEST(PacMessages, LogFilesDoNotFollowSymlinks) {
    rez_test::TempDir target;
    rez_test::TempDir logs_dir;
    const std::string victim = target.File("victim");
    rez_test::WriteWholeFile(victim, "keep me");
    // The link has to exist before the logs are opened, under the exact name the error log of that
    // day would take.
    ASSERT_EQ(::symlink(victim.c_str(), (logs_dir.path() + "/PacErr_Server." + pac_get_date()).c_str()), 0);
    pac_msg_init("1", logs_dir.path(), "Server", 0);
    pac_msg(1, 56);
    // Closed before the read, so that any text still buffered would have reached the target by
    // then.
    pac_log_files_close();
    EXPECT_EQ(rez_test::ReadWholeFile(victim), "keep me");
}

TEST(PacMessages, NormalisesPacketsAndPaths) {
    EXPECT_EQ(pac_normalize_packet("Sent [BM:01|EM:02|]"), "Sent [BM:01 EM:02]");
    EXPECT_EQ(pac_construct_fullpath("/opt/home", {"server_root", "pac"}, "data"), "/opt/home/server_root/pac/data");
    EXPECT_EQ(pac_normalize_string("\t  Port", true), "port");
    EXPECT_EQ(pac_strip_leading_blank("  Value Kept "), "Value Kept ");
}

TEST(PacMessages, DnNormalFormKeepsUtf8) {
    // Blanks go after a comma or an equals sign but stay before one, so "cn = x" keeps its first
    // blank. An escaped comma is part of the value, and the blank behind it stays. Control bytes
    // are dropped, while the bytes of a UTF-8 letter pass unchanged.
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"CN=Joe, OU=Sales,  O=Acme", "cn=joe,ou=sales,o=acme"},
        {"  cn = x", "cn =x"},
        {"cn=a\\, b,o=x", "cn=a\\, b,o=x"},
        {"uid=J\xc3\xb6rg,dc=Test", "uid=j\xc3\xb6rg,dc=test"},
        {"cn=a\x01\x02,o=b", "cn=a,o=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(pac_normalize_dn(c.in), c.want);
    }
}
