/*
 * Runs a private slapd for a test. The constructor makes certificates, then picks ports, writes
 * the configuration and calls try_start until one attempt succeeds, and finally loads the standard
 * entries through ldapadd. pid_ and drain_ carry the running state: try_start sets both, and stop
 * ends the process before it joins the thread that empties slapd's output. stop has to come
 * between two successful starts, because assigning to a thread that is still joinable ends the
 * program.
 */
#include "slapd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"

namespace acl_test {

using rez_test::FreeLoopbackPort;
using rez_test::RunChild;
using rez_test::StartChild;
using rez_test::WaitChild;
using rez_test::WriteWholeFile;

namespace {

// Waits for slapd's "slapd starting" line on its standard error.
bool wait_for_start(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Text is gathered over all reads, since one read may end in the middle of the awaited line.
    std::string seen;
    char buffer[1024];
    for (;;) {
        // Each poll gets only what is left of the whole time: with a limit of 20 s and 5 s gone,
        // it waits at most 15 s. Steady output without the line therefore cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;  // slapd ended before it was ready
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find("slapd starting") != std::string::npos) return true;
    }
}

// slapd prints "slapd starting" before its listener thread calls listen(); a refused
// connect in that gap is retried, briefly paced, until the deadline.
bool wait_until_accepting(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        // With zero entries poll watches nothing and simply sleeps for 20 ms.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);
    }
    return false;
}

}  // namespace

SlapdServer::SlapdServer() {
    make_certificates();
    // A port is only known to be free at the moment it is picked, and another process may take it
    // before slapd binds it. Each attempt therefore picks both ports anew; a pair that came out
    // equal uses up an attempt.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        tls_port_ = FreeLoopbackPort();
        if (port_ == tls_port_) continue;
        write_config();
        if (try_start()) {
            try {
                add(standard_directory_ldif());
            } catch (...) {
                // Besides leaving slapd running, skipping this would destroy drain_ while it is
                // joinable, which terminates the program.
                stop();  // the destructor does not run for a half-made object
                throw;
            }
            return;
        }
    }
    throw std::runtime_error("slapd did not start");
}

SlapdServer::~SlapdServer() { stop(); }

void SlapdServer::make_certificates() {
    const std::string d = dir_.path();
    ca_file_ = d + "/ca.pem";
    WriteWholeFile(d + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // The order matters: the first step makes the CA, the second the server's key and request, and
    // the third signs that request with the CA's key. The third also reads server.ext, whose
    // alternative names let clients check the certificate against the loopback address or
    // localhost.
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
         ca_file_, "-days", "2", "-subj", "/CN=acl test CA"},
        {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out",
         d + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {"/usr/bin/openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca_file_, "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"},
    };
    for (const auto& step : steps)
        if (RunChild(step).exit_status != 0) throw std::runtime_error("openssl failed making test certificates");
}

// Needs ca_file_ from make_certificates. The ports do not appear here, as try_start passes them on
// the command line. On a repeated attempt the db directory already exists, and mkdir's failure
// then changes nothing.
void SlapdServer::write_config() {
    const std::string d = dir_.path();
    ::mkdir((d + "/db").c_str(), 0700);
    // The rootdn and rootpw pair lets add() bind while the database is still empty. slapd applies
    // the first access rule that matches, so the userPassword rule has to stand before the general
    // read rule, or passwords would be readable.
    WriteWholeFile(d + "/slapd.conf",
               "include /etc/ldap/schema/core.schema\n"
               "include /etc/ldap/schema/cosine.schema\n"
               "include /etc/ldap/schema/inetorgperson.schema\n"
               "include /etc/ldap/schema/nis.schema\n"
               "pidfile " + d + "/slapd.pid\n"
               "modulepath /usr/lib/ldap\n"
               "moduleload back_mdb\n"
               "TLSCACertificateFile " + ca_file_ + "\n"
               "TLSCertificateFile " + d + "/server.pem\n"
               "TLSCertificateKeyFile " + d + "/server.key\n"
               "database mdb\n"
               "maxsize 33554432\n"
               "suffix \"" + kBaseDn + "\"\n"
               "rootdn \"" + kAdminDn + "\"\n"
               "rootpw " + kAdminPassword + "\n"
               "directory " + d + "/db\n"
               "index uid eq\n"
               "index member,uniqueMember eq\n"
               "access to attrs=userPassword by self write by anonymous auth by * none\n"
               "access to * by * read\n");
}

// Returns with slapd accepting on both ports, or with the process stopped and the thread joined,
// so that the caller may try again at once.
bool SlapdServer::try_start() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    const std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/ ldaps://127.0.0.1:" +
                             std::to_string(tls_port_) + "/";
    // Given -d, slapd stays in the foreground, so pid_ remains the server's own process and its
    // log goes to the pipe.
    pid_ = StartChild({"/usr/sbin/slapd", "-f", dir_.File("slapd.conf"), "-h", urls, "-d", "32768"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    bool started = pid_ > 0 && wait_for_start(pipe_fds[0], std::chrono::seconds(20));
    // Keep reading what slapd says, so that it never writes into a closed pipe.
    const int read_fd = pipe_fds[0];
    // read_fd is captured by value because pipe_fds is gone once this function returns, while the
    // thread runs until slapd ends. If the child never started, the first read finds the end of
    // the pipe and the thread finishes at once.
    drain_ = std::thread([read_fd] {
        char buffer[1024];
        while (::read(read_fd, buffer, sizeof buffer) > 0) {
        }
        ::close(read_fd);
    });
    started = started && wait_until_accepting(port_, std::chrono::seconds(10)) &&
              wait_until_accepting(tls_port_, std::chrono::seconds(10));
    if (!started) stop();
    return started;
}

// May be called repeatedly and after a failed start. Without a process only the thread can be left
// over, and it is joined here too.
void SlapdServer::stop() {
    if (pid_ <= 0) {
        if (drain_.joinable()) drain_.join();
        return;
    }
    ::kill(pid_, SIGTERM);
    // A negative result is treated as slapd still running, and SIGKILL cannot be ignored. The
    // process has to be gone before the join below, since the drain thread only ends when the
    // pipe's write side closes.
    if (WaitChild(pid_, std::chrono::seconds(20)) < 0) {
        ::kill(pid_, SIGKILL);
        WaitChild(pid_, std::chrono::seconds(20));
    }
    pid_ = -1;
    if (drain_.joinable()) drain_.join();
}

// Does nothing while slapd runs. The configuration and database directory are used as they are, so
// entries added before stop() are not loaded again.
void SlapdServer::start() {
    if (pid_ > 0) return;
    if (!try_start()) throw std::runtime_error("slapd did not start again");
}

// slapd must be running. The same add.ldif is overwritten on each call, and on failure the
// exception carries what ldapadd printed.
void SlapdServer::add(const std::string& ldif) {
    const std::string path = dir_.File("add.ldif");
    WriteWholeFile(path, ldif);
    const rez_test::ChildResult added =
        RunChild({"/usr/bin/ldapadd", "-x", "-H", uri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", path});
    if (added.exit_status != 0) throw std::runtime_error("ldapadd failed: " + added.out + added.err);
}

void SlapdServer::set_password(const std::string& dn, const std::string& password) {
    const std::string path = dir_.File("modify.ldif");
    // dn and password go into the LDIF text as they are, so neither may contain a line break.
    WriteWholeFile(path, "dn: " + dn + "\nchangetype: modify\nreplace: userPassword\nuserPassword: " + password + "\n");
    const rez_test::ChildResult modified =
        RunChild({"/usr/bin/ldapmodify", "-x", "-H", uri(), "-D", kAdminDn, "-w", kAdminPassword, "-f", path});
    if (modified.exit_status != 0) throw std::runtime_error("ldapmodify failed: " + modified.out + modified.err);
}

// Entries are added in the order written, so each parent stands before its children: the base,
// then the two units, then people and groups. A blank line ends each entry. The groups differ in
// class on purpose of coverage: one lists its people in member, the other in uniqueMember,
// matching the two indexed attributes in the configuration.
std::string standard_directory_ldif() {
    return "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n"
           "dn: ou=people,dc=example,dc=test\nobjectClass: organizationalUnit\nou: people\n\n"
           "dn: ou=groups,dc=example,dc=test\nobjectClass: organizationalUnit\nou: groups\n\n"
           "dn: uid=alice,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: alice\ncn: Alice\nsn: A\n"
           "userPassword: alicepw\n\n"
           "dn: uid=bob,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: bob\ncn: Bob\nsn: B\n"
           "userPassword: bobpw\n\n"
           "dn: uid=jörg,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: jörg\ncn: Jörg\nsn: J\n"
           "userPassword: joergpw\n\n"
           "dn: cn=staff,ou=groups,dc=example,dc=test\nobjectClass: groupOfNames\ncn: staff\n"
           "member: uid=alice,ou=people,dc=example,dc=test\nmember: uid=jörg,ou=people,dc=example,dc=test\n\n"
           "dn: cn=admins,ou=groups,dc=example,dc=test\nobjectClass: groupOfUniqueNames\ncn: admins\n"
           "uniqueMember: uid=bob,ou=people,dc=example,dc=test\n\n";
}

}  // namespace acl_test
