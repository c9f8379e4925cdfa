// The lock on the main file: runs one after the other keep each other's
// edits, a holder of flock(1) makes a run wait, and the wait is bounded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/chain.h"
#include "config/config_file.h"
#include "config_fixture.h"
#include "process/whole_file.h"

// Checks that conftool runs, flock(1) and this process take turns on one configuration file
// through its lock. RunningTool starts conftool with a script as its input and a pipe as its
// output, so a test can wait for a printed word and know how far the run has come. ChainLock
// writes those scripts and probes the lock from outside. Each test makes sure that the lock is
// held before it starts the party that has to wait, otherwise the order would be left to chance.
extern char **environ;

namespace {

using config_test::ConfigTest;
using namespace std::chrono_literals;

// conftool started beside the test, its output read as it comes.
class RunningTool {
public:
    // The file actions run in the order they are added, so a relative script path is looked up
    // before the child changes its directory.
    RunningTool(const std::string &script, const std::string &directory) {
        int pipe_fds[2];
        // Close-on-exec keeps both pipe ends out of other children. A copy of the write end held
        // elsewhere would hide the end of the output. The duplicate made as descriptor 1 does not
        // inherit the flag and stays open in the tool.
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        char *argv[] = {const_cast<char *>(CONFTOOL), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, CONFTOOL, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out_ = pipe_fds[0];
    }
    ~RunningTool() {
        ::close(out_);
        // After Wait the pid is -1, and waitpid would take that as any child, so it must be
        // skipped here.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Output seen until the text appears or the time runs out.
    bool WaitFor(const std::string &text, std::chrono::milliseconds limit) {
        // One deadline covers all rounds, so output that trickles in cannot stretch the wait. Text
        // already seen returns at once, because the search covers everything read so far.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the remaining time
            // decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            const ssize_t count = ::read(out_, buffer, sizeof buffer);
            if (count <= 0) return seen_.find(text) != std::string::npos;
            seen_.append(buffer, static_cast<size_t>(count));
        }
        return true;
    }
    // Gives the exit status, or -1 if a signal ended the tool. It reads no output, so seen() holds
    // only what WaitFor has collected.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string seen_;
};

class ChainLock : public ConfigTest {
protected:
    // Writes one command per line. A "\\n" inside a command is a backslash and an n, so the
    // command stays on its line.
    std::string Script(const std::string &name, const std::vector<std::string> &commands) {
        std::string text;
        for (const std::string &command : commands) text += command + "\n";
        rez_test::WriteWholeFile(Path(name), text);
        return Path(name);
    }
    // true once someone holds the lock on the main file
    bool Locked() {
        // With -n, flock gives up at once with status 1 if the lock is taken. If it is free, the
        // probe itself holds it for as long as "true" runs.
        const auto result = rez_test::RunChild({"flock", "-n", Path("kovproxy.conf"), "true"});
        return result.exit_status == 1;
    }
    bool WaitUntilLocked() {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (Locked()) return true;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }
};

TEST_F(ChainLock, TwoRunsEditingDifferentDirectivesKeepBothChanges) {
    Write("kovproxy.conf", "# proxy\nPort 80\nHostName old.example\n");
    // The sleep lies between the edit and the write, so the second run tries to open the file
    // while the first still holds it.
    RunningTool first(Script("first", {"open\tkovproxy.conf", "echo\topened", "replace\tport\t1\tPort 8080\\n",
                                       "sleep\t1500", "write", "close", "echo\tclosed"}),
                      dir_.path());
    ASSERT_TRUE(first.WaitFor("opened", 60s)) << first.seen();
    RunningTool second(Script("second", {"open\tkovproxy.conf", "echo\topened",
                                         "replace\thostname\t1\tHostName new.example\\n", "write", "close"}),
                       dir_.path());
    EXPECT_TRUE(first.WaitFor("closed", 90s));
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(second.WaitFor("write", 90s));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.seen(), "open ok\nopened\nwrite 0\nclosed\n");
    EXPECT_EQ(second.seen(), "open ok\nopened\nwrite 0\n");
    // Had the second run read the file before the first wrote it, its own write would have brought
    // Port 80 back.
    EXPECT_EQ(Read("kovproxy.conf"), "# proxy\nPort 8080\nHostName new.example\n");
}

TEST_F(ChainLock, AHolderOfTheLockMakesARunWait) {
    Write("kovproxy.conf", "# proxy\nPort 80\n");
    // the holder appends a line once told to, then lets go
    const pid_t holder = rez_test::StartChild(
        {"flock", Path("kovproxy.conf"), "sh", "-c",
         "while [ ! -e " + Path("go") + " ]; do sleep 0.05; done; echo 'GC 5' >> " + Path("kovproxy.conf")});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitUntilLocked());
    RunningTool tool(Script("edit", {"open\tkovproxy.conf", "replace\tport\t1\tPort 8080\\n", "write", "close"}),
                     dir_.path());
    EXPECT_FALSE(tool.WaitFor("open ok", 700ms)) << "the run must wait while the lock is held";
    Write("go", "");
    EXPECT_EQ(rez_test::WaitChild(holder, 60s), 0);
    EXPECT_TRUE(tool.WaitFor("write 0", 90s)) << tool.seen();
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_EQ(Read("kovproxy.conf"), "# proxy\nPort 8080\nGC 5\n") << "the run read the file after the holder's change";
}

TEST_F(ChainLock, TheWaitIsBoundedAndTheLockIsReleasedByClose) {
    Write("kovproxy.conf", "Port 80\n");
    const pid_t holder = rez_test::StartChild(
        {"flock", Path("kovproxy.conf"), "sh", "-c", "while [ ! -e " + Path("go") + " ]; do sleep 0.05; done"});
    ASSERT_TRUE(WaitUntilLocked());
    // Applies to opens in this process and stays in force, so the longer wait is set again before
    // the open that must succeed.
    config::SetLockWait(300ms);
    EXPECT_EQ(HTTPDConfigOpen(Path("kovproxy.conf").c_str()), nullptr);
    Write("go", "");
    EXPECT_EQ(rez_test::WaitChild(holder, 60s), 0);
    config::SetLockWait(30s);
    ConfigFile *config = HTTPDConfigOpen(Path("kovproxy.conf").c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(Locked());
    HTTPDConfigClose(config, 0);
    EXPECT_FALSE(Locked());
}

}  // namespace
