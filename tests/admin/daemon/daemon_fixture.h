#pragma once
// A private host with accounts and one installation of the daemon's test build.
#include <gtest/gtest.h>

#include <memory>

#include "admin_client.h"
#include "daemon_process.h"
#include "private_host.h"

namespace drunamd_test {

// Accounts: alice (also in "projectx"), bob, rootgroup (primary group 0), expired,
// and root with a password.
class DaemonHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(EnterPrivateHost(), "");
        ASSERT_EQ(RunTool({"groupadd", "projectx"}), "");
        ASSERT_EQ(AddAccount("alice", "alice-pw", {"-G", "projectx"}), "");
        ASSERT_EQ(AddAccount("bob", "bob-pw"), "");
        ASSERT_EQ(AddAccount("rootgroup", "rg-pw", {"-g", "0"}), "");
        ASSERT_EQ(AddAccount("expired", "old-pw"), "");
        ASSERT_EQ(RunTool({"chage", "-E", "0", "expired"}), "");
        ASSERT_EQ(RunTool({"chpasswd", "-c", "SHA512"}, "root:root-pw\n"), "");
        install_ = std::make_unique<DaemonInstall>("/tmp/inst");
    }
    void TearDown() override { install_.reset(); }

    void StartDaemon(const std::vector<std::string>& environment = {}) {
        ASSERT_GT(install_->Start(environment), 0) << install_->NewestLog();
    }
    static Endpoint From(const std::string& source) {
        Endpoint endpoint;
        endpoint.source = source;
        return endpoint;
    }
    static Body Token(const std::u16string& token) { return Body().String(token); }

    std::unique_ptr<DaemonInstall> install_;
    const Endpoint client_ = From("127.0.0.2");
};

}  // namespace drunamd_test
