/*
 * Puts a test on a private host: SetUp enters it, adds the accounts and then creates the
 * installation in /tmp/inst, which TearDown drops again. A derived SetUp must check for a skip or
 * a fatal failure after calling this one, because install_ is then still null.
 */
#pragma once
// A private host with accounts and one installation of the daemon's test build.
#include <gtest/gtest.h>

#include <memory>

#include "admin_client.h"
#include "daemon_process.h"
#include "private_host.h"

namespace drunamd_test {

// The test accounts of AddTestAccounts.
class DaemonHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(EnterPrivateHost(), "");
        ASSERT_EQ(AddTestAccounts(), "");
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
