// hosts.allow and hosts.deny against the release daemon over TLS: the start
// refused for rules that let nobody in, and refused peers closed after the
// handshake without an answer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include "process/whole_file.h"
#include "tls_fixture.h"

namespace drunamd_test {
namespace {

class DaemonHostRules : public TlsDaemonTest {
protected:
    void SetUp() override {
        TlsDaemonTest::SetUp();
        // A skip or a failed assertion in the base SetUp returns from that function alone, so it
        // has to be asked about here. Otherwise the database would be created on an installation
        // that may not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        CreateDatabase("S3cret");
    }
    void WriteRules(const std::string& allow, const std::string& deny) {
        for (const auto& [file, text] : {std::pair{"hosts.allow", allow}, std::pair{"hosts.deny", deny}}) {
            const std::string path = install_->directory() + "/" + file;
            ::unlink(path.c_str());
            if (text != "<none>") rez_test::WriteWholeFile(path, text);
        }
    }
    void TearDown() override {
        // responder_ is -1 in a test that started no responder, and kill with -1 would signal
        // every process it may reach. The child is ended and waited for before the base class
        // clears the rest away.
        if (responder_ > 0) {
            ::kill(responder_, SIGKILL);
            rez_test::WaitChild(responder_, std::chrono::seconds(10));
        }
        TlsDaemonTest::TearDown();
    }
    // The private host resolves through a DNS responder of its own on 127.0.0.53.
    void StartDnsResponder(const std::vector<std::string>& records) {
        ::unlink("/etc/resolv.conf");  // it may link to a file outside the private /etc
        WriteHostFile("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:5 attempts:2\n");
        // With files before dns, an address or name found in /etc/hosts is settled there and the
        // responder is not asked about it.
        WriteHostFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n");
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        std::vector<std::string> argv = {PYTHON3_BINARY, DRUNAMD_DNS_RESPONDER, "127.0.0.53"};
        argv.insert(argv.end(), records.begin(), records.end());
        responder_ = rez_test::StartChild(argv, output[1]);
        ::close(output[1]);
        ASSERT_GT(responder_, 0);
        pollfd ready{output[0], POLLIN, 0};
        char line[16] = {};
        // This side's write end is closed by now, so a responder that dies early makes read return
        // 0 and started false at once, not after the whole minute. One byte of the zeroed buffer
        // stays free to end the string.
        const bool started = ::poll(&ready, 1, 60000) > 0 && ::read(output[0], line, sizeof line - 1) > 0;
        ::close(output[0]);
        ASSERT_TRUE(started && std::string(line).starts_with("ready"));
    }
    Answer PingFrom(const std::string& source) {
        Endpoint endpoint = tls_;
        endpoint.source = source;
        // Patient: the decision may take several name lookups on a loaded machine.
        return Exchange(endpoint, "GET /admindaemonV10/ping HTTP/1.0\r\n\r\n", 90000);
    }
    pid_t responder_ = -1;
};

TEST_F(DaemonHostRules, RulesThatLetNobodyInStopTheStart) {
    const std::string closing = "  The daemon will not be able to accept connections from any client and is therefore "
                                "shutting down.\n";
    const struct {
        const char* name;
        std::string allow;
        std::string deny;
        std::string text;
    } cases[] = {
        {"no hosts.allow", "<none>", "<none>", "There are no entries in the file hosts.allow!" + closing},
        {"only comments", "# nobody\n\n", "<none>", "There are no entries in the file hosts.allow!" + closing},
        {"star denied", "*\n", "10.0.0.1\n*\n", "The hosts.deny file contains the entry '*'!" + closing},
        {"one bad line", "127.0.0.1\n1.2.3\n", "<none>",
         "Because of errors in the host access config files, all entries successfully read are being rejected as a "
         "security precaution.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRules(c.allow, c.deny);
        // Start gives a negative value when the daemon did not come up; the reason is then read
        // from its log.
        EXPECT_LT(install_->Start(), 0);
        const std::string log = install_->NewestLog();
        EXPECT_TRUE(Contains(log, c.text)) << log;
        EXPECT_TRUE(Contains(log, "The daemon failed to start.\n"));
    }
    const std::string log = install_->NewestLog();
    EXPECT_TRUE(Contains(log, "Loaded dotted decimal notation address 127.0.0.1 from the file " +
                                  install_->directory() + "/hosts.allow\n"))
        << log;
    EXPECT_TRUE(Contains(log, "Error in file " + install_->directory() +
                                  "/hosts.allow: Dotted decimal notation address does not have 4 parts: 1.2.3\n"));
    EXPECT_TRUE(Contains(log, "There are no entries in the file hosts.allow!" + closing));
}

TEST_F(DaemonHostRules, RefusedPeersAreClosedAfterTheHandshakeWithoutAnAnswer) {
    // The DNS gives 127.0.0.4 a reverse name whose own address is 127.0.0.5:
    // the name is not confirmed, so the peer has none.
    StartDnsResponder({"4.0.0.127.in-addr.arpa=liar.example.net", "liar.example.net=127.0.0.5",
                       "6.0.0.127.in-addr.arpa=Good.Example.NET", "good.example.net=127.0.0.6",
                       "10.0.0.127.in-addr.arpa=stranger.example.com", "stranger.example.com=127.0.0.10"});
    WriteHostFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 drunamd-test\n127.0.0.3 Admin.Example.COM\n"
                                "127.0.0.8 bare\n");
    WriteRules("127.0.0.1 the machine itself\nadmin.example.com\nGOOD.example.net\n10.*.*.*\nliar.example.net\n"
               "bare\n127.0.0.7\n*.example.org\n127.0.0.9\n",
               "127.0.0.7\n");
    StartDaemon();
    const struct {
        const char* source;
        bool answered;
        std::string logged;
    } cases[] = {
        {"127.0.0.1", true, ""},
        {"127.0.0.3", true, ""},
        {"127.0.0.6", true, ""},
        {"127.0.0.8", true, ""},
        // Without its unconfirmed name it meets the wildcard entry.
        {"127.0.0.4", false,
         "Because the attempt to convert the IP address 127.0.0.4 to a hostname failed, a match with host-deny entry "
         "*.example.org cannot be made.  Therefore, as a security precaution, the IP address is being rejected.\n"},
        {"127.0.0.10", false,
         "The connection from IP address 127.0.0.10 was rejected because it did not match an entry in hosts.allow\n"},
        {"127.0.0.7", false, "The connection from IP address 127.0.0.7 was rejected because it matched an entry in hosts.deny\n"},
        {"127.0.0.9", false,
         "Because the attempt to convert the IP address 127.0.0.9 to a hostname failed, a match with host-deny entry "
         "*.example.org cannot be made.  Therefore, as a security precaution, the IP address is being rejected.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Answer answer = PingFrom(c.source);
        EXPECT_TRUE(answer.handshake_done);
        EXPECT_EQ(answer.received, c.answered) << answer.raw;
        if (c.answered) {
            EXPECT_EQ(answer.status, 200);
        } else {
            EXPECT_EQ(answer.raw, "");
        }
        // An answered peer has no text to look for. For a refused one the log is waited for, since
        // the client may see the connection close before the line can be read.
        if (!c.logged.empty()) {
            EXPECT_TRUE(install_->WaitForLog(c.logged)) << install_->NewestLog();
        }
    }
}

}  // namespace
}  // namespace drunamd_test
