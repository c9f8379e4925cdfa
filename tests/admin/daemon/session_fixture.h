/*
 * Builds the surroundings for tests that use the daemon's global state g without a running daemon.
 * SetUp enters a private host, adds the accounts, points g at directories below /tmp/daemon and
 * opens the log. The token table is left to the derived test, which stores it in g.tokens for
 * TearDown to delete.
 */
#pragma once
// A private host with accounts, the daemon's directories and its log, for tests
// that drive the token table and run-as-user work in this process.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "private_host.h"
#include "process/whole_file.h"

namespace drunamd_test {

// The test accounts of AddTestAccounts.
class SessionHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(EnterPrivateHost(), "");
        ASSERT_EQ(AddTestAccounts(), "");
        g.misc_directory = "/tmp/daemon/drunamd.d/";
        g.token_directory = g.misc_directory + "tokens";
        g.daemon_directory = "/tmp/daemon/";
        // mkdir must succeed, so nothing may be left here from another test.
        ASSERT_EQ(::mkdir("/tmp/daemon", 0755), 0);
        ASSERT_EQ(::mkdir(g.misc_directory.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((g.misc_directory + "logs").c_str(), 0700), 0);
        ASSERT_TRUE(OpenRunLog(g.log, g.misc_directory + "logs"));
    }
    void TearDown() override {
        delete g.tokens;
        g.tokens = nullptr;
    }
    std::string Log() const {
        std::string newest;
        if (DIR* listing = ::opendir((g.misc_directory + "logs").c_str())) {
            // Takes the last name listed, in no set order, which is the log while the directory
            // holds one file.
            while (const dirent* entry = ::readdir(listing))
                if (entry->d_name[0] != '.') newest = entry->d_name;
            ::closedir(listing);
        }
        return rez_test::ReadWholeFile(g.misc_directory + "logs/" + newest);
    }
    static bool Exists(const std::string& path) {
        struct stat status{};
        // lstat does not follow links, so a link counts even when its target is gone.
        return ::lstat(path.c_str(), &status) == 0;
    }
};

}  // namespace drunamd_test
