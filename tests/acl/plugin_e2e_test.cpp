// The proxy plug-in end to end: proxyhost loads libvorvane and aclplugin.so, the plug-in
// starts the real /usr/sbin/acld (laid over the machine's folders in a private mount
// namespace), the daemon asks a private slapd, and curl asks through the proxy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "acl/client/daemon_control.h"
#include "acld_process.h"
#include "pac_conf_text.h"
#include "peers/accept_loop.h"
#include "peers/announcing_process.h"
#include "peers/scripted_origin.h"
#include "plugin_tree.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "netns/private_network.h"
#include "slapd_server.h"

using namespace acl_test;
using namespace rez_test;
using namespace std::chrono_literals;

namespace {

// The length of 11 is that of "origin says"; it has to follow any change to the text.
const char kOriginAnswer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\norigin says";

// A status of 0 means that curl printed nothing that starts like an HTTP answer, for example after
// a failed connection.
struct CurlAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// With -i curl prints the head before the body, and the first empty line parts them. The status is
// the number behind the first blank: in "HTTP/1.1 407 ..." the blank is at 8, so atoi reads from
// 9. Without an empty line the whole output is the head and the body stays empty. curl's own limit
// of 120 seconds is below the 150 of RunChild, so a slow request normally ends through curl.
CurlAnswer run_curl(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.timeout_ms = 150000;
    const ChildResult result = RunChild(argv, options);
    CurlAnswer answer;
    const std::size_t split = result.out.find("\r\n\r\n");
    answer.head = result.out.substr(0, split);
    if (split != std::string::npos) answer.body = result.out.substr(split + 4);
    if (answer.head.rfind("HTTP/", 0) == 0) answer.status = std::atoi(answer.head.c_str() + answer.head.find(' ') + 1);
    return answer;
}

// A daemon that accepts and never answers.
class StalledDaemon {
public:
    // Accepted sockets are kept rather than closed, because a close would end the peer's wait at
    // once. Port 0 asks for a free port, which port() then reports.
    StalledDaemon()
        : loop_("127.0.0.1", 0, [this](int fd) {
              std::lock_guard lock(mutex_);
              held_.push_back(fd);
          }) {}
    ~StalledDaemon() {
        // The loop is stopped before the sockets are closed: the walk over held_ takes no lock and
        // relies on no callback adding to it any more.
        loop_.Stop();
        for (int fd : held_) ::close(fd);
    }
    int port() const { return loop_.port(); }

private:
    // Guards held_ against the accept callback.
    std::mutex mutex_;
    std::vector<int> held_;
    // Declared last, so the mutex and the list exist before the first callback can run and are
    // destroyed after the loop.
    peers::AcceptLoop loop_;
};

// What a test may vary before the start. The defaults give one daemon on a free port, an empty
// policy file and a paccp.conf that names this daemon.
struct PluginSetup {
    AcldSettings settings;
    std::string policy;
    std::vector<int> other_servers;  // more [PAC_MAN_SERVER] stanzas in paccp.conf
    bool with_paccp = true;
    std::vector<std::string> environment;  // NAME=value for the proxy (and so the daemon)
    int daemon_port = 0;                   // 0: a free one
};

// Holds one slapd, one origin and one proxy for each test. make_tree writes the configuration,
// then start_proxy launches the proxy, whose plug-in starts the daemon. start() does both; a test
// that has to act in between calls the two itself. proxy(), ask() and status() read host_, so they
// need a started proxy.
class AclPlugin : public ::testing::Test {
protected:
    // The proxy goes first, since its shutdown step still works with the daemon and the binding
    // file in the tree.
    void TearDown() override {
        host_.reset();
        tree_.reset();
    }

    void start(const PluginSetup& setup) {
        make_tree(setup);
        start_proxy(setup.environment);
    }

    void make_tree(const PluginSetup& setup) {
        // The same port goes into pac.conf, where the daemon takes it from, and into paccp.conf,
        // where the plug-in looks for it. The two have to agree.
        acld_port_ = setup.daemon_port != 0 ? setup.daemon_port : FreeLoopbackPort();
        std::map<std::string, std::string> etc = {{"pac.conf", acld_pac_conf(acld_port_, slapd_, setup.settings)},
                                                  {"pacpolicy.conf", setup.policy}};
        if (setup.with_paccp) {
            std::string paccp;
            for (int port : setup.other_servers)
                paccp += "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(port) + "\n";
            // The plug-in's own daemon is the last stanza, so the first of its list.
            paccp += "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(acld_port_) + "\n";
            etc["paccp.conf"] = paccp;
        }
        tree_ = std::make_unique<PluginTree>(etc);
        WriteWholeFile(tree_->creds_dir() + "/pac_ldap.cred", std::string(kAdminPassword) + "\n");
        // Kept for acladmin(), which runs outside the tree. It is empty when the setup leaves the
        // file out.
        paccp_ = etc.count("paccp.conf") != 0 ? etc["paccp.conf"] : "";
    }

    // acladmin in a folder of its own that holds a copy of the plug-in's paccp.conf.
    ChildResult acladmin(const std::vector<std::string>& arguments, bool with_paccp = true) {
        // acladmin looks for paccp.conf in its working directory, so a fresh folder decides
        // whether it finds one. The folder has to outlive RunChild, which returns when the child
        // has ended.
        TempDir folder;
        if (with_paccp) WriteWholeFile(folder.File("paccp.conf"), paccp_);
        std::vector<std::string> argv = {ACLADMIN_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildOptions options;
        options.working_directory = folder.path();
        options.timeout_ms = 120000;
        return RunChild(argv, options);
    }

    // ldapmodify as the directory's administrator.
    void ldap_modify(const std::string& ldif) {
        WriteWholeFile(out_.File("change.ldif"), ldif);
        ChildOptions options;
        options.input_path = out_.File("change.ldif");
        const ChildResult result =
            RunChild({"ldapmodify", "-x", "-H", slapd_.uri(), "-D", kAdminDn, "-w", kAdminPassword}, options);
        // ASSERT_EQ leaves only this helper, so after a failure the calling test is marked as
        // failed but runs on.
        ASSERT_EQ(result.exit_status, 0) << result.err;
    }

    void start_proxy(const std::vector<std::string>& environment) {
        const std::string plugin = ACLPLUGIN_PATH;
        // env sets the variables and then becomes the proxy. Level 4 is needed for the frames in
        // the PacPac logs, which several tests count or search. A test's own variables follow, so
        // a second PAC_DEBUG_LEVEL would win.
        std::vector<std::string> argv = {"env", "PAC_DEBUG_LEVEL=4"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        // The plug-in is hooked in at three points: start, each authorization, and termination.
        // The reverse mapping lets a test address the proxy itself as the site, under /app.
        argv.insert(argv.end(), {PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--library", VORVANE_LIBRARY,
                                 "--step", "server-init -> " + plugin + ":paczal_auth_init",
                                 "--step", "authorization -> " + plugin + ":paczal_auth_policy",
                                 "--step", "server-term -> " + plugin + ":paczal_shutdown",
                                 "--reverse", "/app=http://127.0.0.1:" + std::to_string(origin_.port()) + "/app"});
        // The proxy listens on port 0 and its real port is read from the line it announces; 0 here
        // means that no such line was found.
        host_ = std::make_unique<peers::AnnouncingProcess>(argv, out_.File("host.txt"), "listening 127.0.0.1:");
        ASSERT_NE(host_->port(), 0) << host_->output();
    }

    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(host_->port()); }
    std::string origin_url(const std::string& path = "/page") const {
        return "http://127.0.0.1:" + std::to_string(origin_.port()) + path;
    }
    // An empty user_password sends no credentials at all, which differs from "alice:", a name with
    // an empty password.
    CurlAnswer ask(const std::string& user_password, const std::string& url) {
        std::vector<std::string> arguments = {"-x", proxy()};
        if (!user_password.empty()) arguments.insert(arguments.end(), {"--proxy-user", user_password});
        arguments.push_back(url);
        return run_curl(arguments);
    }
    int status(const std::string& user_password, const std::string& url = "") {
        return ask(user_password, url.empty() ? origin_url() : url).status;
    }
    std::string daemon_log(const std::string& stream = "PacPac") const { return tree_->log(stream); }

    // The directory and the origin last for the whole test, so a test may drop the tree and the
    // proxy and start them again against the same data. host_ is declared last and is therefore
    // destroyed first, before the things it uses.
    SlapdServer slapd_;
    peers::ScriptedOrigin origin_{"127.0.0.1", {kOriginAnswer}};
    TempDir out_;
    int acld_port_ = 0;
    std::string paccp_;
    std::unique_ptr<PluginTree> tree_;
    std::unique_ptr<peers::AnnouncingProcess> host_;
};

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

TEST_F(AclPlugin, StartsTheDaemonDecidesThroughCurlAndStopsIt) {
    start(PluginSetup{});
    EXPECT_NE(host_->output().find("proxyhost: server-init rc 0"), std::string::npos) << host_->output();
    pid_t pid = 0;
    // The pid is taken while the daemon runs, because the binding file is gone after the shutdown
    // and the last checks still need it.
    ASSERT_EQ(acl::read_bindingFile(tree_->binding_file(), pid), 1);
    EXPECT_TRUE(acl::pac_pid_runs_program(pid, acl::kAcldProgram));

    const CurlAnswer good = ask("alice:alicepw", origin_url());
    EXPECT_EQ(good.status, 200) << good.head;
    EXPECT_EQ(good.body, "origin says");

    // The star and the bracketed name come with alice's real password. If such a name went into
    // the LDAP search filter as it stands, it could match her entry and be let in; it has to be
    // treated as plain text and find nobody.
    const struct {
        const char* name;
        std::string credentials;
    } refused[] = {
        {"wrong password", "alice:wrong"},
        {"no credentials", ""},
        {"empty password", "alice:"},
        {"a user named star", "*:alicepw"},
        {"a filter in the user name", "a)(uid=*:alicepw"},
        {"unknown user", "nobody:alicepw"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const CurlAnswer answer = ask(c.credentials, origin_url());
        EXPECT_EQ(answer.status, 407) << answer.head;
        EXPECT_NE(answer.head.find("Proxy-Authenticate: Basic"), std::string::npos) << answer.head;
    }
    // A name outside ASCII travels as UTF-8 through curl, the plug-in, the daemon and the
    // directory.
    EXPECT_EQ(status("jörg:joergpw"), 200);

    // Origin-form requests (the proxy as the site) are asked for with 401.
    const CurlAnswer reverse_refused = run_curl({"-u", "alice:wrong", proxy() + "/app/x"});
    EXPECT_EQ(reverse_refused.status, 401) << reverse_refused.head;
    EXPECT_NE(reverse_refused.head.find("WWW-Authenticate: Basic"), std::string::npos);
    const CurlAnswer reverse_good = run_curl({"-u", "alice:alicepw", proxy() + "/app/x"});
    EXPECT_EQ(reverse_good.status, 200) << reverse_good.head;

    // Passwords never reach the logs; the frames show "xxxx" in their place.
    const std::string client_frames = tree_->log("PacPac", "Client");
    EXPECT_NE(client_frames.find("PW:xxxx"), std::string::npos) << client_frames;
    for (const std::string& stream : {"PacErr", "PacLog", "PacPac"})
        EXPECT_EQ(tree_->log(stream, "Client").find("alicepw"), std::string::npos) << stream;

    // Server-term: the daemon gets the termination signal and the binding file goes.
    EXPECT_EQ(host_->Stop(), 0) << host_->output();
    // The daemon is a process of its own and may outlast the proxy for a moment after the signal,
    // so its end is polled for up to 60 seconds.
    EXPECT_TRUE(WaitUntil([&] { return !acl::pac_pid_runs_program(pid, acl::kAcldProgram); }, 60000));
    EXPECT_FALSE(std::filesystem::exists(tree_->binding_file()));
}

namespace {

// Carol is a valid user who belongs to a group, but not to staff. A refusal therefore comes from
// the policy and not from her password. The empty line between the entries is required by LDIF.
const char kCarolInContractors[] =
    "dn: uid=carol,ou=people,dc=example,dc=test\nobjectClass: inetOrgPerson\nuid: carol\ncn: Carol\nsn: C\n"
    "userPassword: carolpw\n\n"
    "dn: cn=contractors,ou=groups,dc=example,dc=test\nobjectClass: groupOfNames\ncn: contractors\n"
    "member: uid=carol,ou=people,dc=example,dc=test\n\n";

// The default policy decides requests that no other entry covers.
std::string policy_header(const std::string& default_policy) {
    return "[POLICY01]\npac_client_hostname:127.0.0.1\ndefault_policy:" + default_policy + "\n";
}
// Entries name what they apply to by type: in these tests 0 goes with a group DN, 1 with a user DN
// and 4 with a URL pattern.
const char kStaffGranted[] = "[POLICY01]\nid:cn=staff,ou=groups,dc=example,dc=test\ntype:0\ngrant:TRUE\n";

}  // namespace

TEST_F(AclPlugin, GroupAndUrlPoliciesDecide) {
    slapd_.add(kCarolInContractors);
    PluginSetup setup;
    // Each test here that relies on the policy file sets this.
    setup.settings.authorization = "secondary";
    // The intranet is refused, except to staff.
    setup.policy = policy_header("grant") + "[POLICY01]\nid:" + origin_url("/intranet") +
                   "*\ntype:4\ngrant:FALSE\nexception_type:0\nexception_entry:cn=staff,ou=groups,dc=example,dc=test\n";
    start(setup);
    // Both users match the refusing URL entry, and alice passes through its exception for staff.
    // Outside /intranet the default lets carol in, but only with the right password: a granting
    // policy does not replace the login.
    EXPECT_EQ(status("alice:alicepw", origin_url("/intranet/plan")), 200);
    EXPECT_EQ(status("carol:carolpw", origin_url("/intranet/plan")), 407);
    EXPECT_EQ(status("carol:carolpw", origin_url("/public")), 200);
    EXPECT_EQ(status("carol:wrong", origin_url("/public")), 407);
}

// A request of two frames gets a reply of two frames; the client reads them both, so
// that the next request on the same connection gets its own answer.
TEST_F(AclPlugin, LongRequestsLeaveNothingForTheNextUser) {
    start(PluginSetup{});
    // 600 letters make the request too long for a single frame.
    const std::string long_url = origin_url("/" + std::string(600, 'l'));
    // Both orders are tried, so that the long and the short requests expect opposite answers. A
    // reply frame left over from the long one would then show as a wrong status for the next user:
    // 200 for a wrong password, or 407 for a good one.
    for (const auto& [long_user, short_user, long_status, short_status] :
         {std::tuple{"alice:wrong", "alice:alicepw", 407, 200}, std::tuple{"alice:alicepw", "alice:wrong", 200, 407}}) {
        EXPECT_EQ(status(long_user, long_url), long_status);
        // More requests than the daemon has slots: one of them reuses the long one's.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(status(short_user), short_status) << "request " << i;
    }
    // Proves that the long requests really took a second frame. Two were sent, so at least two
    // matches are due; without this check a larger frame size would leave the test passing without
    // testing anything.
    EXPECT_GE(count_of(tree_->log("PacPac", "Client"), "SQ:0002"), 2);
}

TEST_F(AclPlugin, TwoDaemonsTakeTurnsAndCoverForEachOther) {
    const int second_port = FreeLoopbackPort();
    AcldFiles files{acld_pac_conf(second_port, slapd_, AcldSettings{}), "", kAdminPassword};
    // Started and complete before the proxy, so that the plug-in finds it listening when it reads
    // its list. It asks the same slapd, so either daemon gives the same answers.
    auto second = std::make_unique<AcldProcess>(files, std::vector<std::string>{"-d", "4"});
    ASSERT_EQ(second->wait_for_binding(60s).value_or(""), "COMPLETE: ");
    PluginSetup setup;
    setup.other_servers = {second_port};
    start(setup);
    auto served_by = [](const std::string& log) { return count_of(log, "BM:05"); };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(status("alice:alicepw"), 200) << "request " << i;
    // Six requests in turn give each daemon about three, or six matches. The test asks for two
    // requests, or four matches, which leaves room for an uneven start.
    EXPECT_GE(served_by(daemon_log()), 2 * 2);  // each request shows twice: received and sent
    EXPECT_GE(served_by(second->log("PacPac")), 2 * 2);

    // While one is away the other serves every request.
    second.reset();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(status("alice:alicepw"), 200) << "request " << i << " without the second";

    // Back on its port, it gets requests again once the upkeep has reconnected it.
    second = std::make_unique<AcldProcess>(files, std::vector<std::string>{"-d", "4"});
    ASSERT_EQ(second->wait_for_binding(60s).value_or(""), "COMPLETE: ");
    // Each poll sends a request of its own, since only new traffic can show that the second daemon
    // is in use again. Meanwhile every answer still has to be 200, whichever daemon serves it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            EXPECT_EQ(status("alice:alicepw"), 200);
            return served_by(second->log("PacPac")) > 0;
        },
        90000));
}

TEST_F(AclPlugin, WithTheOnlyDaemonGoneRequestsAreRefused) {
    start(PluginSetup{});
    EXPECT_EQ(status("alice:alicepw"), 200);
    tree_->kill_daemon();
    // Both requests fall under the one limit measured below.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(status("alice:alicepw"), 407);
    EXPECT_EQ(status("alice:alicepw"), 407);
    // Bounded by the slot search (34 tries), not by a hang; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 240s);
}

TEST_F(AclPlugin, AStalledDaemonIsCutAfterTheTimeOut) {
    StalledDaemon stalled;
    PluginSetup setup;
    // The stalled server is listed next to the real daemon, so the plug-in's requests meet one or
    // the other.
    setup.other_servers = {stalled.port()};
    setup.environment = {"PACZAL_SOCKET_TIMEOUT=3"};
    start(setup);
    // All four answers are collected before they are judged, because the check of a refusal looks
    // at the answer after it.
    std::vector<std::pair<int, std::chrono::steady_clock::duration>> answers;
    for (int i = 0; i < 4; ++i) {
        const auto began = std::chrono::steady_clock::now();
        const int answer = status("alice:alicepw");
        answers.emplace_back(answer, std::chrono::steady_clock::now() - began);
    }
    int refused = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (answers[i].first == 200) continue;
        ++refused;
        EXPECT_EQ(answers[i].first, 407);
        // The time-out thread reads its clock, whole seconds of the coarse
        // wall clock, once a second: at least two seconds less that clock's lag.
        EXPECT_GE(answers[i].second, 1900ms);
        // The request after a refusal has to succeed: the time-out costs the one that waited, not
        // the next. A refusal in the last place has no successor to check.
        if (i + 1 < answers.size()) EXPECT_EQ(answers[i + 1].first, 200);
    }
    // At least one refusal shows that the stalled server was tried. As no two may follow each
    // other, four answers hold two at most, as in 407, 200, 407, 200.
    EXPECT_GE(refused, 1);
    EXPECT_LE(refused, 2);
}

// A failed init does not stop the proxy. It keeps serving, and the authorization step then refuses
// even a good password instead of letting requests through. The absent binding file shows that no
// daemon was started.
TEST_F(AclPlugin, WithoutItsConfigurationInitFailsAndRefuses) {
    PluginSetup setup;
    setup.with_paccp = false;
    start(setup);
    EXPECT_NE(host_->output().find("proxyhost: server-init rc 500"), std::string::npos) << host_->output();
    EXPECT_NE(host_->output().find("Could not read file /etc/paccp.conf"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tree_->binding_file()));
    EXPECT_EQ(status("alice:alicepw"), 407);
}

TEST_F(AclPlugin, ADaemonThatReportsAnErrorFailsInit) {
    // Its port is taken: the daemon writes "ERROR:" into its binding file.
    peers::AcceptLoop taken("0.0.0.0", 0, [](int fd) { ::close(fd); });
    PluginSetup setup;
    setup.daemon_port = taken.port();
    start(setup);
    // The result is -1 here, while unreadable configuration gives 500, so the two failures can be
    // told apart.
    EXPECT_NE(host_->output().find("proxyhost: server-init rc -1"), std::string::npos) << host_->output();
    EXPECT_NE(host_->output().find("Server: acld has not initialized properly"), std::string::npos);
    EXPECT_EQ(status("alice:alicepw"), 407);
}

TEST_F(AclPlugin, AnEarlierDaemonIsStoppedAndAForgedBindingFileHarmsNothing) {
    // The tree is made without the proxy, so that a daemon can be started in it by hand first.
    make_tree(PluginSetup{});
    // A daemon of an earlier run, under the plug-in's paths.
    const pid_t earlier = StartChild({acl::kAcldProgram, "-h", kPluginHome, "-C", "/etc"});
    // The earlier daemon has to have written its binding file before the proxy starts, because the
    // plug-in learns from it which process to stop.
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(tree_->binding_file()).rfind("COMPLETE:", 0) == 0; }, 60000));
    start_proxy({});
    // Waiting also reaps the child, so its pid does not linger as a zombie of this test.
    EXPECT_GE(WaitChild(earlier, 60s), 0) << "the earlier daemon was not stopped";
    pid_t current = 0;
    ASSERT_EQ(acl::read_bindingFile(tree_->binding_file(), current), 1);
    EXPECT_NE(current, earlier);
    EXPECT_EQ(status("alice:alicepw"), 200);

    // A binding file naming some other process: that process is left alone.
    host_.reset();
    const pid_t bystander = StartChild({"sleep", "300"});
    // Has the form a finished daemon leaves behind, a COMPLETE line and a pid, but the pid is that
    // of the sleeping process. The tree is kept, so the next start reads this file.
    WriteWholeFile(tree_->binding_file(), "COMPLETE: \nmypid:" + std::to_string(bystander) + "\n");
    start_proxy({});
    EXPECT_EQ(::kill(bystander, 0), 0);
    // The file now has to name the new daemon, so the planted content was replaced.
    ASSERT_EQ(acl::read_bindingFile(tree_->binding_file(), current), 1);
    EXPECT_NE(current, bystander);
    EXPECT_EQ(status("alice:alicepw"), 200);
    ::kill(bystander, SIGKILL);
    WaitChild(bystander, 20s);
}

TEST_F(AclPlugin, AcladminReportsCachesAndReloadsPolicies) {
    PluginSetup setup;
    setup.settings.cred_cache = true;
    setup.settings.policy_cache = true;
    setup.settings.authorization = "secondary";
    setup.policy = policy_header("grant");
    start(setup);
    // Sent before the reports, so that both caches have had a login to record.
    EXPECT_EQ(status("alice:alicepw"), 200);
    // The option is accepted as -s, -S or /s, and its value picks the cache: c asks with CY:01, p
    // with CY:02. Only the option may be in upper case; "-s P" is among the usage errors below.
    const struct {
        std::vector<std::string> arguments;
        std::string cache;
    } reports[] = {{{"-s", "c"}, "CY:01"}, {{"-s", "p"}, "CY:02"}, {{"-S", "p"}, "CY:02"}, {{"/s", "c"}, "CY:01"}};
    for (const auto& report : reports) {
        SCOPED_TRACE(report.arguments[0] + " " + report.arguments[1]);
        const ChildResult result = acladmin(report.arguments);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("Sent     [SQ:0001|BM:03|MJ:02|MN:41|MC:A|" + report.cache + "|EM:00|"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("Received [BM:03|GS:0001|MJ:02|MN:41|MC:A|EN:01|"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("|CP:000033|MN:000100|"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("|EM:04|] from server"), std::string::npos) << result.out;
    }

    // An edited policy file decides the next request once acladmin -r has run.
    tree_->write_etc("pacpolicy.conf", policy_header("grant") +
                                           "[POLICY01]\nid:uid=alice,ou=people,dc=example,dc=test\ntype:1\ngrant:FALSE\n");
    // Still granted: the running daemon keeps the policies it has read, so the new file alone
    // changes nothing.
    EXPECT_EQ(status("alice:alicepw"), 200);
    const ChildResult reload = acladmin({"-r"});
    EXPECT_EQ(reload.exit_status, 0) << reload.out << reload.err;
    EXPECT_NE(reload.out.find("Received [BM:07|GS:0001|MJ:02|MN:41|MC:A|EM:06|] from server"), std::string::npos)
        << reload.out;
    // The policy cache is on, so this refusal also shows that the reload does not leave an old
    // grant in force. Bob is not named by the new entry and stays under the default.
    EXPECT_EQ(status("alice:alicepw"), 407);
    EXPECT_EQ(status("bob:bobpw"), 200);

    const std::string version = "\nPac 10/08/2001  Version: 02.41A\n\n";
    // Each of these ends with exit status 1 and the usage text on the error stream, -v included;
    // only -v puts the version line in front of it.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool version_line;
    } usages[] = {{"a value in upper case", {"-s", "P"}, false}, {"nothing asked", {}, false},
                  {"only the version", {"-v"}, true},           {"an unknown option", {"-x"}, false},
                  {"-s without a value", {"-s"}, false}};
    for (const auto& usage : usages) {
        SCOPED_TRACE(usage.name);
        const ChildResult result = acladmin(usage.arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err.rfind(version, 0) == 0, usage.version_line) << result.err;
        EXPECT_NE(result.err.find("\nUsage:\n\n\t"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("-r | -s [c p]"), std::string::npos);
    }
    // Started in a folder without paccp.conf. The message comes on standard output, unlike the
    // usage text.
    const ChildResult missing = acladmin({"-s", "c"}, false);
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.out.find("Could not read file paccp.conf"), std::string::npos) << missing.out;
}

TEST_F(AclPlugin, AcladminGivesUpOnAStalledDaemon) {
    StalledDaemon stalled;
    start(PluginSetup{});
    // Replaced after the start, so only acladmin is sent to the stalled server; the plug-in keeps
    // the file in its tree.
    paccp_ = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(stalled.port()) + "\n";
    const ChildResult result = acladmin({"-r"});
    // acladmin has to give up by itself, within the 120 seconds after which RunChild would end it.
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1) << result.out;
}

TEST_F(AclPlugin, TheFirstRequestAfterAnLdapRestartGetsTheDirectorysAnswer) {
    start(PluginSetup{});
    EXPECT_EQ(status("alice:alicepw"), 200);
    // The restart breaks the connections the daemon holds to the directory. The next request has
    // to survive that without a refusal, and the wrong password after it shows that a recovered
    // daemon does not simply let everybody in.
    slapd_.stop();
    slapd_.start();
    EXPECT_EQ(status("alice:alicepw"), 200);
    EXPECT_EQ(status("alice:wrong"), 407);
}

// The default refuses and only staff is granted, so alice's 200 rests on her membership alone.
// Taking her out has to turn it into 407, at once without the policy cache and after a reload with
// it.
TEST_F(AclPlugin, AUserTakenOutOfAGroupLosesWhatTheGroupGranted) {
    const std::string take_alice_out =
        "dn: cn=staff,ou=groups,dc=example,dc=test\nchangetype: modify\ndelete: member\n"
        "member: uid=alice,ou=people,dc=example,dc=test\n";
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "policy cache on" : "policy cache off");
        PluginSetup setup;
        setup.settings.authorization = "secondary";
        setup.settings.policy_cache = cached;
        setup.policy = policy_header("refuse") + kStaffGranted;
        start(setup);
        EXPECT_EQ(status("alice:alicepw"), 200);
        ldap_modify(take_alice_out);
        if (cached) {
            EXPECT_EQ(status("alice:alicepw"), 200);  // the cached group list, until it expires or a reload
            EXPECT_EQ(acladmin({"-r"}).exit_status, 0);
        }
        EXPECT_EQ(status("alice:alicepw"), 407);
        // Still a member, so only the user who was taken out loses access.
        EXPECT_EQ(status("jörg:joergpw"), 200);
        // The directory outlives the round, so alice goes back into the group for the second one.
        ldap_modify("dn: cn=staff,ou=groups,dc=example,dc=test\nchangetype: modify\nadd: member\n"
                    "member: uid=alice,ou=people,dc=example,dc=test\n");
        // Cleared here because make_tree builds the new tree before it lets go of the old one;
        // without this, the next round would set up its tree while the previous proxy and daemon
        // were still running.
        host_.reset();
        tree_.reset();
    }
}
