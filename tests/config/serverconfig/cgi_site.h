#pragma once
// serverconfig under a real lighttpd: a private catalogue root with the
// program's bundles, a configuration tree, fakes of the proxy's programs laid
// over /usr/sbin in lighttpd's own mount namespace, and curl as the browser.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "page_text.h"
#include "process/child_run.h"
#include "process/temp_dir.h"

namespace serverconfig_test {

struct Reply {
    int status = 0;      // HTTP status, 0 when curl failed
    std::string head;    // the response head as curl saw it
    std::string body;
};

// One case of CgiSite::CheckEdits.
struct ConfEdit {
    const char *name;
    std::string before, path, body, after, type;
};

// The catalogue root of this test process with the installation's bundles
// (the three catalogues of the configuration programs, sources from
// src/config/bundles), made once.
const std::string &CatalogRoot();

// The body of a bundle source: what lies between "<locale> {" and its "}".
std::string BundleBody(const std::string &catalog, const std::string &locale = "root");

class CgiSite : public ::testing::Test {
protected:
    CgiSite() : CgiSite("serverconfig", SERVERCONFIG_BINARY) {}
    // Another configuration program, served as /cgi-bin/<program>.
    CgiSite(std::string program, std::string binary) : program_(std::move(program)), binary_(std::move(binary)) {}

    void SetUp() override;
    void TearDown() override;

    // Starts lighttpd on a free loopback port with PACKAGE_TYPE set to the
    // text (no PACKAGE_TYPE at all when it is null).
    void Start(const char *package_type = "0", const std::map<std::string, std::string> &extra = {});
    void Stop();

    Reply Get(const std::string &path_info, const std::string &query = "");
    Reply Post(const std::string &path_info, const std::string &body);
    // Runs curl with the arguments after the URL's own.
    Reply Curl(const std::vector<std::string> &arguments, const std::string &url);
    std::string Url(const std::string &path_info) const;

    // The main configuration file and files beside it.
    std::string ConfPath(const std::string &name = "kovproxy.conf") const { return conf_dir_ + "/" + name; }
    void WriteConf(const std::string &text, const std::string &name = "kovproxy.conf");
    std::string Conf(const std::string &name = "kovproxy.conf") const;

    // The program run directly with exactly this environment and input.
    rez_test::ChildResult RunDirect(const std::map<std::string, std::string> &environment,
                                    const std::string &body = "");

    // Installs the German catalogues beside the English ones until the test
    // ends (the other tests run the programs where only English exists).
    void AddGermanCatalogues();

    // Makes the folder of the configuration read-only (a read-only bind over
    // itself in this process's mount namespace, which the programs run
    // directly inherit) until the test ends, so that every write fails.
    void FreezeConf();

    // argv lines the fakes logged ("kovproxy -restart", "vostrel ...").
    std::vector<std::string> FakeLog() const;
    // Where the fake vostrel keeps its password files' users.
    std::string FakeState() const { return scratch_.File("vostrel-state"); }

    const std::string &ServerRoot() const { return server_root_; }
    const std::string &Scratch() const { return scratch_.path(); }
    int port() const { return port_; }

    // An executable script laid over /usr/sbin/<name> (before Start).
    void WriteFake(const std::string &name, const std::string &script);

    // Makes the fake restart command unstartable (not executable).
    void BreakRestartCommand();

    // Each case writes `before`, posts `body` to `path` and expects `after`
    // and the status `type`; a case with a non-empty `message` member also
    // expects that status message.
    template <typename Cases>
    void CheckEdits(const Cases &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            WriteConf(c.before);
            const Reply reply = Post(c.path, c.body);
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(Conf(), c.after);
            EXPECT_EQ(StatusItem(reply.body, "type"), c.type);
            if constexpr (requires { c.message; }) {
                if (!c.message.empty()) {
                    EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
                }
            }
        }
    }

private:
    void WriteFakes();

    std::string program_, binary_;
    rez_test::TempDir scratch_;
    std::string conf_dir_, server_root_, fakes_;
    pid_t server_ = -1;
    bool frozen_ = false;
    bool german_ = false;
    int port_ = 0;
};

}  // namespace serverconfig_test
