// https origins through the forwarder on the security toolkit: nginx with a
// certificate of a test CA for origin.test, and a self-signed one that the
// toolkit refuses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "peers/daemons.h"
#include "pki.h"
#include "private_hosts.h"
#include "proxyhost_fixture.h"

namespace {

using proxyhost_test::Exchange;
using proxyhost_test::Host;
using proxyhost_test::ProxyHost;

// Fixture with two nginx origins that serve the same www directory, both reached as origin.test on
// 127.0.0.2. Ports 8443 and 443 show the certificate signed by the test CA, port 9443 the
// self-signed one. The tests differ in the options they give the proxy host on top of Ssl().
class HttpsOrigins : public ProxyHost {
protected:
    void SetUp() override {
        ProxyHost::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here before anything is built on it.
        if (IsSkipped()) return;
        // The name origin.test exists only in this hosts text. A non-empty result is the reason it
        // could not be put in place, and the tests are then skipped instead of failed.
        const std::string hosts = weblib_test::EnterPrivateHosts("127.0.0.1 localhost\n127.0.0.2 origin.test\n");
        if (!hosts.empty()) GTEST_SKIP() << "no private /etc/hosts: " << hosts;
        ::mkdir(dir_.File("pki").c_str(), 0755);
        trokit_test::Pki pki(dir_.File("pki"));
        pki.MakeCa("ca", "/CN=Forwarder Test CA/O=Test/C=US");
        pki.MakeCert("origin", trokit_test::CertSpec("/CN=origin.test/O=Test/C=US", "ca", 2048, 30, "DNS:origin.test"));
        // Same common name and DNS name as the origin certificate, so a refusal comes from who
        // signed it and not from a name that does not match.
        pki.MakeCert("self", trokit_test::CertSpec("/CN=origin.test/O=Self/C=US", "", 2048, 30, "DNS:origin.test"));
        // The ring names "ca" as well as the origin's certificate, which is what lets the proxy
        // host accept the listener on 8443. Its password must be the one written to the password
        // file below, from which the stash is made.
        pki.MakeKeyring("ring.p12", "origin", {"ca"}, "ringpw");
        rez_test::WriteWholeFile(dir_.File("pki/password"), "ringpw\n");
        trokit_test::MustRun({TROKDB, "stash", dir_.File("pki/ring.sth")}, dir_.File("pki/password"));
        rez_test::WriteWholeFile(dir_.File("www/f"), "secure file\n");
        ::setenv("LD_LIBRARY_PATH", TROKIT_LIBRARY_DIR, 1);
        const std::string pem = pki.Path("origin.pem"), key = pki.Path("origin.key");
        // The listener on 443 serves the request whose URL has no port.
        nginx_ = std::make_unique<peers::NginxOrigin>(
            dir_.File("nginx"), dir_.File("www"), "127.0.0.2", 0,
            "    listen 127.0.0.2:8443 ssl;\n    listen 127.0.0.2:443 ssl;\n    ssl_certificate " + pem +
                ";\n    ssl_certificate_key " + key + ";\n");
        ASSERT_TRUE(nginx_->running()) << rez_test::ReadWholeFile(dir_.File("nginx/nginx-error.log"));
        ::mkdir(dir_.File("nginx-self").c_str(), 0755);
        self_ = std::make_unique<peers::NginxOrigin>(
            dir_.File("nginx-self"), dir_.File("www"), "127.0.0.5", 0,
            "    listen 127.0.0.2:9443 ssl;\n    ssl_certificate " + pki.Path("self.pem") + ";\n    ssl_certificate_key " +
                pki.Path("self.key") + ";\n");
        ASSERT_TRUE(self_->running()) << rez_test::ReadWholeFile(dir_.File("nginx-self/nginx-error.log"));
        // A running process need not be listening yet; without the wait the first request could
        // meet a refused connection.
        ASSERT_TRUE(peers::WaitForListener("127.0.0.2", 8443));
        ASSERT_TRUE(peers::WaitForListener("127.0.0.2", 9443));
    }
    // Returns a fresh vector on each call, so a test can append its own options.
    std::vector<std::string> Ssl() { return {"--ssl-keyring", dir_.File("pki/ring.p12"), "--ssl-stash", dir_.File("pki/ring.sth")}; }
    std::unique_ptr<peers::NginxOrigin> self_;
};

// Three cases against one host: the verified origin with a port, the same origin on the default
// port, and the self-signed one, which must end in a 504.
TEST_F(HttpsOrigins, ForwardsToVerifiedOriginsAndRefusesOthers) {
    Host host(dir_.path(), Ssl());
    ASSERT_NE(host.port(), 0) << host.output();
    // For an https URL curl would open a CONNECT tunnel and do the handshake itself. An http URL
    // with the request target replaced sends the https URL in a plain request, so the host has to
    // do the TLS part.
    const rez_test::ChildResult got =
        Curl(host, {"--request-target", "https://origin.test:8443/f", "http://origin.test:8443/"});
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_EQ(got.out, "secure file\n");
    // Without a port: 443.
    const std::string default_port = Exchange(host.port(), "GET https://origin.test/f HTTP/1.0\r\n\r\n");
    // The blank line in the pattern ties the text to the start of the body.
    EXPECT_NE(default_port.find("\r\n\r\nsecure file\n"), std::string::npos) << default_port;
    const std::string refused = Exchange(host.port(), "GET https://origin.test:9443/f HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.0 504 ", 0), 0u) << refused;
    EXPECT_NE(refused.find("SSL Handshake with upstream server failed"), std::string::npos) << refused;
    // The refusal must not carry the origin's content along either.
    EXPECT_EQ(refused.find("secure file"), std::string::npos);
    EXPECT_EQ(host.Stop(), 0);
}

TEST_F(HttpsOrigins, UnderConnectionManagementHttpsLoadsStayWhole) {
    // Only plain http has a response half; an https load is not split.
    std::vector<std::string> options = Ssl();
    options.push_back("--connmgmt");
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string secure = Exchange(host.port(), "GET https://origin.test:8443/f HTTP/1.0\r\n\r\n");
    EXPECT_NE(secure.find("\r\n\r\nsecure file\n"), std::string::npos) << secure;
    // The same file over plain http, from the same nginx, shows that the option leaves both kinds
    // of load working side by side.
    const std::string plain =
        Exchange(host.port(), "GET http://origin.test:" + std::to_string(nginx_->port()) + "/f HTTP/1.0\r\n\r\n");
    EXPECT_NE(plain.find("\r\n\r\nsecure file\n"), std::string::npos) << plain;
    EXPECT_EQ(host.Stop(), 0);
}

// socks.conf sends https connections through the SOCKS server too: the
// handshake runs over the relayed connection, and nginx sees danted's address.
TEST_F(HttpsOrigins, SocksConfPutsHttpsThroughDanted) {
    ::mkdir(dir_.File("danted").c_str(), 0755);
    peers::DantedServer danted(dir_.File("danted"), "127.0.0.4");
    ASSERT_TRUE(danted.running()) << rez_test::ReadWholeFile(dir_.File("danted/danted-events.log"));
    rez_test::WriteWholeFile(dir_.File("socks.conf"), "sockd @=127.0.0.4 127.0.0.2 255.255.255.255\n");
    std::vector<std::string> options = Ssl();
    options.insert(options.end(), {"--socks-conf", dir_.File("socks.conf")});
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    const std::string secure = Exchange(host.port(), "GET https://origin.test:8443/f HTTP/1.0\r\n\r\n");
    EXPECT_NE(secure.find("\r\n\r\nsecure file\n"), std::string::npos) << secure;
    // nginx writes its log line after the answer.
    const std::string log = dir_.File("nginx/nginx-access.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rez_test::ReadWholeFile(log).find("127.0.0.4 ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(rez_test::ReadWholeFile(log).find("127.0.0.4 "), std::string::npos)
        << "nginx was not reached from danted's address:\n" << rez_test::ReadWholeFile(log);
    EXPECT_EQ(host.Stop(), 0);
}

// Port 9443 is the origin that the first test sees refused; 8443 is there to show that turning
// verification off does not harm an origin with a good certificate.
TEST_F(HttpsOrigins, TakesSelfSignedOriginsWhenVerificationIsOff) {
    std::vector<std::string> options = Ssl();
    options.insert(options.end(), {"--ssl-origin-verify", "off"});
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    for (const char *url : {"https://origin.test:9443/f", "https://origin.test:8443/f"}) {
        // Both URLs run through the same checks, so the trace tells which one failed.
        SCOPED_TRACE(url);
        const std::string got = Exchange(host.port(), std::string("GET ") + url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
        EXPECT_NE(got.find("\r\n\r\nsecure file\n"), std::string::npos) << got;
    }
    EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
