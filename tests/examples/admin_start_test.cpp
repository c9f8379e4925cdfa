// The administration application's start script as a user's terminal or
// service manager drives it, on a private host (its own network, /tmp and /etc):
// a signal that comes while it starts the daemon or the application must not
// end the script and leave either running on its own, and a signal that stops
// a running application ends the script with the application's own status,
// after the daemon the script started has stopped too.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon_process.h"
#include "netns/private_network.h"
#include "private_host.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"
#include "toolkit_install.h"

namespace {

// Whether a process of this machine names the text in its command line.
bool SomeProcessNames(const std::string& text) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string line = rez_test::ReadWholeFile(std::string("/proc/") + entry->d_name + "/cmdline");
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(text) != std::string::npos) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Starts the command with its output going to the log: its pid, or -1.
pid_t StartScript(std::vector<std::string> argv, const std::string& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const pid_t pid = rez_test::StartChild(argv, fd);
    ::close(fd);
    return pid;
}

// Each test on a private host, with daemon folders whose CA and key database
// are made once: one with a daemon that the test runs, and one for a daemon
// that the script starts itself. Processes are seen machine-wide, so each
// test's folders carry its own process id in their names.
class AdminStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!drunamd_test::CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(drunamd_test::EnterPrivateHost(), "");
        ASSERT_EQ(drunamd_test::OverlayToolkitLibraries(), "");
    }
    void TearDown() override {
        for (auto& install : installs_)
            if (install->daemon_pid() > 0) (void)install->Stop();
        installs_.clear();
    }

    drunamd_test::DaemonInstall& Prepared(const std::string& folder) {
        installs_.push_back(std::make_unique<drunamd_test::DaemonInstall>(folder, DRUNAMD_RELEASE_PATH));
        drunamd_test::DaemonInstall& install = *installs_.back();
        EXPECT_EQ(drunamd_test::MakeInstallationCa(install.misc_directory()), "");
        EXPECT_EQ(install.Execute({"-createdb", "-"}, {}, "database-pw\n").exit_status, 0);
        return install;
    }
    static std::string Daemon(const std::string& folder) { return folder + "/drunamd"; }
    static std::string Own(const std::string& name) { return "/tmp/" + name + "-" + std::to_string(::getpid()); }
    // Waits until the log holds the text (the script prints as it goes).
    static bool LogSays(const std::string& log, const std::string& text) {
        return rez_test::WaitUntil([&] { return rez_test::ReadWholeFile(log).find(text) != std::string::npos; }, 120000);
    }
    static bool DaemonGone(const std::string& folder) {
        return rez_test::WaitUntil([&] { return !SomeProcessNames(Daemon(folder)); }, 60000);
    }

    std::vector<std::unique_ptr<drunamd_test::DaemonInstall>> installs_;
};

TEST_F(AdminStart, ASignalWhileStartingLeavesNoApplicationBehind) {
    const std::string folder = Own("running");
    drunamd_test::DaemonInstall& running = Prepared(folder);
    ASSERT_GT(running.Start(), 0) << running.NewestLog();
    for (int delay_ms = 0; delay_ms <= 120; delay_ms += 3) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay_ms) + " ms");
        const std::string work = Own("work") + "-" + std::to_string(delay_ms);
        const std::string log = "/tmp/start-" + std::to_string(delay_ms) + ".log";
        const int port = rez_test::FreeLoopbackPort();
        const pid_t pid =
            StartScript({ADMIN_START, "--port", std::to_string(port), "--work", work, "--daemon", folder}, log);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(pid, SIGTERM);
        EXPECT_NE(rez_test::WaitChild(pid, std::chrono::seconds(60)), -1) << rez_test::ReadWholeFile(log);
        const bool gone = rez_test::WaitUntil([&] { return !SomeProcessNames("--work " + work + " "); }, 10000);
        EXPECT_TRUE(gone) << "the application outlived its start script: " << rez_test::ReadWholeFile(log);
    }
    // the daemon that the script found answering is not the script's to stop
    EXPECT_TRUE(SomeProcessNames(Daemon(folder)));
}

TEST_F(AdminStart, ASignalWhileTheDaemonStartsLeavesNoDaemonBehind) {
    const std::string folder = Own("idle");
    Prepared(folder);
    for (const int delay_ms : {0, 300, 1500}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delay_ms) + " ms after the daemon's start");
        const std::string log = "/tmp/daemon-" + std::to_string(delay_ms) + ".log";
        const pid_t pid = StartScript({ADMIN_START, "--port", std::to_string(rez_test::FreeLoopbackPort()), "--work",
                                       Own("work-d") + std::to_string(delay_ms), "--daemon", folder},
                                      log);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(LogSays(log, "starting the administration daemon")) << rez_test::ReadWholeFile(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(pid, SIGTERM);
        EXPECT_NE(rez_test::WaitChild(pid, std::chrono::seconds(120)), -1) << rez_test::ReadWholeFile(log);
        EXPECT_TRUE(DaemonGone(folder)) << "the daemon outlived its start script: " << rez_test::ReadWholeFile(log);
        EXPECT_FALSE(SomeProcessNames("--work " + Own("work-d") + std::to_string(delay_ms) + " "));
    }
}

// On a loaded machine the script's quit request can outlast the application,
// or its answer can break off as the application quits. A curl made to do so
// shows each every time; the script must end with the application's own 0,
// and the daemon it started must have stopped by then.
TEST_F(AdminStart, ATermSignalEndsTheScriptWithTheApplicationsStatus) {
    const std::string folder = Own("idle");
    Prepared(folder);
    const struct {
        const char* name;
        const char* curl;  // stands in for curl, on the script's PATH
    } cases[] = {
        {"the quit outlasts the application", "/usr/bin/curl \"$@\"\nstatus=$?\nsleep 1\nexit $status\n"},
        {"the answer to the quit breaks off", "/usr/bin/curl \"$@\" &\nexit 18\n"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bin = "/tmp/bin-" + std::to_string(++round);
        ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
        rez_test::WriteWholeFile(bin + "/curl", std::string("#!/bin/sh\n") + c.curl);
        ASSERT_EQ(::chmod((bin + "/curl").c_str(), 0755), 0);
        const std::string log = "/tmp/term-" + std::to_string(round) + ".log";
        const int port = rez_test::FreeLoopbackPort();
        const pid_t pid = StartScript({"env", "PATH=" + bin + ":" + std::getenv("PATH"), ADMIN_START, "--port",
                                       std::to_string(port), "--work", Own("work-t") + std::to_string(round), "--daemon",
                                       folder},
                                      log);
        ASSERT_GT(pid, 0);
        if (!rez_test::WaitForListener(rez_test::HostNameAddress(), port, 120000)) {
            ::kill(pid, SIGKILL);
            (void)rez_test::WaitChild(pid, std::chrono::seconds(60));
            FAIL() << rez_test::ReadWholeFile(log);
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(rez_test::WaitChild(pid, std::chrono::seconds(90)), 0) << rez_test::ReadWholeFile(log);
        EXPECT_NE(rez_test::ReadWholeFile(log).find("admin: stopped"), std::string::npos) << rez_test::ReadWholeFile(log);
        EXPECT_FALSE(SomeProcessNames(Daemon(folder))) << "the daemon outlived the script";
    }
}

}  // namespace
