// The proxy host's FTP gateway end to end in a private network namespace:
// curl and raw clients through proxyhost to vsftpd (anonymous, UNIX listings,
// an upload directory, its protocol log) and to pyftpdlib servers scripted
// per case (ftp_peer.py).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/ftp_server.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#include "proxyhost_fixture.h"

namespace {

using proxyhost_test::Exchange;
using proxyhost_test::Host;

// Counts matches that do not overlap. The search moves on by the size of what, so what must not be
// empty.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// The seed is fixed, so each run gets the same bytes, and a shorter result is the beginning of a
// longer one.
std::string random_bytes(size_t size) {
    std::mt19937 generator(37);
    std::string bytes(size, '\0');
    for (char &c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// A pyftpdlib server for one case of ftp_peer.py.
class ScriptedFtp {
public:
    // Starts the server at once. The log's name holds both the case and the address, so several
    // servers of one case in the same directory keep separate logs.
    ScriptedFtp(const std::string &directory, const std::string &root, const std::string &address,
                const std::string &which, const std::string &listing = "")
        : address_(address), log_(directory + "/" + which + "-" + address + ".log") {
        std::vector<std::string> argv = {"/usr/bin/python3", FTP_PEER_SCRIPT, "--address", address,
                                         "--root",           root,            "--log",     log_,
                                         "--case",           which};
        // Without a listing the option is left out altogether, and the script gets no --listing
        // argument.
        if (!listing.empty()) {
            const std::string file = directory + "/" + which + "-listing.txt";
            rez_test::WriteWholeFile(file, listing);
            argv.insert(argv.end(), {"--listing", file});
        }
        // The process's own output goes to a second file, which keeps the log that Commands()
        // returns free of it.
        process_ = std::make_unique<peers::AnnouncingProcess>(argv, log_ + ".out", "listening");
    }
    int port() const { return process_->port(); }
    std::string Url(const std::string &path, const std::string &user = "") const {
        return "ftp://" + user + address_ + ":" + std::to_string(port()) + path;
    }
    // Read anew at each call. The log grows over the server's life, so counts taken from it
    // include the requests made earlier in the test.
    std::string Commands() const { return rez_test::ReadWholeFile(log_); }
    std::string output() const { return process_->output(); }

private:
    std::string address_;
    std::string log_;
    std::unique_ptr<peers::AnnouncingProcess> process_;
};

// The proxy host's fixture (its private network, curl) with an FTP tree.
class ProxyHostFtp : public proxyhost_test::ProxyHost {
protected:
    void SetUp() override {
        proxyhost_test::ProxyHost::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the tree is built.
        if (IsSkipped()) return;
        ::mkdir(Root().c_str(), 0755);
        ::mkdir((Root() + "/pub").c_str(), 0755);
        ::mkdir((Root() + "/pub/docs").c_str(), 0755);
        ::mkdir((Root() + "/upload").c_str(), 0777);
        ::chmod((Root() + "/upload").c_str(), 0777);
        // 1 << 20 is 1048576, the Content-Length and download size that the tests expect for
        // big.bin.
        big_ = random_bytes(1 << 20);
        rez_test::WriteWholeFile(Root() + "/pub/big.bin", big_);
        rez_test::WriteWholeFile(Root() + "/pub/empty.bin", "");
        rez_test::WriteWholeFile(Root() + "/pub/docs/readme.bin", "docs\n");
        // Listed with its year only: the day's end is its date.
        const struct timespec times[2] = {{978652800, 0}, {978652800, 0}};  // Fri Jan 05 2001 00:00:00 UTC
        ::utimensat(AT_FDCWD, (Root() + "/pub/big.bin").c_str(), times, 0);
        rez_test::WriteWholeFile(dir_.File("lib.conf"), "Set ftp-home-base 0\n");
    }
    std::string Root() const { return dir_.File("root"); }
    // Starts a host with uploads and deletions enabled and the ftp module traced into trace.log.
    // The options of a test follow the common ones.
    std::unique_ptr<Host> StartHost(std::vector<std::string> extra = {}) {
        std::vector<std::string> options = {"--lib-conf", dir_.File("lib.conf"), "--methods", "+PUT,+DELETE",
                                            "--trace", dir_.File("trace.log"), "--trace-modules", "ftp",
                                            "--trace-level", "66"};
        options.insert(options.end(), extra.begin(), extra.end());
        auto host = std::make_unique<Host>(dir_.path(), options);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void; a test goes on
        // with the host even when its port is 0.
        EXPECT_NE(host->port(), 0) << host->output();
        return host;
    }
    std::string Trace() const { return rez_test::ReadWholeFile(dir_.File("trace.log")); }
    std::string big_;
};

TEST_F(ProxyHostFtp, RetrievalsAreByteExactAndAnEmptyFileIsAWholeAnswer) {
    peers::VsftpdServer vsftpd(dir_.path(), Root(), "127.0.0.21");
    ASSERT_TRUE(vsftpd.running()) << rez_test::ReadWholeFile(dir_.File("vsftpd-out.txt"));
    auto host = StartHost();
    // The head goes to a file of its own, so that big.out holds the body alone and can be compared
    // byte for byte.
    const auto big = Curl(*host, {"-D", dir_.File("big-head.txt"), "-o", dir_.File("big.out"), vsftpd.Url("/pub/big.bin")});
    ASSERT_EQ(big.exit_status, 0) << big.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not a megabyte
    // of binary data twice.
    EXPECT_TRUE(rez_test::ReadWholeFile(dir_.File("big.out")) == big_) << "the file was changed on the way";
    const std::string head = rez_test::ReadWholeFile(dir_.File("big-head.txt"));
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: 1048576\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Last-Modified: Fri, 05 Jan 2001 23:59:59 GMT\r\n"), std::string::npos) << head;

    const auto empty = Curl(*host, {"-i", vsftpd.Url("/pub/empty.bin")});
    EXPECT_EQ(empty.exit_status, 0) << empty.err;
    EXPECT_EQ(empty.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << empty.out;
    // The 4 skips the blank line that ends the head; what follows must be nothing at all.
    EXPECT_EQ(empty.out.substr(empty.out.find("\r\n\r\n") + 4), "");

    // A file the path names from the server's root, and the anonymous login's password.
    const auto rooted = Curl(*host, {vsftpd.Url("/%2F" + Root().substr(1) + "/pub/docs/readme.bin")});
    // %2F stands for the leading slash, which is why substr(1) took it off Root(). The RETR
    // checked below therefore carries the absolute path.
    EXPECT_EQ(rooted.out, "docs\n") << rooted.err;
    const std::string log = vsftpd.Log();
    EXPECT_NE(log.find("anon password \"Webgast@"), std::string::npos) << log;
    EXPECT_NE(vsftpd.Commands().find("RETR " + Root() + "/pub/docs/readme.bin\n"), std::string::npos)
        << vsftpd.Commands();
    // The masked line must be there as well: the absence of the password alone would also hold for
    // an empty trace.
    EXPECT_NE(Trace().find("FTP Tx...... PASS ********"), std::string::npos);
    EXPECT_EQ(Trace().find("PASS Webgast"), std::string::npos);
    EXPECT_EQ(host->Stop(), 0);
}

TEST_F(ProxyHostFtp, DirectoriesBecomeListingPages) {
    peers::VsftpdServer vsftpd(dir_.path(), Root(), "127.0.0.20");
    ASSERT_TRUE(vsftpd.running());
    auto host = StartHost();
    const auto page = Curl(*host, {"-i", vsftpd.Url("/pub/")});
    EXPECT_EQ(page.out.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html", 0), 0u) << page.out;
    EXPECT_NE(page.out.find("<a href=\"./big.bin\">big.bin</a>"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<a href=\"./docs/\">docs/</a>"), std::string::npos) << page.out;
    // A line with a year and no time: the day's start.
    EXPECT_NE(page.out.find("Fri Jan 05 2001 00:00:00"), std::string::npos) << page.out;
    // The 3 counts entries and not only plain files: big.bin, empty.bin and the directory docs.
    EXPECT_NE(page.out.find("3 files; 1.1M bytes used"), std::string::npos) << page.out;

    // A directory asked for without "/": RETR is refused, then it is listed.
    const auto docs = Curl(*host, {"-i", vsftpd.Url("/pub/docs")});
    EXPECT_EQ(docs.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << docs.out;
    // A browser resolves links against the last slash of the URL. From /pub/docs, "./readme.bin"
    // would lead to /pub/readme.bin, so the page has to name docs/ itself.
    EXPECT_NE(docs.out.find("<a href=\"docs/readme.bin\">readme.bin</a>"), std::string::npos) << docs.out;
    const std::string commands = vsftpd.Commands();
    // Each search below starts at the previous hit, which checks the order of the commands and not
    // just their presence.
    const size_t retr = commands.find("RETR pub/docs\n");
    ASSERT_NE(retr, std::string::npos) << commands;
    // The file was also looked for from its directory, which the listing then reuses.
    const size_t walk = commands.find("CWD pub\nRETR docs\nCWD docs\n", retr);
    EXPECT_NE(walk, std::string::npos) << commands;
    // If the walk was not found, its npos as the start finds nothing either, and this check fails
    // along with the one before.
    EXPECT_NE(commands.find("LIST\n", walk), std::string::npos) << commands;
}

TEST_F(ProxyHostFtp, WindowsNtAndVmsListingsArePagesToo) {
    // One directory and one file, with a morning and an evening time in the two-digit year form of
    // such servers.
    ScriptedFtp nt(dir_.path(), Root(), "127.0.0.41", "nt",
                   "01-05-01  10:30AM       <DIR>          Projects\r\n"
                   "01-05-01  10:30PM                 1234 notes.txt\r\n");
    // The second name is too long for its column, so its size and date stand on the next line; the
    // two lines must become one entry.
    ScriptedFtp vms(dir_.path(), Root(), "127.0.0.42", "vms",
                    "Directory DISK$USER:[ANON]\r\n\r\n"
                    "FOO.DIR;1            1/4       5-JAN-2001 10:30  [G,O]  (RWE,RWE,RE,E)\r\n"
                    "A_VERY_LONG_NAME.TXT;2\r\n            3/4       6-JAN-2001 11:45  [G,O]  (RWED,RWED,RE,)\r\n"
                    "\r\nTotal of 2 files, 4/8 blocks.\r\n");
    ASSERT_NE(nt.port(), 0) << nt.output();
    ASSERT_NE(vms.port(), 0) << vms.output();
    auto host = StartHost();
    const auto nt_page = Curl(*host, {nt.Url("/")});
    EXPECT_NE(nt_page.out.find("<a href=\"/Projects/\">Projects/</a>"), std::string::npos) << nt_page.out;
    EXPECT_NE(nt_page.out.find("<a href=\"/notes.txt\">notes.txt</a>"), std::string::npos) << nt_page.out;
    // The directory is counted too: Projects and notes.txt make 2.
    EXPECT_NE(nt_page.out.find("2 files"), std::string::npos) << nt_page.out;
    const auto vms_page = Curl(*host, {vms.Url("/")});
    // The VMS names arrive in lower case and without their version: FOO.DIR;1 becomes foo/ and
    // A_VERY_LONG_NAME.TXT;2 becomes a_very_long_name.txt.
    EXPECT_NE(vms_page.out.find("<a href=\"/foo/\">foo/</a>"), std::string::npos) << vms_page.out;
    EXPECT_NE(vms_page.out.find("<a href=\"/a_very_long_name.txt\">a_very_long_name.txt</a>"), std::string::npos)
        << vms_page.out;
    // The host asks for the system type and then for the working directory, with no other command
    // in between.
    EXPECT_NE(nt.Commands().find("SYST\nPWD\n"), std::string::npos);
}

TEST_F(ProxyHostFtp, ConditionalRequestsAreAnsweredFromTheListingDate) {
    peers::VsftpdServer vsftpd(dir_.path(), Root(), "127.0.0.22");
    ASSERT_TRUE(vsftpd.running());
    auto host = StartHost();
    // The listing gives big.bin only a day, which is taken as Jan 05 23:59:59. Jan 06 00:00:00 is
    // one second later, so the file counts as unchanged.
    const auto later = Curl(*host, {"-i", "-H", "If-Modified-Since: Sat, 06 Jan 2001 00:00:00 GMT", vsftpd.Url("/pub/big.bin")});
    EXPECT_EQ(later.out.rfind("HTTP/1.0 304", 0), 0u) << later.out.substr(0, 300);
    // The date came from a listing, so no transfer may have been started to find it out.
    EXPECT_EQ(count_of(vsftpd.Commands(), "RETR"), 0) << vsftpd.Commands();
    const auto earlier = Curl(*host, {"-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                      "-H", "If-Modified-Since: Thu, 04 Jan 2001 00:00:00 GMT", vsftpd.Url("/pub/big.bin")});
    // A day before the file's date the whole file has to come: status 200 and all 1048576 bytes.
    EXPECT_EQ(earlier.out, "200 1048576") << earlier.err;
    // The log covers both requests, so a count of 1 means that the second one alone fetched the
    // file.
    EXPECT_EQ(count_of(vsftpd.Commands(), "RETR pub/big.bin"), 1) << vsftpd.Commands();
}

TEST_F(ProxyHostFtp, UploadsAndDeletionsAnswerTheirPages) {
    peers::VsftpdServer vsftpd(dir_.path(), Root(), "127.0.0.23");
    ASSERT_TRUE(vsftpd.running());
    auto host = StartHost();
    const std::string upload = random_bytes(300000);
    rez_test::WriteWholeFile(dir_.File("upload.bin"), upload);
    rez_test::WriteWholeFile(dir_.File("zero.bin"), "");
    // The empty file checks that an upload without a single body byte is still stored and answered
    // like the other.
    for (const char *name : {"upload.bin", "zero.bin"}) {
        SCOPED_TRACE(name);
        // The URL ends in "/", so curl -T adds the local file's name: the request is for
        // /upload/upload.bin, then for /upload/zero.bin.
        const auto put = Curl(*host, {"-i", "-T", dir_.File(name), vsftpd.Url("/upload/")});
        ASSERT_EQ(put.exit_status, 0) << put.err;
        // Held as a whole because the expected Content-length is worked out from its size and the
        // body must follow the head directly.
        const std::string page =
            "<HTML><HEAD><TITLE>FTP PUT Successful</TITLE></HEAD><BODY><H1>FTP PUT Successful</H1><P>FTP File Upload "
            "Completed Successfully</BODY></HTML>";
        // This status line differs from that of a retrieval, which the other tests expect as
        // "HTTP/1.0 200 OK".
        EXPECT_EQ(put.out.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u) << put.out;
        EXPECT_NE(put.out.find("\r\nContent-type: text/html\r\nContent-length: " + std::to_string(page.size()) +
                               "\r\n\r\n" + page),
                  std::string::npos)
            << put.out;
        EXPECT_TRUE(rez_test::ReadWholeFile(Root() + "/upload/" + name) == rez_test::ReadWholeFile(dir_.File(name)));
    }
    const auto del = Curl(*host, {"-i", "-X", "DELETE", vsftpd.Url("/upload/upload.bin")});
    EXPECT_EQ(del.out.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << del.out;
    EXPECT_NE(del.out.find("<H1>FTP Delete Successful</H1><P>FTP File Delete Completed Successfully"), std::string::npos);
    struct stat status = {};
    // stat has to fail: the page alone would not show that the file is gone from the server's
    // tree.
    EXPECT_NE(::stat((Root() + "/upload/upload.bin").c_str(), &status), 0) << "still there";

    // A directory is neither stored nor deleted: no command for a file goes out.
    const auto directory = Exchange(host->port(), "PUT " + vsftpd.Url("/upload/") +
                                                      " HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
    // The request was written by hand because curl -T would have added a file name after the final
    // slash.
    EXPECT_EQ(directory.find("200 Ok"), std::string::npos) << directory;
    const std::string commands = vsftpd.Commands();
    // The two STOR are the uploads of the loop and the one DELE is the deletion above, so the PUT
    // to the directory added none.
    EXPECT_EQ(count_of(commands, "STOR"), 2) << commands;
    EXPECT_EQ(count_of(commands, "DELE"), 1) << commands;
}

TEST_F(ProxyHostFtp, LineEndsAndNulsInAnArgumentAreRefusedBeforeAnythingIsSent) {
    ScriptedFtp peer(dir_.path(), Root(), "127.0.0.24", "anonymous");
    ASSERT_NE(peer.port(), 0) << peer.output();
    auto host = StartHost();
    // Decoded, the first path would put "DELE x" on a line of its own after the RETR, which an FTP
    // server reads as a second command. The others try a lone line feed, a NUL, and a carriage
    // return in a directory's name.
    for (const char *path : {"/pub/a%0d%0aDELE%20x", "/pub/a%0aDELE%20x", "/pub/a%00b", "/pub%0D/a"}) {
        const auto answer = Curl(*host, {"-i", peer.Url(path)});
        EXPECT_EQ(answer.out.rfind("HTTP/1.0 400", 0), 0u) << path << ": " << answer.out;
    }
    // The user name becomes an argument of USER, so the same rule has to hold for it as for the
    // path.
    const std::string user = Exchange(host->port(), "GET " + peer.Url("/pub/", "a%0d%0aDELE%20x:pw@") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(user.rfind("HTTP/1.0 400", 0), 0u) << user;
    // This peer's log also notes connections as OPEN, so an empty log means that the host did not
    // even connect.
    EXPECT_EQ(peer.Commands(), "") << "the server was contacted";
    EXPECT_EQ(host->Stop(), 0);
}

TEST_F(ProxyHostFtp, AFailingResolverIsToldFromAnUnknownHost) {
    // Declared ahead of the hosts, so it answers their lookups until the last of them is gone.
    proxyhost_test::ScriptedResolver resolver(dir_.path());
    ASSERT_TRUE(resolver.running()) << resolver.output();
    // One start mode and name, with the status and the piece of the page that they must give.
    struct Case {
        bool reverse_proxy;
        const char *host;
        const char *status;
        const char *text;
    };
    // An unknown name is 400 in both modes. A lookup that fails for the time being is 504 with
    // "Proxy Error:" from the proxy, but 400 without that prefix from the reverse proxy.
    for (const Case &c : {Case{false, "no-such-host.invalid", "400", "<p>Host name &quot;no-such-host.invalid&quot; not recognized"},
                          Case{true, "no-such-host.invalid", "400", "<p>Host name &quot;no-such-host.invalid&quot; not recognized"},
                          Case{false, "temporary.invalid", "504", "<p>Proxy Error: Unable to resolve host name &quot;temporary.invalid&quot;."},
                          Case{true, "temporary.invalid", "400", "<p>Unable to resolve host name &quot;temporary.invalid&quot;."}}) {
        SCOPED_TRACE(std::string(c.host) + (c.reverse_proxy ? ", reverse proxy" : ""));
        // The mode is an option of the start, so each case needs a host of its own, stopped before
        // the next one begins.
        auto host = StartHost(c.reverse_proxy ? std::vector<std::string>{"--reverse-proxy"} : std::vector<std::string>{});
        const std::string answer = Exchange(host->port(), std::string("GET ftp://") + c.host + "/pub/ HTTP/1.0\r\n\r\n");
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.0 ") + c.status + " ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
        EXPECT_EQ(host->Stop(), 0);
    }
}

TEST_F(ProxyHostFtp, BasicCredentialsAnswerTheLoginChallenge) {
    ScriptedFtp alice(dir_.path(), Root(), "127.0.0.25", "alice");
    ScriptedFtp nobody(dir_.path(), Root(), "127.0.0.26", "nobody");
    ASSERT_NE(alice.port(), 0) << alice.output();
    ASSERT_NE(nobody.port(), 0) << nobody.output();
    auto host = StartHost();
    // The URL names a user but no password, so the host has to ask the client for one with a 401.
    const auto challenge = Curl(*host, {"-i", alice.Url("/pub/docs/readme.bin", "alice@")});
    EXPECT_EQ(challenge.out.rfind("HTTP/1.0 401", 0), 0u) << challenge.out;
    EXPECT_NE(challenge.out.find("\r\nWWW-authenticate: basic realm=\"FTP server\"\r\n"), std::string::npos)
        << challenge.out;
    EXPECT_NE(challenge.out.find("Password required for the FTP Server at 127.0.0.25"), std::string::npos);
    // curl sends -u as an Authorization header, which PrepareFtpRequest hands to the gateway.
    const auto answered = Curl(*host, {"-u", "alice:secret", alice.Url("/pub/docs/readme.bin", "alice@")});
    EXPECT_EQ(answered.out, "docs\n") << answered.err;
    // Credentials for the proxy are no credentials for the server.
    const auto proxy_only = Curl(*host, {"-i", "-U", "alice:secret", alice.Url("/pub/docs/readme.bin", "alice@")});
    EXPECT_EQ(proxy_only.out.rfind("HTTP/1.0 401", 0), 0u) << proxy_only.out;
    // Checked after both logins were tried: the password was used once and offered once as a proxy
    // credential, and neither may show up.
    EXPECT_EQ(Trace().find("secret"), std::string::npos) << "a password in the trace";
    EXPECT_NE(Trace().find("FTP Tx...... PASS ********"), std::string::npos);

    // With no user in the URL the login is anonymous. This server refuses it, and the proxy
    // reports that as 504 and not as a challenge.
    const auto refused = Curl(*host, {"-i", nobody.Url("/pub/docs/readme.bin")});
    EXPECT_EQ(refused.out.rfind("HTTP/1.0 504", 0), 0u) << refused.out;
    EXPECT_NE(refused.out.find("Proxy Error: Cannot login to the Ftp Server anonymously."), std::string::npos);
    // Stopped before the reverse proxy starts, since StartHost gives both the same trace file.
    EXPECT_EQ(host->Stop(), 0);

    // As a reverse proxy: 400, and the texts lose their prefix.
    auto reverse = StartHost({"--reverse-proxy"});
    const auto plain = Curl(*reverse, {"-i", nobody.Url("/pub/docs/readme.bin")});
    EXPECT_EQ(plain.out.rfind("HTTP/1.0 400", 0), 0u) << plain.out;
    // The "<p>" stands directly before the sentence, which shows that no "Proxy Error:" comes
    // between them.
    EXPECT_NE(plain.out.find("<p>Cannot login to the Ftp Server anonymously."), std::string::npos) << plain.out;
}

TEST_F(ProxyHostFtp, DataConnectionsFallBackToActiveMode) {
    // Each server spoils passive mode in its own way, and each has its own address so that the
    // host keeps a separate session with it.
    ScriptedFtp no_pasv(dir_.path(), Root(), "127.0.0.27", "no-pasv");
    ScriptedFtp late(dir_.path(), Root(), "127.0.0.28", "late-data");
    ScriptedFtp other(dir_.path(), Root(), "127.0.0.29", "other-host");
    ScriptedFtp closed(dir_.path(), Root(), "127.0.0.30", "closed-port");
    for (const ScriptedFtp *peer : {&no_pasv, &late, &other, &closed}) ASSERT_NE(peer->port(), 0) << peer->output();
    // The option is in hundredths of a second, so 3000 is a wait of 30 s.
    auto host = StartHost({"--ftp-timeout", "3000"});
    for (const ScriptedFtp *peer : {&no_pasv, &late, &other, &closed}) {
        // Whatever goes wrong with the data connection, the client must get the file and notice
        // nothing.
        const auto answer = Curl(*host, {peer->Url("/pub/docs/readme.bin")});
        EXPECT_EQ(answer.out, "docs\n") << answer.err;
    }
    // PORT gives the address with commas and then the port as two numbers. The port changes with
    // each run, so the match ends at the address.
    EXPECT_NE(no_pasv.Commands().find("PASV\nPORT 127,0,0,1,"), std::string::npos) << no_pasv.Commands();
    // A passive port nobody listens on: PORT on the same session.
    EXPECT_NE(closed.Commands().find("PASV\nPORT 127,0,0,1,"), std::string::npos) << closed.Commands();
    EXPECT_EQ(count_of(closed.Commands(), "USER anonymous"), 1) << closed.Commands();
    // 425 after 150: PORT and the LIST again.
    EXPECT_NE(late.Commands().find("PASV\nLIST pub/docs/readme.bin\nPORT 127,0,0,1,"), std::string::npos)
        << late.Commands();
    EXPECT_EQ(count_of(late.Commands(), "LIST pub/docs/readme.bin"), 2) << late.Commands();
    // The 227 named another host: the data connection went to the server.
    EXPECT_EQ(count_of(other.Commands(), "PORT"), 0) << other.Commands();
    // The right file alone would not tell which address was dialled, so the trace has to say that
    // the named one was passed over.
    EXPECT_NE(Trace().find("PASV named 10.9.8.7; dialling the server's address 127.0.0.29 instead"),
              std::string::npos);
}

// A kept-alive client connection, one answer (with its Content-Length body) at a time.
class KeptAlive {
public:
    // Connects to the host on the loopback address. A failed socket gives -1, connect then fails
    // as well, and connected() is false.
    explicit KeptAlive(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        struct sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
    }
    ~KeptAlive() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends one request and reads its answer to the end, so the next one starts on an empty
    // stream. On a timeout or an early close it returns what has come so far, which the caller's
    // checks then print. With last set, the client asks for the connection to be closed after the
    // answer.
    std::string Get(const std::string &url, bool last = false) {
        // HTTP/1.1 keeps the connection open unless told otherwise, so only the last request needs
        // a Connection line.
        const std::string request = "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + (last ? "Connection: close\r\n" : "") + "\r\n";
        (void)!::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        // The blank line may arrive split over two reads, so the whole text is searched again
        // after each.
        while (answer.find("\r\n\r\n") == std::string::npos && Read(answer)) {
        }
        const size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos) return answer;
        const size_t at = answer.find("\r\nContent-Length: ");
        // 18 is the size of "\r\nContent-Length: ". The field counts only when it stands before
        // the end of the head, so the same words in a body are ignored; without it the length is
        // 0.
        const size_t length = at != std::string::npos && at < head ? std::stoul(answer.substr(at + 18)) : 0;
        // For "docs\n" the length is 5, so reading goes on until the answer holds the head, the 4
        // bytes of the blank line and 5 more.
        while (answer.size() < head + 4 + length && Read(answer)) {
        }
        return answer;
    }
    // True when the host closes the connection (within 30 s).
    bool Closed() {
        std::string rest;
        return !Read(rest, 30000) && rest.empty();
    }

private:
    // Makes one wait and one recv and appends at most 65536 bytes, so callers loop until they have
    // enough. A timeout, an error and the end of the stream all give false.
    bool Read(std::string &into, int timeout_ms = 30000) {
        struct pollfd entry = {fd_, POLLIN, 0};
        char buffer[65536];
        if (::poll(&entry, 1, timeout_ms) != 1) return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
};

// Control connections from the host to the port, as ss lists them.
int control_connections(int port) {
    // -H leaves out the heading, so each line of output is one connection. Both ends live on this
    // machine; the dport filter takes the end that dials the port and not the server's.
    const rez_test::ChildResult listed =
        rez_test::RunChild({"ss", "-Htn", "state", "established", "dport", "=", ":" + std::to_string(port)});
    return count_of(listed.out, "\n");
}

bool none_left(int port) {
    // Sessions are closed some time after the client has gone. 300 tries of 100 ms wait up to 30 s
    // and stop at the first count of zero.
    for (int tries = 0; tries < 300; ++tries) {
        if (control_connections(port) == 0) return true;
        ::usleep(100000);
    }
    return false;
}

TEST_F(ProxyHostFtp, AKeptAliveClientLogsInOnceWhileItsConnectionWaitsBetweenRequests) {
    peers::VsftpdServer vsftpd(dir_.path(), Root(), "127.0.0.34");
    ASSERT_TRUE(vsftpd.running()) << rez_test::ReadWholeFile(dir_.File("vsftpd-out.txt"));
    // Under paranoia a socket used by a thread that does not own it is reported.
    auto host = StartHost({"--parse", "--threads", "4", "--keepalive", "2", "--paranoia"});
    {
        // Each request is sent after the last answer: the connection waits in
        // the poll threads in between, and any worker may take it up.
        KeptAlive client(host->port());
        ASSERT_TRUE(client.connected());
        // The third round passes last, so the host itself ends the connection after that answer.
        for (int round = 0; round < 3; ++round) {
            const std::string answer = client.Get(vsftpd.Url("/pub/docs/readme.bin"), round == 2);
            EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
            EXPECT_NE(answer.find("\r\n\r\ndocs\n"), std::string::npos) << answer;
        }
        EXPECT_TRUE(client.Closed());
    }
    // Three files over one login: the session was parked after a request and resumed for the next.
    EXPECT_EQ(count_of(vsftpd.Commands(), "USER anonymous"), 1) << vsftpd.Commands();
    // The session ended with its client connection.
    EXPECT_TRUE(none_left(2121)) << control_connections(2121);
    // Also when the host closes an idle client connection.
    KeptAlive idle(host->port());
    EXPECT_NE(idle.Get(vsftpd.Url("/pub/docs/readme.bin")).find("\r\n\r\ndocs\n"), std::string::npos);
    EXPECT_TRUE(idle.Closed());
    EXPECT_TRUE(none_left(2121)) << control_connections(2121);
    // The log still holds the first client's login. The second client adds one of its own, so a
    // session does not pass from one client connection to another.
    EXPECT_EQ(count_of(vsftpd.Commands(), "USER anonymous"), 2) << vsftpd.Commands();
    EXPECT_EQ(host->Stop(), 0);
    // Read after the stop, so that anything reported while the host shuts down is included.
    EXPECT_EQ(Log("error.log").find("PANIC"), std::string::npos) << Log("error.log");
}

TEST_F(ProxyHostFtp, SessionsLastAsLongAsTheClientConnection) {
    std::vector<std::unique_ptr<ScriptedFtp>> peers;
    // All three play the same case; their addresses keep the logs and the sessions apart.
    for (const char *address : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
        peers.push_back(std::make_unique<ScriptedFtp>(dir_.path(), Root(), address, "anonymous"));
        ASSERT_NE(peers.back()->port(), 0) << peers.back()->output();
    }
    auto host = StartHost({"--parse"});
    // Only builds the text, so that several requests can be joined and sent in one piece. last
    // belongs on the final one, as the host closes after it.
    auto get = [&](const ScriptedFtp &peer, bool last) {
        return "GET " + peer.Url("/pub/docs/readme.bin") + " HTTP/1.1\r\nHost: x\r\n" +
               (last ? "Connection: close\r\n" : "") + "\r\n";
    };
    // Requests sent together are served on one client session.
    const std::string twice = Exchange(host->port(), get(*peers[0], false) + get(*peers[0], true));
    EXPECT_EQ(count_of(twice, "HTTP/1.0 200 OK"), 2) << twice;
    // Both answers came over one login, since the second request found the session of the first.
    EXPECT_EQ(count_of(peers[0]->Commands(), "USER anonymous"), 1) << peers[0]->Commands();
    // A, B, C, A: the third session closed the first, A logs in again.
    const std::string four = Exchange(host->port(), get(*peers[0], false) + get(*peers[1], false) +
                                                        get(*peers[2], false) + get(*peers[0], true));
    EXPECT_EQ(count_of(four, "HTTP/1.0 200 OK"), 4) << four;
    // One login from the exchange before and two from this one, A's first and A's return, make 3.
    EXPECT_EQ(count_of(peers[0]->Commands(), "USER anonymous"), 3) << peers[0]->Commands();
    // Every control connection goes with its client connection.
    for (const auto &peer : peers) {
        std::string commands;
        // The server notes a close only when it sees it. The loop looks every 50 ms for about 30 s
        // and leaves as soon as both counts agree.
        for (int waited = 0; waited < 30000; waited += 50) {
            commands = peer->Commands();
            if (count_of(commands, "OPEN\n") == count_of(commands, "CLOSED\n")) break;
            ::usleep(50000);
        }
        // commands lives outside the loop, so this judges and prints the last log that was read.
        EXPECT_EQ(count_of(commands, "OPEN\n"), count_of(commands, "CLOSED\n")) << commands;
    }
}

}  // namespace
