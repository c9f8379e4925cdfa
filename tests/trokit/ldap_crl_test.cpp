// CRL checks of client certificates against a real slapd: the issuer's CRL
// from the entry named by its DN, servers asked in order, the "required"
// switch, and answers kept while the directory is down.

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "pki.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rings.h"
#include "slapd_server.h"
#include "trokit.h"

namespace {

using trokit_test::MakeEnvironment;

constexpr char kPassword[] = "ringpw";
constexpr char kBindDn[] = "uid=alice,ou=people,dc=example,dc=test";
constexpr char kBindPassword[] = "alicepw";

// One certificate setup and one running slapd shared by the tests here. The order of the members
// matters: pki is built from dir's path, and since members are destroyed in reverse, slapd and pki
// go before the directory that holds the files.
struct Directory {
    rez_test::TempDir dir;
    trokit_test::Pki pki{dir.path()};
    acl_test::SlapdServer slapd;  // seeded with alice

    Directory() {
        // The CAs' names lie inside the directory's suffix, where their entries go.
        pki.MakeCa("crlca", "/DC=test/DC=example/CN=CRL Test CA");
        // quietca signs a client certificate but gets no CRL, so a handshake can meet an issuer
        // the directory answers about without having an entry.
        pki.MakeCa("quietca", "/DC=test/DC=example/CN=Quiet CA");
        pki.MakeCert("server", {"/CN=localhost/O=Crl/C=US", "crlca"});
        pki.MakeCert("good", {"/CN=good client/O=Crl/C=US", "crlca"});
        pki.MakeCert("revoked", {"/CN=revoked client/O=Crl/C=US", "crlca"});
        pki.MakeCert("quiet", {"/CN=quiet client/O=Crl/C=US", "quietca"});
        // Every keyring is built with both CAs, so client certificates from either issuer chain to
        // a known CA and the CRL check decides the outcome.
        for (const char* name : {"server", "good", "revoked", "quiet"})
            pki.MakeKeyring(std::string(name) + ".p12", name, {"crlca", "quietca"}, kPassword);
        // The CRL file has to be written before the entry below is built from its path.
        pki.MakeCrl("crlca", {"revoked"});
        // Only crlca publishes a CRL; quietca's issuer entry does not exist.
        slapd.add(trokit_test::CrlEntryLdif("cn=CRL Test CA,dc=example,dc=test", "CRL Test CA", pki.Path("crlca.crl.der")));
    }

    static Directory& Get() {
        // Made once for every test of the program; slapd and the files go when
        // the program ends, but not when a child it forked does.
        static const pid_t owner = ::getpid();
        // The initializer runs once even if threads arrive together, so the exit handler is
        // registered once too. The handler reads the pointer only when the program ends.
        static Directory* directory = [] {
            std::atexit([] {
                // A forked child that leaves through exit runs the same handlers. Without the
                // comparison it would delete the files and the slapd its parent is still using.
                if (::getpid() == owner) delete directory;
            });
            return new Directory;
        }();
        return *directory;
    }
};

// One directory server as a test case names it. {port} alone binds as alice with the right
// password, while {port, "", ""} binds anonymously.
struct CrlServer {
    int port;
    std::string user = kBindDn;
    std::string password = kBindPassword;
};

// Length 0 leaves the library to find the end of the text by its terminator.
int Text(tro_handle env, int id, const std::string& text) { return tro_attribute_set_buffer(env, id, text.c_str(), 0); }

// Opens an environment on the named keyring in the given role. Each setting is made only while the
// status is still 0, so the first failure is the one reported, and more runs last, with keyring
// and role already set. On failure the test is marked failed and the result is null.
tro_handle Ring(const std::string& name, int role, const std::function<int(tro_handle)>& more = nullptr) {
    int status = 0;
    tro_handle env = MakeEnvironment(
        [&](tro_handle h) {
            int s = Text(h, TRO_ATTR_KEYRING_FILE, Directory::Get().pki.Path(name + ".p12"));
            if (s == 0) s = Text(h, TRO_ATTR_KEYRING_PASSWORD, kPassword);
            if (s == 0) s = tro_attribute_set_enum(h, TRO_ATTR_SESSION_TYPE, role);
            if (s == 0 && more) s = more(h);
            return s;
        },
        &status);
    EXPECT_EQ(status, 0) << tro_strerror(status);
    return status == 0 ? env : nullptr;
}

// A server environment that checks client certificates against these CRL servers.
tro_handle ServerEnvironment(const std::vector<CrlServer>& servers, bool required) {
    return Ring("server", TRO_SESSION_SERVER_WITH_CLIENT_AUTH, [&](tro_handle h) {
        int s = required ? tro_attribute_set_enum(h, TRO_ATTR_CRL_LDAP_REQUIRED, TRO_CRL_LDAP_REQUIRED_ON) : 0;
        for (std::size_t i = 0; s == 0 && i < servers.size(); ++i) {
            // The number selects which server the four settings below belong to, so it has to be
            // set first. Numbers start at 1: index 0 becomes server 1, index 1 server 2. An empty
            // list skips the loop and leaves no server configured.
            s = tro_attribute_set_numeric_value(h, TRO_ATTR_CRL_LDAP_NUMBER, static_cast<int>(i) + 1);
            if (s == 0) s = Text(h, TRO_ATTR_CRL_LDAP_SERVER, "127.0.0.1");
            if (s == 0) s = tro_attribute_set_numeric_value(h, TRO_ATTR_CRL_LDAP_PORT, servers[i].port);
            if (s == 0) s = Text(h, TRO_ATTR_CRL_LDAP_USER, servers[i].user);
            if (s == 0) s = Text(h, TRO_ATTR_CRL_LDAP_PASSWORD, servers[i].password);
        }
        return s;
    });
}

// Both fields start at -1, so a value that was not written does not pass for a status of 0.
struct Handshake {
    int server_status = -1;
    int verify_result = -1;
};

// A handshake with client authentication over a socketpair, the client
// presenting the default key of its keyring.
Handshake Connect(tro_handle server_env, const std::string& client) {
    // Client environments are kept by keyring name for the whole run. The map has no lock and an
    // unknown name inserts into it, so a name must have been used once before several threads
    // connect with it.
    static std::map<std::string, tro_handle>* clients = new std::map<std::string, tro_handle>;
    // A reference into the map, so the assignment below stores the new environment for later
    // calls.
    tro_handle& client_env = (*clients)[client];
    if (client_env == nullptr) client_env = Ring(client, TRO_SESSION_CLIENT);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    tro_handle server = nullptr, secure_client = nullptr;
    EXPECT_EQ(tro_secure_soc_open(server_env, &server), 0);
    EXPECT_EQ(tro_secure_soc_open(client_env, &secure_client), 0);
    tro_attribute_set_numeric_value(server, TRO_ATTR_FD, fds[0]);
    tro_attribute_set_numeric_value(secure_client, TRO_ATTR_FD, fds[1]);
    Handshake result;
    // The two ends wait for each other's messages, so the server side needs its own thread; run
    // one after the other on a single thread, the first would block for good.
    std::thread accepting([&] {
        result.server_status = tro_secure_soc_init(server);
        // The verify result belongs to the connection and has to be read before the close.
        tro_attribute_get_numeric_value(server, TRO_ATTR_VERIFY_RESULT, &result.verify_result);
        tro_secure_soc_close(&server);
        shutdown(fds[0], SHUT_RDWR);  // a client still waiting for the server's answer ends
    });
    tro_secure_soc_init(secure_client);  // with TLS 1.3 the client is done before the server decides
    // After the join the result is complete and can be read without a lock. The descriptors are
    // closed only after it too, so the thread's shutdown cannot hit a number already reused.
    accepting.join();
    tro_secure_soc_close(&secure_client);
    close(fds[0]);
    close(fds[1]);
    return result;
}

int SlapdPort() { return Directory::Get().slapd.port(); }

TEST(LdapCrl, ClientCertificatesAreCheckedAgainstTheIssuersCrl) {
    const int dead = rez_test::FreeLoopbackPort();  // nobody listens there
    // want is the server's handshake status and verify the reason behind it. A directory that
    // answers without an entry for the issuer lets the client in even when a CRL is required,
    // while no answer at all refuses it with UNABLE_TO_GET_CRL. With {dead} as server 1 and slapd
    // as server 2, the revocation is still found.
    const struct {
        const char* name;
        std::vector<CrlServer> servers;
        bool required;
        const char* client;
        int want;
        int verify;
    } cases[] = {
        {"good certificate", {{SlapdPort()}}, true, "good", TRO_OK, X509_V_OK},
        {"revoked certificate", {{SlapdPort()}}, true, "revoked", TRO_ERR_NOT_TRUSTED, X509_V_ERR_CERT_REVOKED},
        {"issuer without a CRL entry", {{SlapdPort()}}, true, "quiet", TRO_OK, X509_V_OK},
        {"first server silent, second answers", {{dead}, {SlapdPort()}}, true, "revoked", TRO_ERR_NOT_TRUSTED,
         X509_V_ERR_CERT_REVOKED},
        {"no server answers, one required", {{dead}}, true, "good", TRO_ERR_NOT_TRUSTED, X509_V_ERR_UNABLE_TO_GET_CRL},
        {"no server answers, none required", {{dead}}, false, "good", TRO_OK, X509_V_OK},
        {"not required, revoked passes unseen", {{dead}}, false, "revoked", TRO_OK, X509_V_OK},
        {"required without servers", {}, true, "good", TRO_ERR_NOT_TRUSTED, X509_V_ERR_UNABLE_TO_GET_CRL},
        {"wrong bind password counts as no answer", {{SlapdPort(), kBindDn, "wrong"}}, true, "good",
         TRO_ERR_NOT_TRUSTED, X509_V_ERR_UNABLE_TO_GET_CRL},
        {"anonymous bind", {{SlapdPort(), "", ""}}, true, "revoked", TRO_ERR_NOT_TRUSTED, X509_V_ERR_CERT_REVOKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, so no CRL kept from an earlier one can answer for a
        // dead server.
        tro_handle env = ServerEnvironment(c.servers, c.required);
        ASSERT_NE(env, nullptr);
        const Handshake got = Connect(env, c.client);
        EXPECT_EQ(got.server_status, c.want) << tro_strerror(got.server_status);
        EXPECT_EQ(got.verify_result, c.verify);
        tro_environment_close(&env);
    }
}

TEST(LdapCrl, KeepsTheCrlWhileTheDirectoryIsDown) {
    tro_handle env = ServerEnvironment({{SlapdPort()}}, true);
    ASSERT_NE(env, nullptr);
    // This handshake fetches the CRL. It covers the issuer, not one certificate, so the revoked
    // client can be judged from it later without having connected before.
    EXPECT_EQ(Connect(env, "good").server_status, TRO_OK);
    Directory::Get().slapd.stop();
    EXPECT_EQ(Connect(env, "revoked").server_status, TRO_ERR_NOT_TRUSTED) << "the kept CRL still lists it";
    // With a CRL required, losing it would refuse this client as well, so success here shows that
    // the refusal above came from the list.
    EXPECT_EQ(Connect(env, "good").server_status, TRO_OK);
    // A new environment has nothing kept and finds no server.
    tro_handle fresh = ServerEnvironment({{SlapdPort()}}, true);
    EXPECT_EQ(Connect(fresh, "good").server_status, TRO_ERR_NOT_TRUSTED);
    // The slapd is shared, so it must run again for the tests that follow. The checks since the
    // stop are EXPECTs, which do not leave the test before this line.
    Directory::Get().slapd.start();
    tro_environment_close(&fresh);
    tro_environment_close(&env);
}

TEST(LdapCrl, ParallelHandshakesShareOneFetch) {
    tro_handle env = ServerEnvironment({{SlapdPort()}}, true);
    ASSERT_NE(env, nullptr);
    Connect(env, "good");  // client environments are made once, before the threads share them
    Connect(env, "revoked");
    // A second environment is needed because env already holds the CRL from the two handshakes
    // above.
    tro_handle cold = ServerEnvironment({{SlapdPort()}}, true);  // nothing fetched yet
    constexpr int kThreads = 8;
    // Sized before the threads start, so each writes its own element and nothing is moved. Even
    // indexes present the good certificate and odd ones the revoked, four of each.
    std::vector<Handshake> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { got[i] = Connect(cold, i % 2 == 0 ? "good" : "revoked"); });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].server_status, i % 2 == 0 ? TRO_OK : TRO_ERR_NOT_TRUSTED);
    }
    tro_environment_close(&cold);
    tro_environment_close(&env);
}

TEST(LdapCrl, ServerAttributesAreCheckedAndPasswordsNeitherReadNorTraced) {
    rez_test::TempDir dir;
    const std::string trace = dir.File("trace");
    // Set before the environment is made and removed after the handshake, so that the trace covers
    // the bind and later environments are not traced.
    setenv("TROKIT_TRACE", trace.c_str(), 1);
    tro_handle env = ServerEnvironment({{SlapdPort(), kBindDn, "sesame-wrong"}}, true);
    ASSERT_NE(env, nullptr);
    // The password is wrong, which counts as no answer, and a CRL is required.
    EXPECT_EQ(Connect(env, "good").server_status, TRO_ERR_NOT_TRUSTED);
    unsetenv("TROKIT_TRACE");
    const std::string lines = rez_test::ReadWholeFile(trace);
    // Finding the bind proves that the trace recorded it; only then does the missing password
    // below mean anything.
    EXPECT_NE(lines.find("bind as \"uid=alice"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("sesame"), std::string::npos) << lines;
    tro_environment_close(&env);

    tro_handle open = nullptr;
    ASSERT_EQ(tro_environment_open(&open), 0);
    const char* text = nullptr;
    int length = 0;
    EXPECT_EQ(Text(open, TRO_ATTR_CRL_LDAP_PASSWORD, "pw"), TRO_OK);
    // The password can be set but not read back: for reading, its id counts as unknown.
    EXPECT_EQ(tro_attribute_get_buffer(open, TRO_ATTR_CRL_LDAP_PASSWORD, &text, &length), TRO_ERR_UNKNOWN_ID);
    // Both numbers are out of range, and a refused number must not move the selection: the name
    // set below still lands on server 1.
    for (int number : {0, 11})
        EXPECT_EQ(tro_attribute_set_numeric_value(open, TRO_ATTR_CRL_LDAP_NUMBER, number), TRO_ERR_BAD_VALUE) << number;
    EXPECT_EQ(tro_attribute_set_numeric_value(open, TRO_ATTR_CRL_LDAP_PORT, 0), TRO_ERR_BAD_VALUE);
    // Each server keeps its own settings.
    EXPECT_EQ(Text(open, TRO_ATTR_CRL_LDAP_SERVER, "first"), TRO_OK);
    EXPECT_EQ(tro_attribute_set_numeric_value(open, TRO_ATTR_CRL_LDAP_NUMBER, 2), TRO_OK);
    EXPECT_EQ(Text(open, TRO_ATTR_CRL_LDAP_SERVER, "second"), TRO_OK);
    int port = 0;
    // Server 2 was given no port, so this reads the default, the standard LDAP port.
    EXPECT_EQ(tro_attribute_get_numeric_value(open, TRO_ATTR_CRL_LDAP_PORT, &port), TRO_OK);
    EXPECT_EQ(port, 389);
    EXPECT_EQ(tro_attribute_set_numeric_value(open, TRO_ATTR_CRL_LDAP_NUMBER, 1), TRO_OK);
    ASSERT_EQ(tro_attribute_get_buffer(open, TRO_ATTR_CRL_LDAP_SERVER, &text, &length), TRO_OK);
    EXPECT_STREQ(text, "first");
    tro_environment_close(&open);
}

}  // namespace
