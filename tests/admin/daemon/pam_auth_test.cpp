// The login layer against real PAM through pam_wrapper: pam_matrix checks the
// passwords, pam_chatty sends extra messages. The services are made by the build.
#include "admin/daemon/sessions/pam_auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The service decides how the prompts go and which accounts may pass, so each row names its own.
// The carol row has the password that alice's row passes with, and the chatty, verbose and echo
// rows check that extra messages or another prompt style do not upset the answer.
TEST(DrunamdPamWrapper, AnswersEveryPromptWithThePasswordAndHonoursAccountChecks) {
    // The two long rows differ in the last byte alone, 400 against 399 characters. A check that
    // cut passwords to a shorter length would see them as equal, and one of the rows would fail.
    const std::string long_password(400, 'p');
    const struct {
        const char* name;
        const char* service;
        const char* user;
        std::string password;
        bool accepted;
    } cases[] = {
        {"right password", "drunamd", "alice", "secret", true},
        {"wrong password", "drunamd", "alice", "Secret", false},
        {"empty password", "drunamd", "alice", "", false},
        {"unknown user", "drunamd", "nobody", "secret", false},
        {"account not allowed for the service", "drunamd", "carol", "secret", false},
        {"prompt with echo", "drunamd-echo", "bob", "pw", true},
        {"information and error messages", "drunamd-verbose", "vera", "secret", true},
        {"messages before the prompt", "drunamd-chatty", "chad", "secret", true},
        {"two prompts, both answered", "drunamd-twice", "tom", "secret", true},
        {"a long password whole", "drunamd", "long", long_password, true},
        {"a long password cut short", "drunamd", "long", long_password.substr(0, 399), false},
        {"service without configuration", "drunamd-missing", "alice", "secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Auth_Authenticate takes no service name, so the row's service must be set before the
        // call.
        Auth_SetPamModuleName(sstring(c.service));
        EXPECT_EQ(Auth_Authenticate(sstring(c.user), sstring(c.password.c_str()), "127.0.0.2"), c.accepted);
    }
}

TEST(DrunamdPamWrapper, ConcurrentChecksKeepTheirOwnPasswords) {
    Auth_SetPamModuleName(sstring("drunamd"));
    std::atomic<int> wrong_outcomes{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([thread, &wrong_outcomes] {
            for (int round = 0; round < 40; ++round) {
                // Neighbouring threads hold opposite passwords in the same round: thread 0 starts
                // with the right one, thread 1 with the wrong one. A password leaking between
                // checks would turn a result round and be counted.
                const bool right = (thread + round) % 2 == 0;
                const sstring password(right ? "secret" : "not-the-password");
                if (Auth_Authenticate(sstring("alice"), password, "127.0.0.2") != right) ++wrong_outcomes;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong_outcomes.load(), 0);
}

}  // namespace
