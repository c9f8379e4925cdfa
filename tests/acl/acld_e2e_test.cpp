// acld end to end: the real daemon program against a private slapd, spoken to with raw frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "acl/daemon_block.h"
#include "acl/frame.h"
#include "acl/policy.h"
#include "acl/ldap_access.h"
#include "acl/scrambler.h"
#include "acl/client/acld_exchange.h"
#include "acl/client/timeout_table.h"
#include "acld_process.h"
#include "frame_client.h"
#include "pac_conf_text.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "slapd_server.h"

using namespace acl;
using namespace acl_test;
using namespace rez_test;
using namespace std::chrono_literals;

namespace {

using Settings = AcldSettings;

struct Reply {
    std::string text;
    PacMsg msg;
    bool parsed = false;
};

Reply parse_reply(const std::optional<std::string>& text) {
    Reply reply;
    if (!text) return reply;
    reply.text = *text;
    reply.parsed = pac_parse_socket_msg(reply.text, reply.msg) == 0;
    return reply;
}

std::string auth_request(const std::string& user, const std::string& password, int detail_level = 4,
                         const std::string& url = "http://www.example.test/", int qos = 0) {
    AuthRequest request;
    request.detail_level = detail_level;
    request.user = user;
    request.password = password;
    request.ip_address = "10.0.0.9";
    request.url = url;
    request.qos = qos;
    const auto text = paczal_package_auth_info(request);
    EXPECT_TRUE(text.has_value()) << "request not buildable for " << user;
    return text.value_or("");
}

// Waits until a log stream holds a text count times; the log is watched with inotify.
bool wait_for_log(const AcldProcess& acld, const std::string& stream, const std::string& needle, int count,
                  std::chrono::milliseconds timeout) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, acld.log_dir().c_str(), IN_MODIFY | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    for (;;) {
        const std::string content = acld.log(stream);
        int seen = 0;
        for (std::size_t at = content.find(needle); at != std::string::npos; at = content.find(needle, at + 1)) ++seen;
        if (seen >= count) {
            found = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{watch, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 500))) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return found;
}

class AcldEndToEnd : public ::testing::Test {
protected:
    void start(const Settings& settings, const std::string& policy = "", std::vector<std::string> args = {"-d", "4"}) {
        port_ = FreeLoopbackPort();
        files_.pac_conf = acld_pac_conf(port_, slapd_, settings);
        files_.policy_conf = policy;
        files_.admin_password = kAdminPassword;
        acld_ = std::make_unique<AcldProcess>(files_, args);
        const auto status = acld_->wait_for_binding(30s);
        ASSERT_TRUE(status.has_value()) << acld_->log("PacErr");
        ASSERT_EQ(*status, "COMPLETE: ") << acld_->log("PacErr");
    }

    Reply ask(const std::string& request) {
        FrameClient client(port_);
        EXPECT_TRUE(client.connected());
        return parse_reply(client.exchange(request));
    }

    SlapdServer slapd_;
    AcldFiles files_;
    std::unique_ptr<AcldProcess> acld_;
    int port_ = 0;
};

}  // namespace

TEST_F(AcldEndToEnd, WritesBindingFileAndChecksPasswords) {
    start(Settings{});
    const std::string binding = ReadWholeFile(acld_->binding_file());
    EXPECT_EQ(binding, "COMPLETE: \nmypid:" + std::to_string(acld_->pid()) + "\n");
    EXPECT_EQ(std::filesystem::status(acld_->binding_file()).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    const Reply good = ask(auth_request("alice", "alicepw"));
    ASSERT_TRUE(good.parsed) << good.text;
    EXPECT_EQ(good.msg.general_status, 1);
    EXPECT_EQ(good.msg.credential_check, 1);
    EXPECT_EQ(good.msg.policy_decision, 1);

    const Reply bad = ask(auth_request("alice", "wrong"));
    ASSERT_TRUE(bad.parsed) << bad.text;
    EXPECT_EQ(bad.msg.general_status, 0);
    EXPECT_EQ(bad.msg.credential_check, 0);
    EXPECT_EQ(bad.msg.credential_status, 58);
    EXPECT_EQ(bad.msg.ldap_result, 49);
    EXPECT_NE(bad.text.find("CS:003a|"), std::string::npos);
    EXPECT_NE(bad.text.find("RS:0031|"), std::string::npos);

    const Reply empty = ask(auth_request("alice", ""));
    EXPECT_EQ(empty.msg.general_status, 0);

    // Frames are logged with the password hidden.
    EXPECT_TRUE(wait_for_log(*acld_, "PacPac", "PW:xxxx", 3, 10s));
    EXPECT_EQ(acld_->log("PacPac").find("alicepw"), std::string::npos);
}

TEST_F(AcldEndToEnd, UserNamesAreEscapedInFiltersAndUtf8DnsKept) {
    start(Settings{});
    for (const char* user : {"*", ")(uid=*", "al*", "alice)(uid=*"}) {
        SCOPED_TRACE(user);
        const Reply reply = ask(auth_request(user, "alicepw", 8));
        ASSERT_TRUE(reply.parsed) << reply.text;
        EXPECT_EQ(reply.msg.general_status, 0);
        EXPECT_EQ(reply.msg.dn, "Unknown");
    }
    const Reply jorg = ask(auth_request("j\xc3\xb6rg", "joergpw", 8, "http://x/", 1));
    ASSERT_TRUE(jorg.parsed) << jorg.text;
    EXPECT_EQ(jorg.msg.general_status, 1);
    EXPECT_EQ(jorg.msg.dn, "uid=j\xc3\xb6rg,ou=people,dc=example,dc=test");
    EXPECT_NE(jorg.text.find("QC:GL:cn=staff,ou=groups,dc=example,dc=test"), std::string::npos) << jorg.text;
}

TEST_F(AcldEndToEnd, GroupAndUrlPoliciesDecide) {
    Settings settings;
    settings.authorization = "secondary";
    start(settings,
          "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n"
          "[POLICY01]\nid:cn=admins,ou=groups,dc=example,dc=test\ntype:0\ngrant:FALSE\n"
          "[POLICY01]\nid:http://blocked.test/*\ntype:4\ngrant:FALSE\nexception_entry:http://blocked.test/public\n");
    const Reply alice = ask(auth_request("alice", "alicepw", 4, "http://fine.test/"));
    EXPECT_EQ(alice.msg.general_status, 1) << alice.text;
    EXPECT_EQ(alice.msg.policy_status, 0x9900);

    const Reply bob = ask(auth_request("bob", "bobpw", 4, "http://fine.test/"));
    EXPECT_EQ(bob.msg.general_status, 0) << bob.text;
    EXPECT_EQ(bob.msg.policy_decision, 0);
    EXPECT_EQ(bob.msg.policy_status, 2);
    EXPECT_EQ(bob.msg.policy_index, 1);

    const Reply blocked = ask(auth_request("alice", "alicepw", 4, "http://blocked.test/secret"));
    EXPECT_EQ(blocked.msg.general_status, 0) << blocked.text;
    EXPECT_EQ(blocked.msg.policy_status, 3);

    const Reply exception = ask(auth_request("alice", "alicepw", 4, "http://blocked.test/public"));
    EXPECT_EQ(exception.msg.general_status, 1) << exception.text;

    // Credentials first: a wrong password is refused before any policy is looked at.
    const Reply wrong = ask(auth_request("alice", "wrong", 4, "http://blocked.test/public"));
    EXPECT_EQ(wrong.msg.general_status, 0);
    EXPECT_EQ(wrong.msg.credential_status, 58);
    EXPECT_EQ(wrong.msg.policy_status, 0);
}

TEST_F(AcldEndToEnd, CachesAnswerStatisticsAndForgetOldPasswords) {
    Settings settings;
    settings.cred_cache = true;
    settings.policy_cache = true;
    start(settings);
    FrameClient client(port_);
    ASSERT_TRUE(client.connected());
    const Reply first = parse_reply(client.exchange(auth_request("alice", "alicepw")));
    EXPECT_EQ(first.msg.general_status, 1);
    EXPECT_EQ(first.msg.credential_cached, 0);
    const Reply second = parse_reply(client.exchange(auth_request("alice", "alicepw")));
    EXPECT_EQ(second.msg.general_status, 1);
    EXPECT_EQ(second.msg.credential_cached, 1);

    const auto statistics = client.exchange(pac_build_cache_stats_request(1));
    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(*statistics, "BM:03|GS:0001|MJ:02|MN:41|MC:A|EN:01|CR:000001|CP:000033|MN:000100|MX:000100|EX:000600|EM:04|");
    const auto none = client.exchange(pac_build_cache_stats_request(3));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, "BM:03|GS:0000|MJ:02|MN:41|MC:A|EN:00|CR:000000|CP:000000|MN:000000|MX:000000|EX:000000|EM:04|");

    // The directory changes the password: the new one binds and replaces the cached digest.
    slapd_.set_password("uid=alice,ou=people,dc=example,dc=test", "newpw");
    const Reply changed = parse_reply(client.exchange(auth_request("alice", "newpw")));
    EXPECT_EQ(changed.msg.general_status, 1) << changed.text;
    const Reply old = parse_reply(client.exchange(auth_request("alice", "alicepw")));
    EXPECT_EQ(old.msg.general_status, 0) << old.text;
    EXPECT_EQ(old.msg.credential_status, 58);
}

TEST_F(AcldEndToEnd, LdapOutageIsReportedAndHealsWithinTheUpkeepInterval) {
    start(Settings{});
    EXPECT_EQ(ask(auth_request("alice", "alicepw")).msg.general_status, 1);
    slapd_.stop();
    const Reply down = ask(auth_request("alice", "alicepw"));
    ASSERT_TRUE(down.parsed) << down.text;
    EXPECT_EQ(down.msg.general_status, 0);
    EXPECT_EQ(down.msg.credential_status, 63) << down.text;
    const Reply still_down = ask(auth_request("alice", "alicepw"));
    EXPECT_EQ(still_down.msg.credential_status, 63) << still_down.text;

    slapd_.start();
    const auto back = std::chrono::steady_clock::now();
    // The upkeep thread binds again within its 20-second pass; ask until then.
    bool granted = false;
    while (!granted && std::chrono::steady_clock::now() - back < 45s) {
        granted = ask(auth_request("alice", "alicepw")).msg.general_status == 1;
        if (!granted) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 500);  // pacing between attempts, not a wait for an event
        }
    }
    EXPECT_TRUE(granted);
    EXPECT_LT(std::chrono::steady_clock::now() - back, 25s);
}

TEST_F(AcldEndToEnd, HangupReloadsTheConfiguration) {
    Settings settings;
    settings.authorization = "secondary";
    start(settings, "");
    EXPECT_EQ(ask(auth_request("alice", "alicepw")).msg.general_status, 1);
    WriteWholeFile(acld_->config_dir() + "/pacpolicy.conf",
               "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n"
               "[POLICY01]\nid:uid=alice,ou=people,dc=example,dc=test\ntype:1\ngrant:FALSE\npropagate:TRUE\n");
    acld_->signal(SIGHUP);
    ASSERT_TRUE(wait_for_log(*acld_, "PacErr", "acld caught signal: 1 ", 1, 10s));
    ASSERT_TRUE(wait_for_log(*acld_, "PacLog", "Establishing LDAP binds", 2, 10s));
    const Reply after = ask(auth_request("alice", "alicepw"));
    EXPECT_EQ(after.msg.general_status, 0) << after.text;
    EXPECT_EQ(after.msg.policy_status, 2);
    EXPECT_EQ(ask(auth_request("bob", "bobpw")).msg.general_status, 1);

    // The reconfigure request does the same and answers GS 1.
    const auto reply = FrameClient(port_).exchange(pac_build_simple_request(kReconfigure));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, "BM:07|GS:0001|MJ:02|MN:41|MC:A|EM:06|");
}

TEST_F(AcldEndToEnd, FailedReloadEndsTheDaemon) {
    start(Settings{});
    WriteWholeFile(acld_->config_dir() + "/pac.conf", "[PAC_MAN_SERVER]\nhostname:127.0.0.1\n[NOT_A_STANZA]\n");
    FrameClient client(port_);
    ASSERT_TRUE(client.send_request(pac_build_simple_request(kReconfigure)));
    EXPECT_EQ(acld_->wait_exit(20s), 1);
    EXPECT_TRUE(client.closed_by_peer(5s));
}

TEST_F(AcldEndToEnd, TerminationEndsTheDaemon) {
    start(Settings{});
    FrameClient idle(port_);
    ASSERT_TRUE(idle.connected());
    acld_->signal(SIGTERM);
    EXPECT_EQ(acld_->wait_exit(20s), 1);
    EXPECT_NE(acld_->log("PacErr").find("acld caught signal: 15"), std::string::npos);
    EXPECT_NE(acld_->log("PacLog").find("acld shutdown procedure has been initiated"), std::string::npos);
    EXPECT_TRUE(idle.closed_by_peer(5s));
}

TEST_F(AcldEndToEnd, VersionCheckRefusesBacklevelClients) {
    start(Settings{});
    const std::string good = auth_request("alice", "alicepw", 4);
    const struct {
        const char* major;
        const char* minor;
        int status;
    } cases[] = {{"02", "40", 0}, {"02", "41", 1}, {"01", "99", 0}, {"03", "41", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.major) + "." + c.minor);
        std::string request = good;
        request.replace(request.find("MJ:02"), 5, std::string("MJ:") + c.major);
        request.replace(request.find("MN:41"), 5, std::string("MN:") + c.minor);
        const Reply reply = ask(request);
        ASSERT_TRUE(reply.parsed) << reply.text;
        EXPECT_EQ(reply.msg.general_status, c.status);
    }
    EXPECT_NE(acld_->log("PacErr").find("The Pac Client: v2.40A is backlevel from Pac Server: v2.41A"),
              std::string::npos);
    std::string ping = pac_build_simple_request(kPing);
    ping.replace(ping.find("MN:41"), 5, "MN:40");
    FrameClient client(port_);
    EXPECT_EQ(client.exchange(ping), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
}

// One 512-byte frame holding the text.
std::string one_frame(const std::string& text) {
    std::string frame = text;
    frame.resize(kPacFrameSize, '\0');
    return frame;
}

TEST_F(AcldEndToEnd, BadFramesGetErrorRepliesOrAClosedConnection) {
    start(Settings{});
    const std::string not_served = "SQ:0001|BM:05|GS:00|MJ:02|MN:41|MC:A|EM:06|";
    const std::string bad_packet = "SQ:0000|BM:09|GS:00|MJ:02|MN:41|MC:A|EM:10|";
    const struct {
        const char* name;
        std::string bytes;
        std::string reply;
        bool closes;
    } cases[] = {
        {"no SQ field", one_frame("XX:0001|BM:01|MJ:02|MN:41|MC:A|EM:00|"), not_served, true},
        {"zero frames", one_frame("SQ:0000|BM:01|MJ:02|MN:41|MC:A|EM:00|"), not_served, true},
        {"oversize frame count", "SQ:9999|BM:05|UI:a|", not_served, true},
        {"count not digits", one_frame("SQ:00x1|BM:01|EM:00|"), not_served, true},
        {"unknown type", one_frame("SQ:0001|BM:42|MJ:02|MN:41|MC:A|EM:00|"), bad_packet, true},
        {"no end marker", one_frame("SQ:0001|BM:05|MJ:02|MN:41|MC:A|UI:a"), bad_packet, false},
        {"repeated field", one_frame("SQ:0001|BM:05|MJ:02|MN:41|MC:A|UI:a|UI:b|EM:00|"),
         bad_packet, false},
        {"binary junk", one_frame("SQ:0001|\x01\x02\xff\xfe|||"), bad_packet, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClient client(port_);
        ASSERT_TRUE(client.send_bytes(c.bytes));
        EXPECT_EQ(client.receive_reply(), c.reply);
        if (c.closes) {
            EXPECT_TRUE(client.closed_by_peer(5s));
        } else {
            EXPECT_EQ(client.exchange(pac_build_simple_request(kPing)), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
        }
    }
    // A short first frame followed by a close, and a client that vanishes mid-request.
    {
        FrameClient client(port_);
        ASSERT_TRUE(client.send_bytes("SQ:"));
    }
    {
        FrameClient client(port_);
        ASSERT_TRUE(client.send_bytes("SQ:0003|BM:05|UI:alice|PW:"));
    }
    EXPECT_EQ(FrameClient(port_).exchange(pac_build_simple_request(kPing)), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
}

TEST_F(AcldEndToEnd, ClientsThatResetTheConnectionDoNotHurtTheDaemon) {
    start(Settings{});
    const std::string request = auth_request("alice", "alicepw", 8, "http://x/" + std::string(1500, 'r'));
    for (int i = 0; i < 20; ++i) {
        FrameClient client(port_);
        ASSERT_TRUE(client.send_request(request));
        client.reset_on_close();  // the reply then meets a reset connection
    }
    EXPECT_EQ(FrameClient(port_).exchange(pac_build_simple_request(kPing)), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
    EXPECT_EQ(ask(auth_request("bob", "bobpw")).msg.general_status, 1);
    // The replies met the reset: the send failed, was reported, and only that connection ended.
    EXPECT_TRUE(wait_for_log(*acld_, "PacErr", "routine: send )", 1, 10s)) << acld_->log("PacErr");
}

TEST_F(AcldEndToEnd, LongRequestsTravelInSeveralFrames) {
    start(Settings{});
    const std::string url = "http://www.example.test/" + std::string(3000, 'p');
    const std::string request = auth_request("alice", "alicepw", 2, url);
    ASSERT_GT(pac_frame_count(request.size()), 6);
    FrameClient client(port_);
    const Reply reply = parse_reply(client.exchange(request));
    EXPECT_EQ(reply.msg.general_status, 1) << reply.text;
    // The same connection goes on with a one-frame request.
    EXPECT_EQ(client.exchange(pac_build_simple_request(kPing)), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
}

TEST_F(AcldEndToEnd, TerminateThreadEndsOnlyThatConnection) {
    start(Settings{});
    FrameClient first(port_);
    FrameClient second(port_);
    EXPECT_EQ(first.exchange(pac_build_simple_request(kTerminateThread)), "BM:11|GS:0001|MJ:02|MN:41|MC:A|EM:12|");
    EXPECT_TRUE(first.closed_by_peer(5s));
    EXPECT_EQ(second.exchange(pac_build_simple_request(kPing)), "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|");
}

TEST_F(AcldEndToEnd, ServingThreadsAreBounded) {
    start(Settings{});
    const std::string ping_ack = "BM:01|GS:0001|MJ:02|MN:41|MC:A|EM:02|";
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int i = 0; i < 128; ++i) {
        clients.push_back(std::make_unique<FrameClient>(port_));
        ASSERT_EQ(clients.back()->exchange(pac_build_simple_request(kPing)), ping_ack) << i;
    }
    FrameClient extra(port_);
    EXPECT_EQ(extra.receive_reply(), "SQ:0001|BM:05|GS:00|MJ:02|MN:41|MC:A|EM:06|");
    EXPECT_TRUE(extra.closed_by_peer(5s));
    EXPECT_TRUE(clients.back()->exchange(pac_build_simple_request(kTerminateThread)).has_value());
    EXPECT_TRUE(clients.back()->closed_by_peer(5s));
    EXPECT_EQ(FrameClient(port_).exchange(pac_build_simple_request(kPing)), ping_ack);
}

TEST_F(AcldEndToEnd, ClearPasswordFileIsRewrittenScrambled) {
    Settings settings;
    start(settings);
    const std::string stored = ReadWholeFile(acld_->creds_dir() + "/pac_ldap.cred");
    ASSERT_EQ(stored.rfind(kScrambledEntryMarker, 0), 0u) << stored;
    EXPECT_EQ(stored.find(kAdminPassword), std::string::npos);
    std::string scrambled = stored.substr(std::string(kScrambledEntryMarker).size());
    scrambled = scrambled.substr(0, scrambled.find('\n'));
    char* clear = nullptr;
    ASSERT_EQ(paccry_utils_decode_buffer(&clear, scrambled.c_str()), 0);
    EXPECT_STREQ(clear, kAdminPassword);
    paccry_utils_decode_buffer_free(clear);
    EXPECT_EQ(ask(auth_request("bob", "bobpw")).msg.general_status, 1);
}

TEST_F(AcldEndToEnd, AnonymousAdminBindStillFindsUsers) {
    Settings settings;
    settings.admin_dn = "NULL";
    start(settings);
    EXPECT_EQ(ask(auth_request("bob", "bobpw")).msg.general_status, 1);
    EXPECT_EQ(ask(auth_request("bob", "nope")).msg.general_status, 0);
}

TEST_F(AcldEndToEnd, LdapOverSsl) {
    Settings settings;
    settings.ssl = true;
    port_ = FreeLoopbackPort();
    files_.pac_conf = acld_pac_conf(port_, slapd_, settings);
    files_.admin_password = kAdminPassword;
    // The key database holds the certificate authority the daemon trusts; its password file sits beside it.
    TempDir seed;
    WriteWholeFile(seed.File("pac_ldap.cred"), std::string(kAdminPassword) + "\n");
    std::filesystem::copy_file(slapd_.ca_file(), seed.File("pac_keyring.kdb"));
    WriteWholeFile(seed.File("pac_keyring.pwd"), "keyringpw\n");
    acld_ = std::make_unique<AcldProcess>(files_, std::vector<std::string>{"-d", "4", "-p", seed.path()});
    const auto status = acld_->wait_for_binding(30s);
    ASSERT_EQ(status, "COMPLETE: ") << acld_->log("PacErr");
    const Reply reply = ask(auth_request("alice", "alicepw"));
    EXPECT_EQ(reply.msg.general_status, 1) << reply.text << acld_->log("PacErr");
    EXPECT_EQ(ReadWholeFile(seed.File("pac_keyring.pwd")).rfind(kScrambledEntryMarker, 0), 0u);
}

TEST_F(AcldEndToEnd, PortInUseWritesErrorToTheBindingFile) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(fd, 1);
    port_ = ntohs(address.sin_port);
    files_.pac_conf = acld_pac_conf(port_, slapd_, Settings{});
    files_.admin_password = kAdminPassword;
    acld_ = std::make_unique<AcldProcess>(files_);
    EXPECT_EQ(acld_->wait_for_binding(30s), "ERROR: ");
    EXPECT_EQ(ReadWholeFile(acld_->binding_file()), "ERROR: \nmypid:" + std::to_string(acld_->pid()) + "\n");
    EXPECT_EQ(acld_->wait_exit(20s), 1);
    ::close(fd);
}

TEST_F(AcldEndToEnd, BadConfigurationEndsWithErrorInTheBindingFile) {
    files_.pac_conf = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:0\n";
    files_.admin_password = kAdminPassword;
    acld_ = std::make_unique<AcldProcess>(files_);
    EXPECT_EQ(acld_->wait_for_binding(30s), "ERROR: ");
    EXPECT_EQ(acld_->wait_exit(20s), 1);
    EXPECT_NE(acld_->log("PacErr").find("is out of range"), std::string::npos);
}

TEST(AcldCommandLine, BadOptionsPrintUsageAndExitWithOne) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-d"}, {"-x", "1"}, {"-h"}}) {
        std::vector<std::string> argv = {acld_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult run = RunChild(argv);
        const std::string output = run.out + run.err;
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(output.find("-d [DebugLevel]\t\t- Debug level [1-9]"), std::string::npos) << output;
    }
}

TEST(AcldCommandLine, SlashOptionsAndDefaultPathsUnderHome) {
    SlapdServer slapd;
    TempDir home;
    TempDir config;
    std::filesystem::create_directories(home.path() + "/server_root/pac/data");
    std::filesystem::create_directories(home.path() + "/server_root/logs");
    std::filesystem::create_directories(home.path() + "/server_root/pac/creds");
    const int port = FreeLoopbackPort();
    WriteWholeFile(config.File("pac.conf"), acld_pac_conf(port, slapd, Settings{}));
    WriteWholeFile(config.File("pacpolicy.conf"), "");
    WriteWholeFile(home.path() + "/server_root/pac/creds/pac_ldap.cred", std::string(kAdminPassword) + "\n");
    const pid_t pid = StartChild({acld_path(), "/h", home.path(), "/C", config.path(), "/a"});
    ASSERT_GT(pid, 0);
    const std::string binding = home.path() + "/server_root/pac/data/bindingFile";
    // Wait for the binding file through the ping the daemon answers once it is there.
    bool answered = false;
    for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
        FrameClient client(port);
        if (client.connected()) answered = client.exchange(pac_build_simple_request(kPing)).has_value();
        if (!answered) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 100);
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ReadWholeFile(binding).rfind("COMPLETE: ", 0), 0u);
    bool err_log = false;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/server_root/logs"))
        err_log |= entry.path().filename().string().rfind("PacErr_Server.", 0) == 0 &&
                   ReadWholeFile(entry.path()).find("Pac 10/08/2001  Version: 2.41A") != std::string::npos;
    EXPECT_TRUE(err_log);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitChild(pid, 20s), 1);
}

// The library's LDAP layer in-process against the same kind of slapd.
class AclDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string text = acld_pac_conf(FreeLoopbackPort(), slapd_, Settings{});
        ASSERT_EQ(pac_process_stanzas(text, block_.config), 0);
        block_.config.ldap_resolved_name = "127.0.0.1";
        block_.config.admin_password = kAdminPassword;
        ASSERT_EQ(pac_create_binds(block_), 0);
    }
    void TearDown() override { pac_destroy_initial_binds(block_); }

    SlapdServer slapd_;
    DaemonBlock block_;
};

TEST_F(AclDirectory, FullPolicyCacheStillEvaluatesGroupRules) {
    block_.config.policy_cache = {1, 100, 100, 600};
    pac_cache_init(block_.config, block_.caches, 0);
    for (int i = 0; i < 100; ++i) {
        PolicyItem item;
        item.user_id = "filler" + std::to_string(i);
        ASSERT_EQ(block_.caches.policies->insert(item, 0), kCacheAdded);
    }
    ASSERT_EQ(pac_process_stanzas("[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:grant\n"
                                  "[POLICY01]\nid:cn=staff,ou=groups,dc=example,dc=test\ntype:0\ngrant:FALSE\n",
                                  block_.config),
              0);
    DirectoryGroupSource groups(block_);
    PolicyRequest request{"alice", "uid=alice,ou=people,dc=example,dc=test", "127.0.0.1", "", "", ""};
    const PolicyDecision decision = pac_policy_check(block_.config, request, groups);
    EXPECT_EQ(decision.decision, 0);
    EXPECT_EQ(decision.status, 2);
    EXPECT_EQ(block_.caches.policies->header().items, 100);
    EXPECT_EQ(block_.caches.policies->find("alice"), nullptr);
}

TEST_F(AclDirectory, LookupsAndGroupSearches) {
    const DnLookup alice = pac_dn_lookup_by_uid(block_, std::string("alice"));
    EXPECT_EQ(alice.code, 0);
    EXPECT_EQ(alice.dn, "uid=alice,ou=people,dc=example,dc=test");
    EXPECT_EQ(pac_dn_lookup_by_uid(block_, std::string("*")).code, kNoDnFound);
    EXPECT_EQ(pac_dn_lookup_by_uid(block_, std::nullopt).code, kNoDnFound);
    const GroupSearch bob = pac_ldap_group_search(block_, "uid=bob,ou=people,dc=example,dc=test");
    EXPECT_EQ(bob.code, 0);
    EXPECT_EQ(bob.groups, std::vector<std::string>{"cn=admins,ou=groups,dc=example,dc=test"});
    EXPECT_EQ(pac_ldap_user_bind(block_, alice.dn, "alicepw"), 0);
    EXPECT_EQ(pac_ldap_user_bind(block_, alice.dn, "wrong"), 49);
    EXPECT_EQ(pac_ldap_ping(block_.slots[kSearchSlot]), 0);
    slapd_.stop();
    EXPECT_EQ(pac_ldap_ping(block_.slots[kSearchSlot]), 1);
    const DnLookup down = pac_dn_lookup_by_uid(block_, std::string("alice"));
    EXPECT_EQ(down.code, 63);
    EXPECT_EQ(down.ldap_result, kLdapServerDown);
    EXPECT_FALSE(block_.slots[kSearchSlot].bound);
    slapd_.start();
    pac_auth_maintain_bind(block_);
    EXPECT_TRUE(block_.slots[kSearchSlot].bound);
    EXPECT_EQ(pac_dn_lookup_by_uid(block_, std::string("bob")).code, 0);
}

TEST(AclLdapErrors, ResultCodesMapToMessages) {
    const struct {
        int code;
        int message;
        bool stays_bound;
    } cases[] = {{48, 57, true}, {49, 58, true}, {50, 59, true}, {52, 60, false}, {54, 61, true}, {80, 62, true},
                 {81, 63, false}, {82, 64, true}, {83, 65, true}, {84, 66, true}, {85, 67, true}, {91, 69, false},
                 {32, 68, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const LdapErrorInfo info = pac_ldap_process_error(c.code);
        EXPECT_EQ(info.message, c.message);
        EXPECT_EQ(info.stays_bound, c.stays_bound);
    }
    EXPECT_EQ(ldap_classic_code(-1), 81);
    EXPECT_EQ(ldap_classic_code(-5), 85);
    EXPECT_EQ(ldap_classic_code(-11), 91);
    EXPECT_EQ(ldap_escape_filter_value("a*(b)\\c"), "a\\2a\\28b\\29\\5cc");
    EXPECT_EQ(ldap_escape_filter_value("j\xc3\xb6rg"), "j\xc3\xb6rg");
}

// A group list that does not fit the request's one frame comes back in more frames; the
// client's exchange reads on to the frame that ends the text and the slot stays good.
TEST_F(AcldEndToEnd, ALongGroupListTravelsInMoreFramesAndIsReadWhole) {
    std::string ldif;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "a-group-with-a-rather-long-common-name-" + std::to_string(i);
        ldif += "dn: cn=" + name + ",ou=groups,dc=example,dc=test\nobjectClass: groupOfNames\ncn: " + name +
                "\nmember: uid=alice,ou=people,dc=example,dc=test\n\n";
    }
    slapd_.add(ldif);
    start(Settings{});
    PacConf conf;
    ASSERT_EQ(paczal_process_stanzas("[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(port_) + "\n", conf), 0);
    ASSERT_EQ(pac_server_list_verify(conf), 0);
    auto pool = paczal_make_pool(conf);
    paczal_timeout_init(30);
    paczal_upkeep_round(*pool);
    AuthRequest request;
    request.detail_level = 1;
    request.user = "alice";
    request.password = "alicepw";
    request.ip_address = "10.0.0.9";
    request.qos = 1;
    request.url = "http://www.example.test/";
    for (int i = 0; i < 2 * kSlotsPerServer + 1; ++i) {
        SCOPED_TRACE(i);
        const AuthExchange exchange = paczal_send_to_acld(*pool, request);
        ASSERT_TRUE(exchange.ok);
        EXPECT_EQ(exchange.reply.general_status, 1);
        EXPECT_GT(exchange.reply_text.size(), kPacFrameSize);
        EXPECT_EQ(exchange.reply.groups.size() + 1, 13u) << exchange.reply_text;  // staff and the twelve
    }
    paczal_close_connections(*pool);
}
