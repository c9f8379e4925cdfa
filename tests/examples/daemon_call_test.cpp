// daemon-call, the administration application's client of drunamd, against the
// real daemon on a private host (its own network, /tmp and /etc with test
// accounts, the toolkit over /usr/lib): every method the application uses,
// answered as the daemon answers it, and what the client refuses: a daemon of
// another CA, no daemon, a request file that others may read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon_process.h"
#include "private_host.h"
#include "process/child_run.h"
#include "process/whole_file.h"
#include "toolkit_install.h"

namespace {

using drunamd_test::DaemonInstall;

// Runs daemon-call as a child process against a daemon that the fixture installs and starts. Call
// hands over a batch of request lines and returns the answer lines in the same order, so a test
// finds an answer by the position of its request. Login builds on Call and yields the token that
// later requests carry as their first field. The installation needs its CA and key database before
// the daemon starts, and the client is given that CA unless a test names another.
class DaemonCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!drunamd_test::CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(drunamd_test::EnterPrivateHost(), "");
        ASSERT_EQ(drunamd_test::AddTestAccounts(), "");
        ASSERT_EQ(drunamd_test::OverlayToolkitLibraries(), "");
        // The installation lies under /tmp, so it is made after the private host is entered and
        // its files stay off the machine's own /tmp.
        install_ = std::make_unique<DaemonInstall>("/tmp/inst", DRUNAMD_RELEASE_PATH);
        ASSERT_EQ(drunamd_test::MakeInstallationCa(install_->misc_directory()), "");
        const DaemonInstall::Run made = install_->Execute({"-createdb", "-"}, {}, "database-pw\n");
        ASSERT_EQ(made.exit_status, 0) << made.err;
        ASSERT_GT(install_->Start(), 0) << install_->NewestLog();
    }
    // googletest calls this even after SetUp skipped or failed, when install_ may still be null,
    // and a test may have stopped the daemon already; hence both checks.
    void TearDown() override {
        if (install_ && install_->daemon_pid() > 0) (void)install_->Stop();
        install_.reset();
    }

    // The answer lines of daemon-call for the request lines, given on standard input.
    std::vector<std::string> Call(const std::string& requests, const std::string& ca = "") {
        // The requests go in through standard input, named by "-", so the rules for a request file
        // do not apply here. The path is fixed, which works because calls follow one another.
        const std::string input = "/tmp/requests-in";
        rez_test::WriteWholeFile(input, requests);
        rez_test::ChildOptions options;
        options.input_path = input;
        options.timeout_ms = 120000;
        // The result is kept in a member so that a failing check can still print the client's
        // error output.
        last_ = rez_test::RunChild({DAEMON_CALL, "--ca", ca.empty() ? Ca() : ca, "-"}, options);
        ::unlink(input.c_str());
        std::vector<std::string> lines;
        std::size_t start = 0;
        // A line counts only when its line end has arrived: "200\n401\n" gives two answers, while
        // an unfinished tail is dropped and shows up as a wrong count.
        for (std::size_t end; (end = last_.out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(last_.out.substr(start, end - start));
        return lines;
    }
    std::string Login(const std::string& user, const std::string& password) {
        const std::vector<std::string> answer = Call("auth\t" + user + "\t" + password + "\n");
        // An EXPECT, because the fatal ASSERT forms need a function returning void. The empty
        // string returned below stands for a failed login.
        EXPECT_EQ(answer.size(), 1u) << last_.err;
        // Finding "200\t" at position 0 is a prefix test; its 4 characters are then cut off,
        // leaving the token.
        if (answer.empty() || answer[0].rfind("200\t", 0) != 0) return {};
        return answer[0].substr(4);
    }
    std::string Ca() const { return install_->misc_directory() + "/ca.pem"; }

    std::unique_ptr<DaemonInstall> install_;
    rez_test::ChildResult last_;
};

TEST_F(DaemonCall, SpeaksEveryMethodTheApplicationUsesAsTheDaemonAnswers) {
    // The name tests the escapes, ü being C3 BC and ß C3 9F, and its 6 bytes of content are the
    // size expected from getfileinfo below.
    rez_test::WriteWholeFile("/tmp/Grüße", "hello\n");
    ::chmod("/tmp/Grüße", 0644);
    const std::string token = Login("alice", "alice-pw");
    ASSERT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{40}"))) << token;
    // One run of the client carries all 15 requests, and answers[n] belongs to request n counted
    // from 0. unauth must come next to last: the keepalive after it shows that the token is dead,
    // and anything else behind it would be refused too.
    const std::vector<std::string> answers = Call(
        "ping\nwhichos\n"
        "keepalive\t" + token + "\ngetexpiry\t" + token + "\niscurusradmin\t" + token + "\n"
        "enumdir\t" + token + "\t/tmp\ngetfileinfo\t" + token + "\t/tmp/Gr%C3%BC%C3%9Fe\n"
        "getfileinfo\t" + token + "\t/tmp\ngetfileinfo\t" + token + "\t/etc/shadow\nenumdir\t" + token + "\t/root\n"
        "enumproc\t" + token + "\nexecproc\t" + token + "\t0\t/bin/true\nkillproc\t" + token + "\t1\n"
        "unauth\t" + token + "\nkeepalive\t" + token + "\n");
    ASSERT_EQ(answers.size(), 15u) << last_.out << last_.err;
    EXPECT_EQ(answers[0], "200");
    EXPECT_EQ(answers[1], "200\t3\t0\t0\t0\t0\tLinux");  // the private host has no release file of Red Hat or SuSE
    EXPECT_EQ(answers[2], "200");
    // The keepalive just before renews the session, so the value is at or slightly below 300; the
    // pattern allows down to 290 for a slow machine.
    EXPECT_TRUE(std::regex_match(answers[3], std::regex("200\t(29[0-9]|300)"))) << answers[3];
    EXPECT_EQ(answers[4], "403");  // alice is no administrator
    EXPECT_NE(answers[5].find("\t1\tGr%C3%BC%C3%9Fe"), std::string::npos) << answers[5];
    EXPECT_NE(answers[5].find("200\t"), std::string::npos);
    // A file answers with kind 1, its size and then year, month, day, hour, minute and second. A
    // folder, two lines below, answers with kind 0 and nothing more.
    EXPECT_TRUE(std::regex_match(answers[6], std::regex("200\t1\t6\t20[0-9]{2}\t[0-9]+\t[0-9]+\t[0-9]+\t[0-9]+\t[0-9]+")))
        << answers[6];
    EXPECT_EQ(answers[7], "200\t0");
    EXPECT_EQ(answers[8], "403");  // the system's own check, as alice
    EXPECT_EQ(answers[9], "403");
    EXPECT_NE(answers[10].find("\tdrunamd\t"), std::string::npos) << answers[10].substr(0, 300);
    EXPECT_EQ(answers[11], "403");  // not registered
    EXPECT_EQ(answers[12], "500");  // alice cannot read init's program
    EXPECT_EQ(answers[13], "200");
    EXPECT_EQ(answers[14], "401");  // logged out

    const std::string root_group = Login("rootgroup", "rg-pw");
    EXPECT_EQ(Call("iscurusradmin\t" + root_group + "\n"), std::vector<std::string>{"200"});
    EXPECT_EQ(Call("auth\talice\twrong\n"), std::vector<std::string>{"401"});

    // a registered program, started and stopped as alice
    ASSERT_EQ(install_->Execute({"-regapp", "/usr/bin/sleep", "-keyword", "sleeper"}).exit_status, 0);
    // The first token was ended by unauth, so alice needs a new one.
    const std::string again = Login("alice", "alice-pw");
    // The request names the keyword, not the path; /bin/true, which has no registration, got 403
    // above.
    EXPECT_EQ(Call("execproc\t" + again + "\t0\tsleeper\t300\n"), std::vector<std::string>{"200"});
    // The answer to execproc holds no process id, so the newest process of alice named exactly
    // sleep is looked up instead.
    const rez_test::ChildResult found = rez_test::RunChild({"pgrep", "-n", "-u", "alice", "-x", "sleep"});
    ASSERT_EQ(found.exit_status, 0);
    const std::string pid = found.out.substr(0, found.out.find('\n'));
    EXPECT_EQ(Call("killproc\t" + again + "\t" + pid + "\n"), std::vector<std::string>{"200"});

    // a program that answers on the daemon's port with a certificate of another CA gets nothing
    ASSERT_EQ(drunamd_test::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=other",
                                     "-keyout", "/tmp/other.key", "-out", "/tmp/other.pem", "-days", "2"}),
              "");
    // The daemon is unchanged and the client is given a foreign CA instead, which leads to the
    // same mismatch between certificate and CA.
    const std::vector<std::string> other = Call("ping\n", "/tmp/other.pem");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].substr(0, other[0].find('\t')), "untrusted") << other[0];
    EXPECT_NE(other[0].find("not of this installation"), std::string::npos) << other[0];

    // without a daemon
    EXPECT_EQ(install_->Stop(), 1) << install_->NewestLog();
    const std::vector<std::string> none = Call("ping\n");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_NE(none[0].find("unreachable\tconnect "), std::string::npos) << none[0];
    EXPECT_NE(none[0].find("Connection refused"), std::string::npos) << none[0];
}

TEST_F(DaemonCall, TakesItsRequestsOnlyFromAPrivateFileAndRemovesIt) {
    const std::string requests = "/tmp/requests";
    rez_test::WriteWholeFile(requests, "ping\n");
    ::chmod(requests.c_str(), 0644);
    const rez_test::ChildResult open = rez_test::RunChild({DAEMON_CALL, "--ca", Ca(), requests});
    EXPECT_EQ(open.exit_status, 1);
    EXPECT_NE(open.err.find("is not a file that only this user may read"), std::string::npos) << open.err;
    // The refused file must be gone as well, since its contents were open to others.
    EXPECT_NE(::access(requests.c_str(), F_OK), 0) << "a request file that others could read was left";
    rez_test::WriteWholeFile(requests, "ping\nauth\talice\n");
    ::chmod(requests.c_str(), 0600);
    const rez_test::ChildResult own = rez_test::RunChild({DAEMON_CALL, "--ca", Ca(), requests});
    EXPECT_EQ(own.exit_status, 0) << own.err;
    // A request that cannot be encoded gets a refused line in its place, so answers still match
    // requests by position, and the exit status stays 0.
    EXPECT_EQ(own.out, "200\nrefused\tauth takes 2 fields\n");
    EXPECT_NE(::access(requests.c_str(), F_OK), 0) << "the request file was left";
    // Leaving out the request source is a usage error with status 2, apart from the 1 for a
    // refused file.
    EXPECT_EQ(rez_test::RunChild({DAEMON_CALL, "--ca", Ca()}).exit_status, 2);
}

}  // namespace
