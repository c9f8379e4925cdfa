// The router end to end: the test proxy host loads libvorvane and the
// plug-in, nginx plays the local application server and the back end, curl
// is the client, all on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using rez_test::ReadWholeFile;

// By default nginx drops request headers whose names contain an underscore. With this on they
// reach the $http_ variable that Answering prints.
const char *const kAnswerLines =
    "    underscores_in_headers on;\n"
    "    default_type text/plain;\n";

// Each body starts with the server's name, so a test can tell from the text alone which nginx
// answered. The error locations are regular expressions that match anywhere in the path and win
// over the plain "/", so /app/shop/err503 gives a 503 under any context root. $uri carries no
// query string, and the brackets stay empty when the request has no such header.
std::string Answering(const std::string &name) {
    return std::string(kAnswerLines) +
           "    location ~ /err503 { return 503 \"" + name + " 503\\n\"; }\n"
           "    location ~ /err404 { return 404 \"" + name + " 404\\n\"; }\n"
           "    location ~ /err500 { return 500 \"" + name + " 500\\n\"; }\n"
           "    location / { return 200 \"" + name + " $uri [$http_drun_origin_endpoint]\\n\"; }\n";
}

// EarName comes before extra because the reader refuses a Context-root that appears before any
// application has a name.
std::string Application(const std::string &name, const std::string &extra) {
    return "\t\t<Application> {\n\t\tEarName " + name + "\n\t\tDistributionType PreLoaded\n" + extra + "\t\t}\n";
}

// One admin connection: sends each piece in turn (a short pause between, so
// TCP delivers them apart), then reads until the router closes.
std::string Admin(int port, const std::vector<std::string> &pieces) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    timeval deadline{60, 0};
    // If the router neither answers nor closes for 60 seconds, recv fails and Admin returns what
    // it has so far, so a test fails on the text instead of hanging.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    // MSG_NOSIGNAL matters if the router closes before the last piece goes out: send then fails,
    // where a SIGPIPE would end the whole test process.
    for (const std::string &piece : pieces) {
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string reply;
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

// The expected reply: "00", the two-digit opcode, the text length in four digits, then the text.
// Reply("03", "Offload State is 1.\n") gives 00030020 and the text, the newline being counted. The
// buffer holds four digits and the terminator, so texts must stay below 10000 bytes.
std::string Reply(const std::string &opcode, const std::string &text) {
    char length[5];
    std::snprintf(length, sizeof length, "%04zu", text.size());
    return "00" + opcode + length + text;
}

// Holds the two nginx servers, which SetUp starts first because Config and StartHost need their
// ports. The host is not started here: each test calls StartHost with its own configuration, and
// Get works only after that.
class ApprouterProxy : public ::testing::Test {
protected:
    void SetUp() override {
        local_port_ = rez_test::FreeLoopbackPort();
        // Nothing listens on local_port_ yet, so a second lookup could return the same number. The
        // loop repeats until the two differ.
        do admin_port_ = rez_test::FreeLoopbackPort();
        while (admin_port_ == local_port_);
        // The application server must take the port chosen above, since Config writes it into the
        // configuration. The back end takes port 0 and is asked for its real port later.
        app_ = std::make_unique<peers::NginxOrigin>(app_dir_.path(), app_dir_.path(), "127.0.0.1", local_port_,
                                                    Answering("appserver"));
        back_ = std::make_unique<peers::NginxOrigin>(back_dir_.path(), back_dir_.path(), "127.0.0.1", 0,
                                                     Answering("backend"));
        ASSERT_TRUE(app_->running() && back_->running()) << ReadWholeFile(app_dir_.File("nginx-error.log"));
    }

    // The port in OtherModule is a decoy: settings outside the ApplicationProxy block must not
    // count. The context roots overlap on purpose, /app/shop being a prefix of /app/shopping and
    // that of /app/shoppingcart, so the tests can show which rule decides. Only bank lists its own
    // failover codes, and only old is not enabled.
    std::string Config(int retry = 30) const {
        return "ServerRoot /opt/kov\n<ModuleBegin> OtherModule\n\t\tAppRouterAdminPort 1\n<ModuleEnd>\n"
               "<ModuleBegin> ApplicationProxy\n"
               "\t\tApprouterRetryInterval " + std::to_string(retry) + "\n"
               "\t\tAppRouterLocalQOBPort " + std::to_string(local_port_) + "\n"
               "\t\tAppRouterAdminPort " + std::to_string(admin_port_) + "\n" +
               Application("shopping", "\t\tEnable yes\n\t\tContext-root /app/shopping\n") +
               Application("shop", "\t\tEnable yes\n\t\tContext-root /app/shop\n\t\tContext-root /svc/shop\n"
                                   "\t\tNonQuendilableURI /app/shop/static\n") +
               Application("shoppingcart", "\t\tEnable yes\n\t\tContext-root /app/shoppingcart\n") +
               Application("bank", "\t\tEnable yes\n\t\tContext-root /app/bank\n\t\tHTTPFailoverStatusCodes 500,502\n") +
               Application("old", "\t\tEnable no\n\t\tContext-root /app/old\n") + "<ModuleEnd>\n";
    }

    // Whether the host maps /app/ to the back end. With No there is no back end to fall back on,
    // so an answer can only come through the plug-in.
    enum class Reverse { Yes, No };
    // An empty step list means the usual four: init, offload, failover and term. The configuration
    // file is written before the host starts because the host is given its path on the command
    // line.
    void StartHost(const std::string &config, std::vector<std::string> steps = {}, Reverse reverse = Reverse::Yes) {
        rez_test::WriteWholeFile(dir_.File("kovproxy.conf"), config);
        const std::string plugin = APPROUTER_PLUGIN;
        if (steps.empty())
            steps = {"server-init -> " + plugin + ":approuter_init", "nametrans -> " + plugin + ":approuter_offload",
                     "log -> " + plugin + ":approuter_failover", "server-term -> " + plugin + ":approuter_term"};
        std::vector<std::string> argv = {PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--library", VORVANE_LIBRARY,
                                         "--error-log", dir_.File("error.log"), "--access-log", dir_.File("access.log"),
                                         "--trace", dir_.File("trace.log"), "--trace-level", "30",
                                         "--rule-file", dir_.File("kovproxy.conf")};
        if (reverse == Reverse::Yes)
            argv.insert(argv.end(), {"--reverse", "/app/=http://127.0.0.1:" + std::to_string(back_->port()) + "/app/"});
        for (const std::string &s : steps) argv.insert(argv.end(), {"--step", s});
        // The host listens on port 0, so its real port is known only from the "listening" line it
        // prints. Port 0 here means that line never came, and the assertion then shows the host's
        // output.
        host_ = std::make_unique<peers::AnnouncingProcess>(argv, dir_.File("host.txt"), "listening 127.0.0.1:");
        ASSERT_NE(host_->port(), 0) << host_->output();
    }

    // The body curl gets for a path of the host.
    std::string Get(const std::string &path, std::vector<std::string> extra = {}) {
        rez_test::ChildOptions options;
        // Longer than curl's own limit of 120 seconds, so curl gives up first and its message ends
        // up in result.err.
        options.timeout_ms = 150000;
        // The --noproxy option keeps proxy settings in the environment from diverting loopback
        // requests. Without -f curl exits with 0 on a 404 or 503 too, so the error tests can
        // compare bodies.
        std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "--max-time", "120"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(host_->port()) + path);
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out;
    }

    // StartHost waits only for the host's own port to be announced, which says nothing about the
    // admin listener.
    void WaitForAdmin() const { ASSERT_TRUE(peers::WaitForListener("127.0.0.1", admin_port_)); }

    std::string BackEndpoint() const { return "[http://127.0.0.1:" + std::to_string(back_->port()) + "]"; }
    std::string Offloaded(const std::string &path) const { return "appserver " + path + " " + BackEndpoint() + "\n"; }
    // A request the router leaves alone reaches the back end without the header, hence the empty
    // brackets.
    static std::string Kept(const std::string &path) { return "backend " + path + " []\n"; }

    // Members are destroyed in reverse order, so the host goes first, then the two nginx servers,
    // and the directories they work in last.
    rez_test::TempDir dir_, app_dir_, back_dir_;
    int local_port_ = 0;
    int admin_port_ = 0;
    std::unique_ptr<peers::NginxOrigin> app_, back_;
    std::unique_ptr<peers::AnnouncingProcess> host_;
};

TEST_F(ApprouterProxy, ContextRootsGoToTheApplicationServer) {
    StartHost(Config());
    // Five includes old: an application that is not enabled is still registered.
    EXPECT_NE(ReadWholeFile(dir_.File("error.log")).find("AppRouter... Number of registered application is (5)"),
              std::string::npos)
        << ReadWholeFile(dir_.File("error.log"));
    EXPECT_EQ(Get("/app/shopping/list"), Offloaded("/app/shopping/list"));
    EXPECT_EQ(Get("/app/shop/item"), Offloaded("/app/shop/item"));
    EXPECT_EQ(Get("/app/shoppingcart/add"), Offloaded("/app/shoppingcart/add"));
    EXPECT_EQ(Get("/app/bank/account"), Offloaded("/app/bank/account"));
    // A rule is a plain prefix of the URL.
    EXPECT_EQ(Get("/app/bankrupt"), Offloaded("/app/bankrupt"));
    // The NonQuendilableURI rule wins over the shop context root, which also matches this path.
    EXPECT_EQ(Get("/app/shop/static/logo.png"), Kept("/app/shop/static/logo.png"));
    EXPECT_EQ(Get("/app/old/page"), Kept("/app/old/page"));
    EXPECT_EQ(Get("/app/unknown"), Kept("/app/unknown"));
    // Past the longest rule text a URL still routes by its context root.
    const std::string long_path = "/app/shopping/" + std::string(140, 'x');
    // The path has 14 + 140 = 154 characters, while a context root of 128 is already refused by
    // the reader.
    EXPECT_EQ(Get(long_path), Offloaded(long_path));
}

TEST_F(ApprouterProxy, TheHostsOwnRequestsAreLeftAlone) {
    StartHost(Config());
    // /svc/shop is a context root of shop, but the reverse mapping covers only /app/. The host
    // would serve this path itself, so the router must not offload it.
    Get("/svc/shop/page");
    const std::string trace = ReadWholeFile(dir_.File("trace.log"));
    EXPECT_NE(trace.find("AppRouter... request for local service, no offload."), std::string::npos) << trace;
}

TEST_F(ApprouterProxy, ConfigurationErrorsKeepTheRouterOff) {
    struct Case {
        std::string config;
        std::string message;
    } cases[] = {
        {"ServerRoot /opt/kov\n", "parse [" + dir_.File("kovproxy.conf") + "] failed. [rc:-1]"},
        {"<ModuleBegin> ApplicationProxy\nQOB_CONF_FILE /etc/x.conf\n" +
             Application("shop", "\t\tContext-root /app/shop\n") + "<ModuleEnd>\n",
         "parse [" + dir_.File("kovproxy.conf") + "] failed. [rc:-7]"},
    };
    // Both passes use the same log name. The messages differ in their rc, so a line from the first
    // pass cannot satisfy the second.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        StartHost(c.config);
        EXPECT_EQ(Get("/app/shop/item"), Kept("/app/shop/item"));
        // Ends the host before its log is read and before the next pass starts another one.
        host_.reset();
        const std::string log = ReadWholeFile(dir_.File("error.log"));
        EXPECT_NE(log.find("AppRouter... " + c.message), std::string::npos) << log;
    }
}

// The requests build on each other: a failure changes the routing of the ones after it, so their
// order matters. The client still receives the failing answer itself, and only later requests go
// to the back end. All of this has to finish before the retry interval brings an application back.
TEST_F(ApprouterProxy, FailingApplicationGoesToTheBackEndAlone) {
    StartHost(Config());
    EXPECT_EQ(Get("/app/shop/err503"), "appserver 503\n");
    EXPECT_EQ(Get("/app/shop/item"), Kept("/app/shop/item"));
    // /app/shop is a prefix of this path and is disabled by now, yet the request follows its own,
    // longer rule.
    EXPECT_EQ(Get("/app/shopping/list"), Offloaded("/app/shopping/list"));
    EXPECT_EQ(Get("/app/shoppingcart/add"), Offloaded("/app/shoppingcart/add"));
    EXPECT_EQ(Get("/app/shoppingcart/err404"), "appserver 404\n");
    // The rule of shopping is still enabled and is a prefix of this path too. The request does not
    // fall back to it: the longest rule decides, even when disabled.
    EXPECT_EQ(Get("/app/shoppingcart/add"), Kept("/app/shoppingcart/add"));
    EXPECT_EQ(Get("/app/shopping/list"), Offloaded("/app/shopping/list"));
    // A code outside the application's list, and a failing back end, disable nothing.
    EXPECT_EQ(Get("/app/bank/err503"), "appserver 503\n");
    EXPECT_EQ(Get("/app/bank/account"), Offloaded("/app/bank/account"));
    EXPECT_EQ(Get("/app/shop/static/err503"), "backend 503\n");
    EXPECT_EQ(Get("/app/shopping/list"), Offloaded("/app/shopping/list"));
    // Code 500 is in bank's list of 500 and 502, so unlike the 503 above it disables the
    // application.
    EXPECT_EQ(Get("/app/bank/err500"), "appserver 500\n");
    EXPECT_EQ(Get("/app/bank/account"), Kept("/app/bank/account"));
}

TEST_F(ApprouterProxy, DisabledApplicationReturnsAfterTheRetryInterval) {
    StartHost(Config(30));  // runs as 60 s
    EXPECT_EQ(Get("/app/shop/err503"), "appserver 503\n");
    const auto failed = std::chrono::steady_clock::now();
    ASSERT_EQ(Get("/app/shop/item"), Kept("/app/shop/item"));
    // An upper bound well past the interval, so that a slow machine does not fail the test.
    const auto deadline = failed + std::chrono::seconds(240);
    std::string body;
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling does not put off the return. These requests succeed at the back end, and only
        // another failure restarts the wait.
        body = Get("/app/shop/item");
        if (body == Offloaded("/app/shop/item")) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - failed);
    EXPECT_EQ(body, Offloaded("/app/shop/item"));
    // The time is taken after curl has returned, a little later than the failure itself, and
    // duration_cast drops the fraction. A full wait of 60 seconds can therefore read as 59.
    EXPECT_GE(waited.count(), 59);  // never before the interval
}

// A request is a header of eight digits: two for the opcode, two that say whether a payload
// follows, and four for its length. In 09010003 opcode 9 announces the three bytes "abc".
TEST_F(ApprouterProxy, AdminPortCommands) {
    StartHost(Config());
    WaitForAdmin();
    const std::string alive = "00000029Application Router is alive.\n";
    EXPECT_EQ(Admin(admin_port_, {"00000000"}), alive);
    EXPECT_EQ(Admin(admin_port_, {"0000", "0000"}), alive);  // a header split by TCP
    EXPECT_EQ(Admin(admin_port_, {"01000000"}), Reply("01", "The current debug level is 1.\n"));
    // The reply to opcode 06 carries 01 in its header.
    EXPECT_EQ(Admin(admin_port_, {"06000000"}), Reply("01", "/opt/AppServer/AppServer/config/plugin-cfg.xml\n"));
    EXPECT_EQ(Admin(admin_port_, {"07000000"}), Reply("07", "Prefiltering is started (old:0).\n"));
    EXPECT_EQ(Admin(admin_port_, {"08000000"}), Reply("08", "Prefiltering is stopped (old:1).\n"));
    EXPECT_EQ(Admin(admin_port_, {"09010003", "abc"}), Reply("09", "The parser is called.\n"));
    // Opcode 02 flips keepAlive, which lets further commands use the same connection. The second
    // 02 turns it off again, so the router closes and Admin's read loop ends.
    EXPECT_EQ(Admin(admin_port_, {"02000000", "03000000", "02000000"}),
              Reply("02", "The new keepAlive is 1.\n") + Reply("03", "Offload State is 1.\n") +
                  Reply("02", "The new keepAlive is 0.\n"));
    // Refused without a reply: an unknown opcode, a payload of length 0.
    EXPECT_EQ(Admin(admin_port_, {"12000000"}), "");
    EXPECT_EQ(Admin(admin_port_, {"00010000"}), "");
}

// Each reply reports the value before the command, so the expected texts depend on this order. The
// switch covers the whole router, without any application having failed.
TEST_F(ApprouterProxy, AdminPortSwitchesOffloading) {
    StartHost(Config());
    WaitForAdmin();
    EXPECT_EQ(Admin(admin_port_, {"05000000"}), Reply("05", "Offload is stopped (old:1).\n"));
    EXPECT_EQ(Get("/app/shop/item"), Kept("/app/shop/item"));
    EXPECT_EQ(Admin(admin_port_, {"03000000"}), Reply("03", "Offload State is 0.\n"));
    EXPECT_EQ(Admin(admin_port_, {"04000000"}), Reply("04", "Offload is started (old:0).\n"));
    EXPECT_EQ(Get("/app/shop/item"), Offloaded("/app/shop/item"));
}

TEST_F(ApprouterProxy, SilentAdminClientIsDropped) {
    StartHost(Config());
    WaitForAdmin();
    // A client that never sends holds the only serving thread until it is
    // dropped; one after it is still answered.
    const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(admin_port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting before Admin does puts the silent client first in line.
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Admin waits at most 60 seconds for an answer, so the router has to drop the silent client
    // within that time.
    EXPECT_EQ(Admin(admin_port_, {"00000000"}), "00000029Application Router is alive.\n");
    char byte;
    // This socket has no deadline, but the answer above shows that the serving thread has already
    // moved on. A return of 0 is an orderly close, while a reset would give -1.
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);  // closed by the router
    ::close(idle);
}

TEST_F(ApprouterProxy, LocalServiceForwardsToTheApplicationServer) {
    const std::string plugin = APPROUTER_PLUGIN;
    // These steps replace the usual ones. Without approuter_offload nothing adds the endpoint
    // header, so the brackets stay empty although the application server answers.
    StartHost(Config(), {"server-init -> " + plugin + ":approuter_init", "service -> " + plugin + ":approuter_local"},
              Reverse::No);
    EXPECT_EQ(Get("/app/shop/item?q=1"), "appserver /app/shop/item []\n");
    // The client's Host header does not choose where the request goes.
    EXPECT_EQ(Get("/app/bank/x", {"-H", "Host: 192.0.2.1:1"}), "appserver /app/bank/x []\n");
    const std::string trace = ReadWholeFile(dir_.File("trace.log"));
    // The body shows $uri without the query, so the trace is where the test sees that ?q=1 is
    // kept.
    EXPECT_NE(trace.find("AppRouter... apporuter_local use uri [http://127.0.0.1:" + std::to_string(local_port_) +
                         "/app/shop/item?q=1]."),
              std::string::npos)
        << trace;
}

}  // namespace
