// The restart page: the proxy's restart command started with its one
// argument on every request, success shown only when it started.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cgi_site.h"
#include "page_text.h"

namespace serverconfig_test {
namespace {

class Restart : public CgiSite {
protected:
    // The detached command logs a moment after the page is done.
    std::vector<std::string> WaitForLog(size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> log = FakeLog();
        while (log.size() < lines && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = FakeLog();
        }
        return log;
    }
};

TEST_F(Restart, EveryRequestRestartsTheProxy) {
    const std::string conf = Conf();
    Start();
    const Reply get = Get("/RESTART");
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(StatusItem(get.body, "message"), "The server restart has completed successfully.");
    EXPECT_EQ(StatusItem(get.body, "type"), "1");
    EXPECT_NE(get.body.find("<title>Configuration and Administration</title>"), std::string::npos);
    EXPECT_EQ(WaitForLog(1), (std::vector<std::string>{"kovproxy -restart"}));
    const Reply post = Post("/RESTART", "PUSHBUTTON=Restart");
    EXPECT_EQ(StatusItem(post.body, "type"), "1");
    EXPECT_EQ(WaitForLog(2), (std::vector<std::string>{"kovproxy -restart", "kovproxy -restart"}));
    EXPECT_EQ(Conf(), conf);
}

TEST_F(Restart, FailedStartIsReportedAsAnError) {
    BreakRestartCommand();
    Start();
    const Reply reply = Get("/RESTART");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    EXPECT_EQ(StatusItem(reply.body, "message"), "Error....execlp of /usr/sbin/kovproxy failed");
    EXPECT_TRUE(FakeLog().empty());
}

}  // namespace
}  // namespace serverconfig_test
