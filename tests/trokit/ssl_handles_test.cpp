// Handles that are closed, stale or made up; sockets closed from another
// thread; what reads and certificate information hand back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <thread>

#include "loopback.h"
#include "process/whole_file.h"
#include "rings.h"

namespace {

using trokit_test::MustRun;
using trokit_test::RingEnvironment;
using trokit_test::Rings;
using trokit_test::TlsPair;

// Builds the text from the stored length, so a binary value such as DER survives NUL bytes.
// "(none)" lets a test expect that an element is absent.
std::string Element(const tro_cert_element* list, int count, int kind) {
    for (int i = 0; i < count; ++i)
        if (list[i].kind == kind) return std::string(list[i].value, list[i].length);
    return "(none)";
}

TEST(Handles, ClosedStaleAndMadeUpHandlesGiveStatusOne) {
    tro_handle env = RingEnvironment(TRO_SESSION_SERVER);
    ASSERT_NE(env, nullptr);
    tro_handle soc = nullptr;
    ASSERT_EQ(tro_secure_soc_open(env, &soc), 0);
    // Copies are taken because a successful close sets the caller's variable to null.
    tro_handle stale_env = env;
    tro_handle stale_soc = soc;
    ASSERT_EQ(tro_secure_soc_close(&soc), 0);
    EXPECT_EQ(soc, nullptr);
    ASSERT_EQ(tro_environment_close(&env), 0);
    EXPECT_EQ(env, nullptr);
    // New handles may take the freed slots; the old ones must still be dead.
    tro_handle fresh_env = RingEnvironment(TRO_SESSION_SERVER);
    tro_handle fresh_soc = nullptr;
    ASSERT_EQ(tro_secure_soc_open(fresh_env, &fresh_soc), 0);

    // Two handles that were once valid, null, a small number, all bits set, and a live handle
    // moved by one byte. The last shows that being close to a real handle is not enough.
    const tro_handle dead[] = {stale_env, stale_soc, nullptr, reinterpret_cast<tro_handle>(0x1234),
                               reinterpret_cast<tro_handle>(~std::uintptr_t{0}),
                               reinterpret_cast<tro_handle>(reinterpret_cast<std::uintptr_t>(fresh_soc) + 1)};
    for (tro_handle handle : dead) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        char buffer[8];
        // Starts at 5 so that the check for 0 after the failed read proves the toolkit wrote it.
        int count = 5;
        int value = 0;
        const char* text = nullptr;
        const tro_cert_element* list = nullptr;
        tro_handle out = nullptr;
        // The close calls take an address and may change what is there, so they get a copy and
        // handle stays available for the comparison. Both closes can use the same copy because the
        // first must leave it alone.
        tro_handle copy = handle;
        EXPECT_EQ(tro_environment_init(handle), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_secure_soc_open(handle, &out), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_secure_soc_init(handle), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_secure_soc_read(handle, buffer, sizeof buffer, &count), TRO_ERR_HANDLE);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(tro_secure_soc_write(handle, "x", 1, &count), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_set_buffer(handle, TRO_ATTR_CERT_LABEL, "x", 0), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_get_buffer(handle, TRO_ATTR_PROTOCOL, &text, &value), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_set_enum(handle, TRO_ATTR_TLS, TRO_TLS_ON), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_get_enum(handle, TRO_ATTR_TLS, &value), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_set_numeric_value(handle, TRO_ATTR_FD, 0), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_get_numeric_value(handle, TRO_ATTR_FD, &value), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_attribute_get_cert_info(handle, TRO_CERT_INFO_LOCAL, &list, &value), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_secure_soc_close(&copy), TRO_ERR_HANDLE);
        EXPECT_EQ(tro_environment_close(&copy), TRO_ERR_HANDLE);
        EXPECT_EQ(copy, handle) << "a failed close leaves the caller's handle alone";
    }
    // The handle is live but of the wrong kind, so this must be refused by type and not by age.
    // stale_soc serves only as a place for the result.
    EXPECT_EQ(tro_secure_soc_open(fresh_soc, &stale_soc), TRO_ERR_HANDLE) << "a socket is no environment";
    // Closing the fresh pair still works, which shows that the refused calls above did not disturb
    // live handles.
    EXPECT_EQ(tro_secure_soc_close(&fresh_soc), 0);
    EXPECT_EQ(tro_environment_close(&fresh_env), 0);
}

TEST(Handles, CloseFromAnotherThreadEndsAWaitingRead) {
    tro_handle server_env = RingEnvironment(TRO_SESSION_SERVER);
    tro_handle client_env = RingEnvironment(TRO_SESSION_CLIENT);
    TlsPair pair(server_env, client_env);
    ASSERT_EQ(pair.server_status, 0);
    ASSERT_EQ(pair.client_status, 0);
    // Both start at -1, so the zeros expected at the end must come from the read. The reader
    // writes them and the main thread looks only after join, so they need no lock.
    int status = -1;
    int count = -1;
    // Atomic because the main thread polls it while the reader runs; 0 means the reader has not
    // started yet.
    std::atomic<pid_t> reader_id{0};
    std::thread reader([&] {
        reader_id = gettid();
        char buffer[256];
        status = tro_secure_soc_read(pair.client, buffer, sizeof buffer, &count);
    });
    // The server never writes, so the reader ends up waiting in recvfrom (syscall 45); close from here then.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If the wait is never seen, the loop gives up after ten seconds and the test goes on to close
    // anyway.
    while (std::chrono::steady_clock::now() < give_up) {
        // For a blocked thread this file begins with the number of its system call; rfind at
        // position 0 is a starts-with test, and the blank keeps 45 from matching 450. The number
        // holds for x86-64 Linux, so another architecture needs its own.
        if (reader_id != 0 &&
            rez_test::ReadWholeFile("/proc/self/task/" + std::to_string(reader_id) + "/syscall").rfind("45 ", 0) == 0)
            break;
        std::this_thread::yield();
    }
    auto start = std::chrono::steady_clock::now();
    // Closes through a copy, so the toolkit sets the copy to null and not the member the reader
    // thread took its handle from.
    tro_handle closing = pair.client;
    ASSERT_EQ(tro_secure_soc_close(&closing), 0);
    // The pair must not go on holding a handle that is already closed.
    pair.client = nullptr;
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A close from this side looks like a normal end of the stream to the waiting read, not like
    // an error.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, 0);
    tro_environment_close(&server_env);
    tro_environment_close(&client_env);
}

TEST(Handles, SocketsOutliveTheirClosedEnvironment) {
    tro_handle server_env = RingEnvironment(TRO_SESSION_SERVER);
    tro_handle client_env = RingEnvironment(TRO_SESSION_CLIENT);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    tro_handle server = nullptr;
    tro_handle client = nullptr;
    ASSERT_EQ(tro_secure_soc_open(server_env, &server), 0);
    ASSERT_EQ(tro_secure_soc_open(client_env, &client), 0);
    // Both environments are closed before the handshake, so the sockets must keep alive by
    // themselves what they need from them.
    ASSERT_EQ(tro_environment_close(&server_env), 0);
    ASSERT_EQ(tro_environment_close(&client_env), 0);
    tro_attribute_set_numeric_value(server, TRO_ATTR_FD, fds[0]);
    tro_attribute_set_numeric_value(client, TRO_ATTR_FD, fds[1]);
    int server_status = -1;
    // The two handshakes wait for each other's messages, so one side needs its own thread; run in
    // turn on one thread they would block.
    std::thread accepting([&] { server_status = tro_secure_soc_init(server); });
    EXPECT_EQ(tro_secure_soc_init(client), 0);
    accepting.join();
    EXPECT_EQ(server_status, 0);

    // Three records in a row: reads give at least a byte each, then the end.
    for (const char* record : {"first-", "second-", "third"}) {
        int written = 0;
        ASSERT_EQ(tro_secure_soc_write(server, record, static_cast<int>(strlen(record)), &written), 0);
        EXPECT_EQ(written, static_cast<int>(strlen(record)));
    }
    // Closed before the client reads anything: the three records already wait in the socket pair,
    // and the client must get them all before it sees the end.
    ASSERT_EQ(tro_secure_soc_close(&server), 0);
    std::string got;
    char buffer[64];
    int count = 0;
    int reads = 0;
    // Appends instead of comparing read by read, since one read need not match one record. The
    // final count of 0 tells a proper end from a failed read.
    while (tro_secure_soc_read(client, buffer, sizeof buffer, &count) == 0 && count > 0) {
        got.append(buffer, count);
        ++reads;
    }
    EXPECT_EQ(got, "first-second-third");
    EXPECT_GE(reads, 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tro_secure_soc_close(&client), 0);
    // The test made the descriptors and closes them itself, after both handles are gone.
    close(fds[0]);
    close(fds[1]);
}

TEST(Handles, QosDataMayChangeAfterTheHandshake) {
    tro_handle server_env = RingEnvironment(TRO_SESSION_SERVER);
    tro_handle client_env = RingEnvironment(TRO_SESSION_CLIENT);
    {
        // The inner block ends the pair's life before the environments are closed.
        TlsPair pair(server_env, client_env);
        ASSERT_EQ(pair.client_status, 0);
        // The length is given as 2 because these are raw bytes; the text below passes 0 and relies
        // on its closing NUL.
        EXPECT_EQ(tro_attribute_set_buffer(pair.client, TRO_ATTR_QOS_DATA, "\x01\x02", 2), TRO_OK) << "per request";
        // The counterpart: the peer host is refused once the handshake is done, so it has to be
        // set before.
        EXPECT_EQ(tro_attribute_set_buffer(pair.client, TRO_ATTR_PEER_HOST, "late.example", 0), TRO_ERR_FROZEN);
    }
    tro_environment_close(&server_env);
    tro_environment_close(&client_env);
}

TEST(CertInfo, ElementsMatchWhatOpensslPrints) {
    const Rings& rings = Rings::Get();
    std::string pem = rings.Pem("server");
    tro_handle server_env = RingEnvironment(TRO_SESSION_SERVER);
    tro_handle client_env = RingEnvironment(TRO_SESSION_CLIENT);
    const tro_cert_element* local = nullptr;
    int local_count = 0;
    ASSERT_EQ(tro_attribute_get_cert_info(server_env, TRO_CERT_INFO_LOCAL, &local, &local_count), 0);
    EXPECT_EQ(tro_attribute_get_cert_info(server_env, TRO_CERT_INFO_PARTNER, &local, &local_count),
              TRO_ERR_NO_PARTNER_CERT);
    // Fetched again because the refused partner query was given the same two variables.
    ASSERT_EQ(tro_attribute_get_cert_info(server_env, TRO_CERT_INFO_LOCAL, &local, &local_count), 0);

    auto x509 = [&](std::vector<std::string> options) {
        std::vector<std::string> argv = {"openssl", "x509", "-in", pem, "-noout"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string line = MustRun(argv);
        line.pop_back();
        // Cuts after the first '=' only: "serial=0A1B" gives "0A1B", while "subject=C=US,O=Ring"
        // keeps its later signs and gives "C=US,O=Ring". The newline was dropped before.
        return line.substr(line.find('=') + 1);
    };
    // Turns the printed date into seconds since 1970 as text. The newline from date is still
    // there, so the table below cuts the last character.
    auto seconds = [&](const char* option) { return MustRun({"date", "-d", x509({option}), "+%s"}); };
    std::string der = MustRun({"openssl", "x509", "-in", pem, "-outform", "DER"});
    // -w0 keeps base64 on one line; by default it would wrap and never equal the toolkit's value.
    std::string base64 = MustRun({"sh", "-c", "openssl x509 -in '" + pem + "' -outform DER | base64 -w0"});
    const struct {
        int kind;
        std::string want;
    } expected[] = {
        {TRO_CERT_DER, der},
        {TRO_CERT_BASE64, base64},
        {TRO_CERT_SERIAL, x509({"-serial"})},
        {TRO_CERT_COMMON_NAME, "localhost"},
        {TRO_CERT_ORG, "Ring"},
        {TRO_CERT_COUNTRY, "US"},
        {TRO_CERT_DN_PRINTABLE, x509({"-subject", "-nameopt", "RFC2253"})},
        {TRO_CERT_COMMON_NAME + TRO_CERT_ISSUER_OFFSET, "Ring Test CA"},
        {TRO_CERT_DN_PRINTABLE + TRO_CERT_ISSUER_OFFSET, x509({"-issuer", "-nameopt", "RFC2253"})},
        {TRO_CERT_VALID_FROM, seconds("-startdate").substr(0, seconds("-startdate").size() - 1)},
        {TRO_CERT_VALID_TO, seconds("-enddate").substr(0, seconds("-enddate").size() - 1)},
        {TRO_CERT_FINGERPRINT, x509({"-fingerprint", "-sha256"})},
        {TRO_CERT_LOCALITY, "(none)"},
    };
    // The trace names the kind, so a mismatch shows which element failed.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.kind);
        EXPECT_EQ(Element(local, local_count, e.kind), e.want);
    }

    // On a connection: the server sees no partner, the client sees the server.
    TlsPair pair(server_env, client_env);
    ASSERT_EQ(pair.client_status, 0);
    const tro_cert_element* partner = nullptr;
    int count = 0;
    EXPECT_EQ(tro_attribute_get_cert_info(pair.server, TRO_CERT_INFO_PARTNER, &partner, &count), TRO_ERR_NO_PARTNER_CERT);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(tro_attribute_get_cert_info(pair.client, TRO_CERT_INFO_PARTNER, &partner, &count), 0);
    // The client must receive exactly the certificate that the server environment reported as its
    // own.
    EXPECT_EQ(Element(partner, count, TRO_CERT_DER), der);
    const char* text = nullptr;
    int length = 0;
    ASSERT_EQ(tro_attribute_get_buffer(pair.client, TRO_ATTR_PROTOCOL, &text, &length), 0);
    EXPECT_STREQ(text, "TLSv1.3");
    ASSERT_EQ(tro_attribute_get_buffer(pair.client, TRO_ATTR_CIPHER, &text, &length), 0);
    // Accepts whichever TLS 1.3 suite was agreed on, for example TLS_AES_256_GCM_SHA384, since the
    // choice depends on the TLS library.
    EXPECT_TRUE(std::regex_match(text, std::regex("TLS_(AES|CHACHA20)_[A-Z0-9_]+"))) << text;
    ASSERT_EQ(tro_attribute_get_buffer(pair.server, TRO_ATTR_SESSION_ID, &text, &length), 0);
    // regex_match tests the whole text, so one lower-case digit fails; the star also lets an empty
    // identifier pass.
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9A-F]*"))) << text;
    tro_environment_close(&server_env);
    tro_environment_close(&client_env);
}

}  // namespace
