// Logins against guessing: a refused one is answered only after the failure
// delay, attempts in flight from one address are bounded, and neither holds up
// anybody else's login. A real daemon with PAM on a private host.
#include <future>
#include <vector>

#include "daemon_fixture.h"

namespace drunamd_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct TimedStatus {
    int status = 0;
    Clock::duration took{};
};

TimedStatus TimedLogin(const Endpoint& from, const std::string& user, const std::string& password) {
    const auto started = Clock::now();
    int status = 0;
    const bool accepted = !Login(from, user, password, &status).empty();
    return TimedStatus{accepted ? 200 : status, Clock::now() - started};
}

const char* kRefusal = "The client from 127.0.0.2 failed its authentication attempt.";

class DrunamdLoginLimits : public DaemonHostTest {};

TEST_F(DrunamdLoginLimits, ARefusedLoginIsAnsweredAfterTheDelayAndHoldsUpNoOtherLogin) {
    StartDaemon({"DRUNAMD_LOGIN_FAILURE_DELAY=5000"});
    auto refused = std::async(std::launch::async, [this] { return TimedLogin(client_, "alice", "wrong-pw"); });
    ASSERT_TRUE(install_->WaitForLog("Client from 127.0.0.2 is attempting to login as user alice.\n"));

    // While the refusal waits: the right password, from another address and from the same one.
    for (const Endpoint& from : {From("127.0.0.3"), client_}) {
        SCOPED_TRACE(from.source);
        EXPECT_FALSE(Login(from, "alice", "alice-pw").empty());
        EXPECT_EQ(refused.wait_for(seconds(0)), std::future_status::timeout) << "the good login came first";
    }
    const TimedStatus outcome = refused.get();
    EXPECT_EQ(outcome.status, 401);
    EXPECT_GE(outcome.took, milliseconds(5000));
    EXPECT_EQ(Occurrences(install_->NewestLog(), kRefusal), 1u);
}

TEST_F(DrunamdLoginLimits, AttemptsInFlightFromOneAddressAreBoundedAndRefusedOnesWaitTwoSeconds) {
    StartDaemon();  // the defaults: 2000 ms, 3 attempts in flight per address
    constexpr int kAttempts = 20;
    const auto started = Clock::now();
    std::vector<std::future<TimedStatus>> attempts;
    for (int index = 0; index < kAttempts; ++index)
        attempts.push_back(std::async(std::launch::async, [this] { return TimedLogin(client_, "alice", "wrong-pw"); }));
    EXPECT_FALSE(Login(From("127.0.0.3"), "alice", "alice-pw").empty()) << "another address logs in meanwhile";
    int answered_quickly = 0;
    for (auto& attempt : attempts) {
        const TimedStatus outcome = attempt.get();
        EXPECT_EQ(outcome.status, 401);
        if (outcome.took < milliseconds(2000)) ++answered_quickly;
    }
    const double elapsed_seconds = std::chrono::duration<double>(Clock::now() - started).count();

    const std::string log = install_->NewestLog();
    const std::size_t checked = Occurrences(log, kRefusal);
    const std::size_t busy = Occurrences(log, "The client from 127.0.0.2 has too many authentication attempts in "
                                              "progress; further ones are refused until they have ended.");
    // Each checked attempt holds one of the three places for at least two seconds.
    EXPECT_GE(checked, 1u);
    EXPECT_LE(static_cast<double>(checked), 3 * (elapsed_seconds / 2 + 1))
        << checked << " passwords checked in " << elapsed_seconds << " s";
    EXPECT_LE(answered_quickly, kAttempts - static_cast<int>(checked)) << "only attempts refused unchecked are quick";
    EXPECT_GE(busy, 1u) << log;
    EXPECT_LT(busy, static_cast<std::size_t>(kAttempts) - checked) << "a line per burst, not per attempt";
}

}  // namespace
}  // namespace drunamd_test
