// The proxy host's SSL listener: the certificate label by local address,
// client-certificate rules checked with curl's https proxy support, the
// expiry mail (a recording sendmail in a private mount namespace), and the
// start-up refusals of faulty SSL options, and client certificates checked
// against the CRL that a slapd started by the test publishes.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "pki.h"
#include "proxyhost_fixture.h"
#include "slapd_server.h"

namespace {

using proxyhost_test::Host;
using proxyhost_test::ProxyHost;

// Starts the proxy host with an SSL listener and connects to it with curl, openssl and raw
// sockets. The SslListener fixture supplies a small PKI, nginx and a sendmail that only records. A
// test calls Keyring for the server key and the basic options, adds its own and starts a Host, so
// the key files have to be complete by then. SslPort reads the listener's port from the host's
// output, and results are judged by exit statuses, bodies, logs and recorded mails. This rule
// admits a CN starting with "Joe" unless O is Acme; the test certificate says "joe smith", so
// letter case must not matter.
constexpr const char kJoeRule[] = "CN=\"Joe*\" && !(O=\"Acme\")";

// The listener may be bound to port 0, so the real port is known only from the host's
// announcement. Without that line the result is 0, which the tests take as a failed start.
int SslPort(const Host &host) {
    std::smatch match;
    const std::string output = host.output();
    return std::regex_search(output, match, std::regex("listening-ssl [0-9.]+:([0-9]+)")) ? std::atoi(match[1].str().c_str())
                                                                                           : 0;
}

// /usr/lib/sendmail of this process's mount namespace, made once: a script
// that keeps its arguments and input in MailDirectory() (a pair of files per
// call).
const std::string &MailDirectory() {
    // One directory for the whole process, because its path is written into the sendmail script,
    // which is installed once.
    static const std::string path = rez_test::LastingTempDir().path();
    return path;
}

// Returns an empty string on success and otherwise the reason, which SetUp uses to skip the test.
// The static result makes the mounts happen once per process, however many tests ask.
std::string InstallRecordingSendmail() {
    static const std::string failure = [] {
        const std::string directory = MailDirectory();
        ::chmod(directory.c_str(), 0755);
        // Making every mount private after unshare keeps the overlay from spreading to the
        // machine's own mount namespace, where it would hide the real /usr/lib.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no private mount namespace");
        // An overlay needs its upper and work directories on the same file system, so both lie in
        // the mail directory.
        const std::string upper = directory + "/lib-upper", work = directory + "/lib-work";
        ::mkdir(upper.c_str(), 0755);
        ::mkdir(work.c_str(), 0755);
        // The real /usr/lib stays visible as the lower layer, so libraries load as before, while
        // the new sendmail is written to the upper one.
        const std::string data = "lowerdir=/usr/lib,upperdir=" + upper + ",workdir=" + work;
        if (::mount("overlay", "/usr/lib", "overlay", 0, data.c_str()) != 0) return std::string("no overlay on /usr/lib");
        // $$ is the process id of the shell, so each call writes a pair of files of its own with
        // the same ending. The arguments are stored one to a line.
        rez_test::WriteWholeFile("/usr/lib/sendmail", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + directory +
                                                          "/mail-argv.$$\ncat > " + directory + "/mail-in.$$\n");
        ::chmod("/usr/lib/sendmail", 0755);
        return std::string();
    }();
    return failure;
}

// Forgets the mails recorded so far.
void ClearMails() {
    DIR *dir = ::opendir(MailDirectory().c_str());
    if (dir == nullptr) return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only the mail files go: lib-upper and lib-work in the same directory belong to the
        // mounted overlay.
        if (name.rfind("mail-", 0) == 0) ::unlink((MailDirectory() + "/" + name).c_str());
    }
    ::closedir(dir);
}

// The mails recorded so far: arguments, a blank line, then the input.
std::vector<std::string> Mails(const std::string &directory) {
    std::vector<std::string> mails;
    DIR *dir = ::opendir(directory.c_str());
    if (dir == nullptr) return mails;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("mail-argv.", 0) != 0) continue;
        // "mail-argv." is 10 characters long, so "mail-argv.4711" leaves "4711", which names the
        // matching input file.
        const std::string pid = name.substr(10);
        // Each argument already ends with a line end, so the added one makes the blank line
        // between arguments and input.
        mails.push_back(rez_test::ReadWholeFile(directory + "/" + name) + "\n" +
                        rez_test::ReadWholeFile(directory + "/mail-in." + pid));
    }
    ::closedir(dir);
    return mails;
}

// Adds the certificates, the recording sendmail and the page /f to the ProxyHost fixture. Only the
// server's key is left to the tests, because its lifetime differs between them.
class SslListener : public ProxyHost {
protected:
    void SetUp() override {
        ProxyHost::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        ::mkdir(dir_.File("pki").c_str(), 0755);
        const std::string mount = InstallRecordingSendmail();
        if (!mount.empty()) GTEST_SKIP() << mount;
        // The mail directory outlives a single test, so mails of an earlier one in this process
        // could still lie there.
        ClearMails();
        pki_ = std::make_unique<trokit_test::Pki>(dir_.File("pki"));
        pki_->MakeCa("ca", "/CN=Listener Test CA/O=Test/C=US");
        pki_->MakeCa("other-ca", "/CN=Another CA/O=Elsewhere/C=US");
        // All three names begin with "joe" and so fit the CN part of kJoeRule. "acme" can fail
        // only by its organization and "stranger" only by its issuer.
        for (const auto &[name, subject, issuer] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"joe", "/CN=joe smith/O=Other/C=US", "ca"},
                 {"acme", "/CN=joe acme/O=Acme/C=US", "ca"},
                 {"stranger", "/CN=joe stranger/O=Other/C=US", "other-ca"}})
            pki_->MakeCert(name, trokit_test::CertSpec(subject, issuer, 2048, 30, "DNS:client.test"));
        rez_test::WriteWholeFile(dir_.File("pki/password"), "ringpw\n");
        rez_test::WriteWholeFile(dir_.File("www/f"), "over tls\n");
        ::setenv("LD_LIBRARY_PATH", TROKIT_LIBRARY_DIR, 1);
        StartNginx();
    }
    // A keyring "ring.p12" whose own key "proxy" is valid for days more, less
    // an hour (a negative number: ended long ago), with its stash.
    std::vector<std::string> Keyring(int days) {
        const bool ended = days < 0;
        // curl checks the address it connects to against these IP names, so each address the tests
        // expect to be admitted on has to be listed.
        pki_->MakeCert("proxy", trokit_test::CertSpec("/CN=proxy.test/O=Test/C=US", "ca", 2048, ended ? 1 : days,
                                                      "IP:127.0.0.1,IP:127.0.0.4,IP:127.0.0.5",
                                                      // an hour ago, so that whole days are not met exactly
                                                      ended ? "2020-01-01" : "1 hour ago"));
        pki_->MakeKeyring("ring.p12", "proxy", {"ca"}, "ringpw");
        ::unlink(dir_.File("pki/ring.sth").c_str());
        trokit_test::MustRun({TROKDB, "stash", dir_.File("pki/ring.sth")}, dir_.File("pki/password"));
        // Port 0 on all addresses: one listener is reached through several loopback addresses, and
        // the address picks the certificate record.
        return {"--ssl-keyring", dir_.File("pki/ring.p12"), "--ssl-stash", dir_.File("pki/ring.sth"), "--ssl-listen",
                "0.0.0.0:0"};
    }
    // A GET through the SSL listener at address, with the client certificate
    // of that name (none when empty): curl's exit status and output.
    rez_test::ChildResult Get(const std::string &address, int port, const std::string &client) {
        // TLS is spoken with the proxy, hence the --proxy- forms of the certificate options; the
        // page itself is a plain http URL at nginx.
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "60", "--proxy",
                                         "https://" + address + ":" + std::to_string(port), "--proxy-cacert",
                                         pki_->Path("ca.pem")};
        if (!client.empty())
            argv.insert(argv.end(), {"--proxy-cert", pki_->Path(client + ".pem"), "--proxy-key", pki_->Path(client + ".key")});
        argv.push_back(Url("/f"));
        rez_test::ChildOptions options;
        // Longer than curl's own 60 seconds, so a stuck transfer ends with curl's error message
        // and not with a killed child.
        options.timeout_ms = 120000;
        return rez_test::RunChild(argv, options);
    }
    std::unique_ptr<trokit_test::Pki> pki_;
};

// Tries clients against three records that differ in address and mode. The last case uses an
// address that no record covers, which must be refused even with a good certificate.
TEST_F(SslListener, ChoosesTheRecordByLocalAddressAndChecksClientCertificates) {
    std::vector<std::string> options = Keyring(30);
    // All records use the same key label; what differs is the mode: 1 requires a client
    // certificate, 2 accepts one, 0 asks for none. Only the first has an expression to meet.
    options.insert(options.end(), {"--ssl-cert", std::string("127.0.0.1 proxy 1 ") + kJoeRule, "--ssl-cert",
                                   "127.0.0.4 proxy 2", "--ssl-cert", "127.0.0.5 proxy 0"});
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    const int port = SslPort(host);
    ASSERT_NE(port, 0) << host.output();
    const struct {
        const char *address;
        const char *client;
        bool admitted;
    } cases[] = {
        {"127.0.0.1", "joe", true},       // CN=joe smith, O=Other
        {"127.0.0.1", "acme", false},     // O=Acme
        {"127.0.0.1", "", false},         // required, none given
        {"127.0.0.1", "stranger", false}, // another CA's
        {"127.0.0.4", "", true},          // optional
        {"127.0.0.4", "joe", true},
        {"127.0.0.4", "stranger", false}, // a presented one must still verify
        {"127.0.0.5", "", true},          // no client authentication
        {"127.0.0.3", "joe", false},      // an address without a record
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " with " + (*c.client ? c.client : "no certificate"));
        const rez_test::ChildResult got = Get(c.address, port, c.client);
        if (c.admitted) {
            EXPECT_EQ(got.exit_status, 0) << got.err;
            EXPECT_EQ(got.out, "over tls\n");
        } else {
            // A refused client must both fail and get no page; the exit status alone would not
            // show whether the request was served.
            EXPECT_NE(got.exit_status, 0);
            EXPECT_EQ(got.out.find("over tls"), std::string::npos) << got.out;
        }
    }
    EXPECT_EQ(host.Stop(), 0);
    const std::string errors = Log("error.log");
    // The loop sees only that a client failed. The two codes in the log show that the refusals
    // came from the handshake, and not from a host that had stopped answering.
    EXPECT_NE(errors.find("refused: 1002 "), std::string::npos) << errors;
    EXPECT_NE(errors.find("refused: 99 "), std::string::npos) << errors;
    // No --ssl-webmaster is given in this test, so nothing may be mailed.
    EXPECT_TRUE(Mails(MailDirectory()).empty());
}

// A plug-in prints the two values the handshake settled, and they are compared with what openssl
// and curl say about the same certificate and connection.
TEST_F(SslListener, PluginsReadTheClientCertificateDnAndTheCipher) {
    const std::vector<std::string> keyring = Keyring(30);
    const rez_test::ChildResult subject =
        rez_test::RunChild({"openssl", "x509", "-in", pki_->Path("joe.pem"), "-noout", "-subject", "-nameopt", "RFC2253"});
    ASSERT_EQ(subject.out.rfind("subject=", 0), 0u) << subject.out;
    // "subject=" takes 8 characters; the rest of the line, without its line end, is the DN in the
    // RFC 2253 form that the plug-in must show.
    const std::string joe_dn = subject.out.substr(8, subject.out.find('\n') - 8);
    // Under connection management the connection's record is another than
    // the one its handshake ran on.
    for (const bool managed : {false, true}) {
        std::vector<std::string> options = keyring;
        // One worker: every connection is served on the same record.
        options.insert(options.end(), {"--ssl-cert", "127.0.0.4 proxy 2", "--threads", "1", "--library", VORVANE_LIBRARY,
                                       "--step", std::string("service -> ") + SCRIPT_PLUGIN +
                                                     ":vv_script show CLIENT_CERT_DN;show CONN_CIPHER_SUITE;rc 200"});
        if (managed) options.push_back("--connmgmt");
        Host host(dir_.path(), options);
        ASSERT_NE(host.port(), 0) << host.output();
        const int port = SslPort(host);
        ASSERT_NE(port, 0) << host.output();
        // A connection without a certificate after one with it shows none.
        for (const std::string client : {"joe", "", "joe"}) {
            SCOPED_TRACE((managed ? "connmgmt, " : "") + (client.empty() ? std::string("no certificate") : client));
            // Here the host is the https server itself and not a proxy, so the plain --cacert,
            // --cert and --key options apply and the plug-in gives the answer.
            std::vector<std::string> argv = {"curl", "-s", "-S", "-v", "--max-time", "60", "--cacert", pki_->Path("ca.pem")};
            if (!client.empty())
                argv.insert(argv.end(), {"--cert", pki_->Path(client + ".pem"), "--key", pki_->Path(client + ".key")});
            argv.push_back("https://127.0.0.4:" + std::to_string(port) + "/own");
            rez_test::ChildOptions run;
            run.timeout_ms = 120000;
            const rez_test::ChildResult got = rez_test::RunChild(argv, run);
            ASSERT_EQ(got.exit_status, 0) << got.err;
            // Without a certificate the variable must be reported as missing, with rc=3 and length
            // 0, and not as the DN of the client before.
            EXPECT_NE(got.out.find(client.empty() ? std::string("CLIENT_CERT_DN rc=3 len=0\n") : "CLIENT_CERT_DN=" + joe_dn + "\n"),
                      std::string::npos)
                << got.out;
            std::smatch cipher;
            // With -v curl names the protocol and then the cipher after " / ". The host's value
            // must be the cipher this very connection agreed on.
            ASSERT_TRUE(std::regex_search(got.err, cipher, std::regex("SSL connection using [^ ]+ / ([A-Za-z0-9_-]+)"))) << got.err;
            EXPECT_NE(got.out.find("CONN_CIPHER_SUITE=" + cipher[1].str() + "\n"), std::string::npos) << got.out;
        }
        EXPECT_EQ(host.Stop(), 0);
    }
}

TEST_F(SslListener, AClientThatNeverHandshakesHoldsNoWorker) {
    std::vector<std::string> options = Keyring(30);
    // With one worker, a single stuck handshake blocks the whole host. --head-timeout bounds the
    // handshake as well as the request head.
    options.insert(options.end(), {"--ssl-cert", "127.0.0.5 proxy 0", "--threads", "1", "--head-timeout", "1"});
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    const int port = SslPort(host);
    ASSERT_NE(port, 0) << host.output();
    // The one worker waits in the handshake of a client that sends nothing.
    const int silent = proxyhost_test::RawConnect(port, "127.0.0.5");
    ASSERT_GE(silent, 0);
    // Succeeds only if the worker gives up the silent client before curl's 60 seconds are over.
    const rez_test::ChildResult got = Get("127.0.0.5", port, "");
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_EQ(got.out, "over tls\n");
    // The host closes the connection without sending a byte, as there was no request to answer.
    EXPECT_EQ(proxyhost_test::ReadUntilClosed(silent, 30000), "");
    ::close(silent);
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_NE(Log("error.log").find("SSL handshake with a client not done within 1 s"), std::string::npos) << Log("error.log");
}

TEST_F(SslListener, MailsTheWebmasterOnceBeforeTheCertificateEnds) {
    // The certificate starts an hour in the past, so 10 days leave 9 whole days and 2 days leave
    // 1, which also checks the singular "day". With 31 days 30 are left, too many for a mail.
    const struct {
        int days;
        const char *line;  // null: no mail
    } cases[] = {
        {10, "Your SSL Certificate will be expired in 9 days. Please renew it.\n"},
        {2, "Your SSL Certificate will be expired in 1 day. Please renew it.\n"},
        {31, nullptr},
        {-1, "Your SSL Certificate has expired. Please renew it.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.days);
        // The cases share one mail directory, and a mail left from the case before would upset the
        // count.
        ClearMails();
        std::vector<std::string> options = Keyring(c.days);
        options.insert(options.end(), {"--ssl-webmaster", "webmaster@example.test"});
        {
            Host host(dir_.path(), options);
            if (c.days >= 0) {
                ASSERT_NE(host.port(), 0) << host.output();
                EXPECT_EQ(host.Stop(), 0);
            } else {
                // An ended certificate cannot be served: the host stops.
                EXPECT_EQ(host.port(), 0) << host.output();
            }
        }
        const std::vector<std::string> mails = Mails(MailDirectory());
        if (c.line == nullptr) {
            EXPECT_TRUE(mails.empty());
            continue;
        }
        // Exactly one: a second mail from the same start would be as wrong as none.
        ASSERT_EQ(mails.size(), 1u);
        // The record starts with the arguments, "-t" and the address, then the blank line added by
        // Mails, then the message with its own To line.
        EXPECT_EQ(mails[0].rfind("-t\nwebmaster@example.test\n\nTo: webmaster@example.test\nSubject: ", 0), 0u) << mails[0];
        EXPECT_NE(mails[0].find(c.line), std::string::npos) << mails[0];
    }
}

// Every refusal must leave the host without a port and name its reason. The first five cases are
// caught while the options are parsed, the last only when the CRL table is filled.
TEST_F(SslListener, RefusesFaultySslOptions) {
    std::vector<std::string> keyring = Keyring(30);
    std::vector<std::string> eleven;
    // Names ldap0 to ldap10, so the eleventh entry is the one the table has no room for.
    for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {"--ssl-crl", "ldap" + std::to_string(i) + " 389 u p"});
    const struct {
        const char *name;
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"option-like address", {"--ssl-webmaster", "-oQ/tmp/q@example.test"}, "refused as a mail address"},
        {"header in the address", {"--ssl-webmaster", "a@example.test\nBcc: b@example.test"}, "refused as a mail address"},
        {"faulty expression", {"--ssl-cert", "127.0.0.1 proxy 1 CN=\"a\" &&"}, "a faulty expression"},
        {"mode 3", {"--ssl-cert", "127.0.0.1 proxy 3"}, "MODE 0, 1 or 2"},
        {"CRL without password", {"--ssl-crl", "ldap 389 user"}, "wants 'SERVER PORT USER PASSWORD'"},
        {"an eleventh CRL server", eleven, "CRL server ldap10 refused (1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = keyring;
        options.insert(options.end(), c.options.begin(), c.options.end());
        Host host(dir_.path(), options);
        EXPECT_EQ(host.port(), 0);
        EXPECT_NE(host.output().find(c.message), std::string::npos) << host.output();
    }
    // Ten CRL servers are taken; their passwords appear in no trace.
    eleven.resize(20);
    std::vector<std::string> options = keyring;
    options.insert(options.end(), eleven.begin(), eleven.end());
    options.insert(options.end(), {"--trace", dir_.File("trace.log"), "--trace-modules", "ssl", "--trace-level", "66"});
    Host host(dir_.path(), options);
    ASSERT_NE(host.port(), 0) << host.output();
    EXPECT_EQ(host.Stop(), 0);
    const std::string trace = Log("trace.log");
    // The trace counts from 1, so ldap9 is server 10, which shows that the last one allowed was
    // taken as well.
    EXPECT_NE(trace.find("LDAP Server 10 is ldap9"), std::string::npos) << trace;
    // Each server's password is "p", the last word of its option; a trace that repeated the option
    // would have it at the end of a line.
    EXPECT_EQ(trace.find(" p\n"), std::string::npos) << trace;
}

// The cipher codes of --ssl-v3 ("2F": AES128-SHA alone) decide what a TLS 1.2
// client may choose; a code the toolkit does not know stops the host.
TEST_F(SslListener, OffersOnlyTheCiphersOfTheV3Specs) {
    std::vector<std::string> options = Keyring(30);
    // The cipher code is kept as the last element, because options.back() replaces it for the
    // second host.
    options.insert(options.end(), {"--ssl-cert", "127.0.0.1 proxy 0", "--ssl-v3", "2F"});
    Host host(dir_.path(), options);
    ASSERT_NE(SslPort(host), 0) << host.output();
    const auto handshake = [&](const char *cipher) {
        SCOPED_TRACE(cipher);
        rez_test::ChildOptions child;
        child.timeout_ms = 60000;
        // -cipher governs TLS 1.2 and older only, so the version is fixed; over TLS 1.3 the
        // handshake could succeed with a suite that neither list names.
        return rez_test::RunChild({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(SslPort(host)),
                                   "-tls1_2", "-cipher", cipher, "-CAfile", pki_->Path("ca.pem")},
                                  child);
    };
    // The client prefers AES256-SHA and offers AES128-SHA second, so the result shows that the
    // host's list decides.
    const rez_test::ChildResult chosen = handshake("AES256-SHA:AES128-SHA");
    EXPECT_NE(chosen.out.find("Cipher is AES128-SHA"), std::string::npos) << chosen.out << chosen.err;
    // Now the two sides have no cipher in common, and the handshake has to fail instead of falling
    // back.
    const rez_test::ChildResult other = handshake("AES256-SHA");
    EXPECT_NE(other.exit_status, 0) << other.out;
    EXPECT_EQ(other.out.find("Cipher is AES256-SHA"), std::string::npos) << other.out;
    EXPECT_EQ(host.Stop(), 0);

    options.back() = "ZZ";
    Host refused(dir_.path(), options);
    EXPECT_EQ(refused.port(), 0);
    EXPECT_NE(refused.output().find("did not start (422)"), std::string::npos) << refused.output();
}

// Runs the same clients first with the directory up and then with it stopped, so a refusal can be
// put down to the CRL or to the missing directory.
TEST_F(SslListener, RefusesRevokedClientCertificatesAndAnySilentDirectory) {
    acl_test::SlapdServer slapd;
    // A CA whose name lies inside the directory's suffix, with its CRL in the issuer's entry.
    pki_->MakeCa("dcca", "/DC=test/DC=example/CN=Listener CRL CA");
    pki_->MakeCert("crl-good", trokit_test::CertSpec("/CN=good client/O=Other/C=US", "dcca", 2048, 30, "DNS:client.test"));
    pki_->MakeCert("crl-revoked", trokit_test::CertSpec("/CN=revoked client/O=Other/C=US", "dcca", 2048, 30, "DNS:client.test"));
    // Lists only crl-revoked. The two clients share issuer and organization, so the CRL is what
    // separates them.
    pki_->MakeCrl("dcca", {"crl-revoked"});
    // The entry's name is the CA's subject in reverse order: /DC=test/DC=example/CN=... becomes
    // cn=...,dc=example,dc=test.
    slapd.add(trokit_test::CrlEntryLdif("cn=Listener CRL CA,dc=example,dc=test", "Listener CRL CA", pki_->Path("dcca.crl.der")));
    std::vector<std::string> options = Keyring(30);
    // Replaces the ring that Keyring has just made, which trusts "ca" alone; without "dcca" both
    // new clients would fail as unknown, whatever the CRL says. So it must come after Keyring and
    // before the host starts.
    pki_->MakeKeyring("ring.p12", "proxy", {"ca", "dcca"}, "ringpw");  // the same stash opens it
    // Server, port, user and password are split at blanks; the user's DN has only commas and so
    // stays one word.
    options.insert(options.end(), {"--ssl-cert", "127.0.0.1 proxy 1", "--ssl-crl",
                                   "127.0.0.1 " + std::to_string(slapd.port()) + " uid=alice,ou=people,dc=example,dc=test alicepw",
                                   "--trace", dir_.File("trace.log"), "--trace-modules", "ssl", "--trace-level", "66"});
    const auto admitted = [&](const Host &host, const char *client) {
        SCOPED_TRACE(client);
        const rez_test::ChildResult got = Get("127.0.0.1", SslPort(host), client);
        return got.exit_status == 0 && got.out == "over tls\n";
    };
    {
        Host host(dir_.path(), options);
        ASSERT_NE(SslPort(host), 0) << host.output();
        EXPECT_TRUE(admitted(host, "crl-good"));
        EXPECT_FALSE(admitted(host, "crl-revoked"));
        EXPECT_TRUE(admitted(host, "joe")) << "an issuer without an entry publishes no CRL";
        EXPECT_EQ(host.Stop(), 0);
    }
    // With the directory gone nothing passes: one CRL server is required.
    slapd.stop();
    // The host still starts without its directory, as the check of SslPort shows; the loss is felt
    // only when a client certificate is checked.
    Host host(dir_.path(), options);
    ASSERT_NE(SslPort(host), 0) << host.output();
    // The same certificate was admitted above, so only the stopped directory can be the cause.
    EXPECT_FALSE(admitted(host, "crl-good"));
    EXPECT_EQ(host.Stop(), 0);
    const std::string trace = Log("trace.log");
    EXPECT_NE(trace.find("operational LDAP server required for CRL"), std::string::npos) << trace;
    // The user's password was used for the directory and is part of the options, yet the ssl trace
    // of neither host may contain it.
    EXPECT_EQ(trace.find("alicepw"), std::string::npos) << "a password in the trace";
}

}  // namespace
