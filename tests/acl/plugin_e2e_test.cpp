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

const char kOriginAnswer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\norigin says";

struct CurlAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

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
    StalledDaemon()
        : loop_("127.0.0.1", 0, [this](int fd) {
              std::lock_guard lock(mutex_);
              held_.push_back(fd);
          }) {}
    ~StalledDaemon() {
        loop_.Stop();
        for (int fd : held_) ::close(fd);
    }
    int port() const { return loop_.port(); }

private:
    std::mutex mutex_;
    std::vector<int> held_;
    peers::AcceptLoop loop_;
};

struct PluginSetup {
    AcldSettings settings;
    std::string policy;
    std::vector<int> other_servers;  // more [PAC_MAN_SERVER] stanzas in paccp.conf
    bool with_paccp = true;
    std::vector<std::string> environment;  // NAME=value for the proxy (and so the daemon)
};

class AclPlugin : public ::testing::Test {
protected:
    void TearDown() override {
        host_.reset();
        tree_.reset();
    }

    void start(const PluginSetup& setup) {
        acld_port_ = FreeLoopbackPort();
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
        start_proxy(setup.environment);
    }

    void start_proxy(const std::vector<std::string>& environment) {
        const std::string plugin = ACLPLUGIN_PATH;
        std::vector<std::string> argv = {"env", "PAC_DEBUG_LEVEL=4"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), {PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--library", VORVANE_LIBRARY,
                                 "--step", "server-init -> " + plugin + ":paczal_auth_init",
                                 "--step", "authorization -> " + plugin + ":paczal_auth_policy",
                                 "--step", "server-term -> " + plugin + ":paczal_shutdown",
                                 "--reverse", "/app=http://127.0.0.1:" + std::to_string(origin_.port()) + "/app"});
        host_ = std::make_unique<peers::AnnouncingProcess>(argv, out_.File("host.txt"), "listening 127.0.0.1:");
        ASSERT_NE(host_->port(), 0) << host_->output();
    }

    std::string proxy() const { return "http://127.0.0.1:" + std::to_string(host_->port()); }
    std::string origin_url(const std::string& path = "/page") const {
        return "http://127.0.0.1:" + std::to_string(origin_.port()) + path;
    }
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

    SlapdServer slapd_;
    peers::ScriptedOrigin origin_{"127.0.0.1", {kOriginAnswer}};
    TempDir out_;
    int acld_port_ = 0;
    std::unique_ptr<PluginTree> tree_;
    std::unique_ptr<peers::AnnouncingProcess> host_;
};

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
    ASSERT_EQ(acl::read_bindingFile(tree_->binding_file(), pid), 1);
    EXPECT_TRUE(acl::pac_pid_runs_program(pid, acl::kAcldProgram));

    const CurlAnswer good = ask("alice:alicepw", origin_url());
    EXPECT_EQ(good.status, 200) << good.head;
    EXPECT_EQ(good.body, "origin says");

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
    EXPECT_TRUE(WaitUntil([&] { return !acl::pac_pid_runs_program(pid, acl::kAcldProgram); }, 60000));
    EXPECT_FALSE(std::filesystem::exists(tree_->binding_file()));
}
