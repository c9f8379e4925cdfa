#pragma once
// A private host on which the release daemon finds the security toolkit in
// /usr/lib and the installation's CA in its misc directory.
#include <gtest/gtest.h>

#include <memory>

#include "admin_client.h"
#include "daemon_process.h"
#include "private_host.h"
#include "process/child_run.h"
#include "toolkit_install.h"

namespace drunamd_test {

class TlsDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(EnterPrivateHost(), "");
        ASSERT_EQ(AddTestAccounts(), "");
        ASSERT_EQ(OverlayToolkitLibraries(), "");
        install_ = std::make_unique<DaemonInstall>("/tmp/inst", DRUNAMD_RELEASE_PATH);
        ASSERT_EQ(MakeInstallationCa(install_->misc_directory()), "");
        tls_.ca_file = CaFile();
    }
    void TearDown() override { install_.reset(); }

    std::string Misc(const std::string& file) const { return install_->misc_directory() + "/" + file; }
    std::string CaFile() const { return Misc("ca.pem"); }

    // "-createdb -" with the password on standard input; the run's log.
    std::string CreateDatabase(const std::string& password) {
        const DaemonInstall::Run run = install_->Execute({"-createdb", "-"}, {}, password + "\n");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return install_->NewestLog();
    }
    void StartDaemon() { ASSERT_GT(install_->Start(), 0) << install_->NewestLog(); }

    static rez_test::ChildResult Shell(const std::string& command) {
        rez_test::ChildOptions options;
        options.timeout_ms = 60000;
        return rez_test::RunChild({"sh", "-c", command}, options);
    }

    std::unique_ptr<DaemonInstall> install_;
    Endpoint tls_;
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace drunamd_test
