// The administration application's start script as a user's terminal or
// service manager drives it: a signal that comes while it is still starting
// must not end the script and leave the application running in its own session,
// and a signal that stops a running application ends the script with the
// application's own status.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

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

TEST(AdminStart, ASignalWhileStartingLeavesNoApplicationBehind) {
    rez_test::TempDir scratch;
    for (int delay_ms = 0; delay_ms <= 120; delay_ms += 3) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay_ms) + " ms");
        const std::string work = scratch.File("work-" + std::to_string(delay_ms));
        const std::string log = scratch.File("start-" + std::to_string(delay_ms) + ".log");
        const int port = rez_test::FreeLoopbackPort();
        const pid_t pid = StartScript({ADMIN_START, "--port", std::to_string(port), "--work", work}, log);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(pid, SIGTERM);
        EXPECT_NE(rez_test::WaitChild(pid, std::chrono::seconds(60)), -1) << rez_test::ReadWholeFile(log);
        bool left = true;
        for (int tries = 0; tries < 100 && (left = SomeProcessNames("--work " + work + " ")); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(left) << "the application outlived its start script: " << rez_test::ReadWholeFile(log);
    }
}

// On a loaded machine the script's quit request can outlast the application,
// or its answer can break off as the application quits. A curl made to do so
// shows each every time; the script must end with the application's own 0.
TEST(AdminStart, ATermSignalEndsTheScriptWithTheApplicationsStatus) {
    const struct {
        const char* name;
        const char* curl;  // stands in for curl, on the script's PATH
    } cases[] = {
        {"the quit outlasts the application", "/usr/bin/curl \"$@\"\nstatus=$?\nsleep 1\nexit $status\n"},
        {"the answer to the quit breaks off", "/usr/bin/curl \"$@\" &\nexit 18\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rez_test::TempDir scratch;
        const std::string bin = scratch.File("bin");
        ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
        rez_test::WriteWholeFile(bin + "/curl", std::string("#!/bin/sh\n") + c.curl);
        ASSERT_EQ(::chmod((bin + "/curl").c_str(), 0755), 0);
        const std::string log = scratch.File("start.log");
        const int port = rez_test::FreeLoopbackPort();
        const pid_t pid = StartScript({"env", "PATH=" + bin + ":" + std::getenv("PATH"), ADMIN_START, "--port",
                                       std::to_string(port), "--work", scratch.File("work")},
                                      log);
        ASSERT_GT(pid, 0);
        if (!rez_test::WaitForListener(rez_test::HostNameAddress(), port)) {
            ::kill(pid, SIGKILL);
            (void)rez_test::WaitChild(pid, std::chrono::seconds(60));
            FAIL() << rez_test::ReadWholeFile(log);
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(rez_test::WaitChild(pid, std::chrono::seconds(60)), 0) << rez_test::ReadWholeFile(log);
        EXPECT_NE(rez_test::ReadWholeFile(log).find("admin: stopped"), std::string::npos) << rez_test::ReadWholeFile(log);
    }
}

}  // namespace
