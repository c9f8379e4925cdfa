/*
 * Checks starting child processes, redirecting their output, waiting for, killing or detaching
 * them, and listing the processes of the machine. Helpers carry the data: OutputPipe gives a child
 * a path to write to, StartShell reads the child's pid from it, and WaitForEndWithoutReaping holds
 * an ended child as a zombie so that the next step finds a known state. A handle from
 * Process_Create is finished by Process_Release or Process_Wait; some tests then use ProcessExists
 * or OurZombieCount to see that the child was collected.
 */
#include "admin/platform/host/deru_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose write end a child reaches as its redirected output file.
class OutputPipe {
public:
    OutputPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end_ = fds[0];
            write_end_ = fds[1];
        }
    }
    ~OutputPipe() {
        if (read_end_ >= 0) ::close(read_end_);
        if (write_end_ >= 0) ::close(write_end_);
    }
    // Names the write end as a file. /proc/self means whichever process opens the path, so it
    // works in this process and in a forked child before its exec, while the close-on-exec
    // descriptor still has the same number there.
    sstring Path() const { return sstring(("/proc/self/fd/" + std::to_string(write_end_)).c_str()); }

    // One line, waited for with poll; empty after the time-out.
    std::string ReadLine(int timeout_ms = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string line;
        while (Clock::now() < deadline) {
            pollfd fd{read_end_, POLLIN, 0};
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (::poll(&fd, 1, left > 0 ? left : 0) <= 0) continue;
            // Reads one byte at a time so nothing after the newline is taken: StartShell gets the
            // pid line and a later call still finds "done".
            char c;
            if (::read(read_end_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        // Text without a newline is dropped. The write end held here keeps the pipe from reporting
        // end of file when the child exits, so the time-out ends such a wait.
        return {};
    }

private:
    int read_end_ = -1;
    int write_end_ = -1;
};

// Signal 0 only tests for the process; EPERM means it exists but is not ours to signal. A zombie
// still counts as existing, so false also shows that an ended child was reaped.
bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Waits (poll with a time-out between checks) until the predicate holds.
template <typename Predicate>
bool Eventually(Predicate predicate, int timeout_ms = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (predicate()) return true;
        ::poll(nullptr, 0, 5);
    }
    return predicate();
}

// Blocks until the child has ended, leaving it unreaped (a zombie).
void WaitForEndWithoutReaping(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the status in place for a later Process_IsAlive or Process_Release call to
    // collect.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

// Children of this process that are zombies now.
int OurZombieCount() {
    ProcInfo* list = nullptr;
    int count = 0;
    // -1 makes a failed listing fail the comparison with 0 instead of passing as no zombies.
    if (!Process_GetList(list, count)) return -1;
    int zombies = 0;
    for (int i = 0; i < count; ++i) {
        if (!list[i].zombie) continue;
        std::ifstream stat("/proc/" + std::to_string(list[i].pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line reads pid (name) state parent, and the name may itself hold blanks or brackets,
        // so the last bracket counts: from "41 (a) b) Z 40" the fields start at "Z 40". A process
        // gone by now gives an empty line and is skipped.
        const std::size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(line.substr(close_paren + 2));
        char state;
        int parent;
        fields >> state >> parent;
        if (parent == ::getpid()) ++zombies;
    }
    delete[] list;
    return zombies;
}

struct Started {
    unsigned long handle = 0;
    pid_t pid = 0;
};

// Runs /bin/sh -c "echo $$; <script>" and learns the child's pid from its output.
Started StartShell(OutputPipe& pipe, const std::string& script) {
    Started started;
    sstring arguments[] = {"-c", sstring(("echo $$; " + script).c_str())};
    if (!Process_Create("/bin/sh", arguments, 2, &started.handle, true, pipe.Path())) return started;
    // The leading 0 turns a missing line into "0" rather than an exception from stoi, and turns
    // 123 into 0123, still 123. A pid of 0 tells the test that the start failed.
    started.pid = static_cast<pid_t>(std::stoi("0" + pipe.ReadLine()));
    return started;
}

TEST(HostProcess, WaitReportsTheExitStatus) {
    const struct {
        const char* program;
        int want;
    } cases[] = {
        {"/bin/true", 0},
        {"/bin/false", 1},
        {"/no/such/program", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        unsigned long handle = 0;
        // A program that cannot be run still passes here; its failure shows only later, as exit
        // code 3.
        ASSERT_TRUE(Process_Create(c.program, &handle, false, sstring()));
        int code = -1;
        EXPECT_TRUE(Process_Release(handle, PROCESS_RELEASE_WAIT, &code));
        EXPECT_EQ(code, c.want);
    }
    EXPECT_EQ(OurZombieCount(), 0);
}

TEST(HostProcess, ChildEndedBySignalReportsOne) {
    OutputPipe pipe;
    // exec lets sleep take over the shell's pid, so the signal reaches sleep itself and no second
    // process is left behind.
    Started child = StartShell(pipe, "exec sleep 60");
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    int code = -1;
    EXPECT_TRUE(Process_Release(child.handle, PROCESS_RELEASE_WAIT, &code));
    // A death by signal gives 1, not the signal number 15.
    EXPECT_EQ(code, 1);
}

TEST(HostProcess, KillReleaseEndsTheChildAndLeavesNoZombie) {
    OutputPipe pipe;
    Started child = StartShell(pipe, "exec sleep 60");
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(Process_IsAlive(child.handle));
    int code = -1;
    EXPECT_TRUE(Process_Release(child.handle, PROCESS_RELEASE_KILL, &code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(ProcessExists(child.pid));
    EXPECT_EQ(OurZombieCount(), 0);
}

// Children inherit our standard input: for the duration, make it a pipe we feed.
class StdinPipe {
public:
    StdinPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The original standard input is kept for the destructor to put back. If the pipe could
        // not be made, both fields stay -1 and the destructor does nothing.
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        write_end_ = fds[1];
    }
    ~StdinPipe() {
        if (write_end_ >= 0) ::close(write_end_);
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        }
    }
    bool Send(const char* text) { return ::write(write_end_, text, std::strlen(text)) > 0; }

private:
    int saved_ = -1;
    int write_end_ = -1;
};

TEST(HostProcess, DetachedChildRunsOnAndIsCollectedWhenItEnds) {
    OutputPipe pipe;
    // Must stand before StartShell, since a child inherits the standard input that is in place
    // when it starts.
    StdinPipe input;
    Started child = StartShell(pipe, "read line; echo done");
    ASSERT_GT(child.pid, 0);
    int code = -1;
    EXPECT_TRUE(Process_Release(child.handle, PROCESS_RELEASE_DETACH, &code));
    // Detaching reports 0 at once, although the child is still blocked in read.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ProcessExists(child.pid));  // the release did not wait
    ASSERT_TRUE(input.Send("go\n"));
    EXPECT_EQ(pipe.ReadLine(), "done");
    // The handle is already released, so the child must be collected without a further call from
    // the test.
    EXPECT_TRUE(Eventually([&] { return !ProcessExists(child.pid); })) << "detached child stayed a zombie";
}

TEST(HostProcess, LivenessTestKeepsTheExitCodeForTheWait) {
    OutputPipe pipe;
    Started child = StartShell(pipe, "exit 7");
    ASSERT_GT(child.pid, 0);
    WaitForEndWithoutReaping(child.pid);
    EXPECT_FALSE(Process_IsAlive(child.handle));
    // Asked twice, because the first answer may already have collected the child; the second must
    // still be false, and the exit code 7 must survive for the release.
    EXPECT_FALSE(Process_IsAlive(child.handle));
    int code = -1;
    EXPECT_TRUE(Process_Release(child.handle, PROCESS_RELEASE_WAIT, &code));
    EXPECT_EQ(code, 7);
    // a kill release of a child already collected must not signal its old pid
    Started other = StartShell(pipe, "exit 0");
    WaitForEndWithoutReaping(other.pid);
    EXPECT_FALSE(Process_IsAlive(other.handle));
    EXPECT_TRUE(Process_Release(other.handle, PROCESS_RELEASE_KILL, &code));
    // A kill release reports 1 even though this child had ended by itself with 0.
    EXPECT_EQ(code, 1);
}

TEST(HostProcess, RedirectOverwritesTheOutputFileFromItsStart) {
    TempDir dir;
    const std::string path = dir.File("out.txt");
    WriteWholeFile(path, "0123456789abcdef\n");
    unsigned long handle = 0;
    sstring argument("hi");
    ASSERT_TRUE(Process_Create("/bin/echo", argument, &handle, true, sstring(path.c_str())));
    Process_Wait(handle);
    // The file is not truncated: the 3 bytes of "hi\n" cover "012" and the rest stays.
    EXPECT_EQ(ReadWholeFile(path), "hi\n3456789abcdef\n");

    // backslashes in the output path are turned into slashes
    std::string dos_path = path;
    dos_path[dos_path.rfind('/')] = '\\';
    ASSERT_TRUE(Process_Create("/bin/echo", sstring("dos"), &handle, true, sstring(dos_path.c_str())));
    Process_Wait(handle);
    EXPECT_EQ(ReadWholeFile(path).substr(0, 4), "dos\n");
}

TEST(HostProcess, RedirectWithoutAFileSendsOutputNowhere) {
    unsigned long handle = 0;
    sstring argument("-c");
    ASSERT_TRUE(Process_Create("/bin/echo", argument, &handle, true, sstring()));
    int code = -1;
    EXPECT_TRUE(Process_Release(handle, PROCESS_RELEASE_WAIT, &code));
    // echo fails when it cannot write, so 0 shows that its output had somewhere to go.
    EXPECT_EQ(code, 0);
}

TEST(HostProcess, ArgumentsArriveUnchangedAndEmptyArgumentsCount) {
    TempDir dir;
    const std::string path = dir.File("args.txt");
    // After -c and the script, "sh" becomes $0 and the five texts after it become $@; printf
    // repeats its format for each, giving five bracket pairs.
    sstring arguments[] = {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "\"q\"", "", "$HOME", "*"};
    unsigned long handle = 0;
    ASSERT_TRUE(Process_Create("/bin/sh", arguments, 8, &handle, true, sstring(path.c_str())));
    Process_Wait(handle);
    EXPECT_EQ(ReadWholeFile(path), "[a b][\"q\"][][$HOME][*]");  // no quoting, splitting or expansion

    // expr with one empty argument prints an empty line and exits 1; without any it exits 2
    ASSERT_TRUE(Process_Create("/usr/bin/expr", sstring(""), &handle, true, sstring()));
    int code = -1;
    EXPECT_TRUE(Process_Release(handle, PROCESS_RELEASE_WAIT, &code));
    EXPECT_EQ(code, 1);
}

TEST(HostProcess, EnvironmentIsReplacedOrExtended) {
    TempDir dir;
    const std::string replaced = dir.File("replaced.txt");
    const std::string extended = dir.File("extended.txt");
    sstring entries[] = {"REZ_TEST_A=1", "REZ_TEST_B=two words"};
    unsigned long handle = 0;
    // The flag after the entry count selects replacement: true passes just these two entries,
    // false below puts them after the inherited ones.
    ASSERT_TRUE(Process_Create("/usr/bin/env", nullptr, 0, entries, 2, true, &handle, true,
                               sstring(replaced.c_str())));
    Process_Wait(handle);
    EXPECT_EQ(ReadWholeFile(replaced), "REZ_TEST_A=1\nREZ_TEST_B=two words\n");

    ::setenv("REZ_TEST_A", "inherited", 1);
    ASSERT_TRUE(Process_Create("/usr/bin/env", nullptr, 0, entries, 2, false, &handle, true,
                               sstring(extended.c_str())));
    Process_Wait(handle);
    const std::string content = ReadWholeFile(extended);
    const std::size_t inherited = content.find("REZ_TEST_A=inherited\n");
    const std::size_t given = content.find("REZ_TEST_A=1\n");
    ASSERT_NE(inherited, std::string::npos);
    ASSERT_NE(given, std::string::npos);
    // Both REZ_TEST_A entries are passed on, the inherited one first; the given one does not
    // replace it.
    EXPECT_LT(inherited, given);
    EXPECT_NE(content.find("PATH="), std::string::npos);
}

TEST(HostProcess, RefusesBadRequestsWithoutStartingAnything) {
    unsigned long handle = 0;
    // One more than the largest counts accepted, 1023 arguments and 4095 environment entries,
    // which the next test uses.
    std::vector<sstring> many(1024, sstring("x"));
    std::vector<sstring> environment(4096, sstring("X=1"));
    EXPECT_FALSE(Process_Create(sstring(), &handle, false, sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", nullptr, false, sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", nullptr, 2, &handle, false, sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", nullptr, 0, nullptr, 3, true, &handle, false, sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", many.data(), 1024, &handle, false, sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", nullptr, 0, environment.data(), 4096, true, &handle, false,
                                sstring()));
    EXPECT_FALSE(Process_Create("/bin/true", &handle, true, sstring("/no/such/dir/out.txt")));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(OurZombieCount(), 0);

    int code = 42;
    EXPECT_FALSE(Process_Release(0, PROCESS_RELEASE_WAIT, &code));
    EXPECT_EQ(code, 42);  // untouched for handle 0
    EXPECT_FALSE(Process_IsAlive(0));
}

TEST(HostProcess, TakesTheLargestArgumentAndEnvironmentCounts) {
    std::vector<sstring> arguments(1023, sstring("x"));
    std::vector<sstring> environment(4095, sstring("X=1"));
    unsigned long handle = 0;
    ASSERT_TRUE(Process_Create("/bin/true", arguments.data(), 1023, &handle, false, sstring()));
    int code = -1;
    EXPECT_TRUE(Process_Release(handle, PROCESS_RELEASE_WAIT, &code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(Process_Create("/bin/true", nullptr, 0, environment.data(), 4095, true, &handle, false, sstring()));
    EXPECT_TRUE(Process_Release(handle, PROCESS_RELEASE_WAIT, &code));
    EXPECT_EQ(code, 0);
}

// pid -> command name, as `ps -e` shows them.
std::map<int, std::string> PsList() {
    // Empty titles after the equals signs make ps leave out its header line. RunChild does not
    // search PATH, hence the full path.
    ChildResult ps = RunChild({"/usr/bin/ps", "-e", "-o", "pid=,comm="});
    std::map<int, std::string> processes;
    std::istringstream in(ps.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        int pid;
        if (!(fields >> pid)) continue;
        std::string name;
        std::getline(fields >> std::ws, name);
        processes[pid] = name;
    }
    return processes;
}

TEST(HostProcess, ListAgreesWithPs) {
    OutputPipe pipe;
    // Kept unreaped until the end, so its pid cannot be reused and both listings can show it.
    Started zombie = StartShell(pipe, "exit 0");
    ASSERT_GT(zombie.pid, 0);
    WaitForEndWithoutReaping(zombie.pid);

    // Other processes on the machine may exec while we look: a process whose
    // name changes between the two ps runs and our list is skipped, and a
    // round that still caught one in the middle is taken again.
    ProcInfo* list = nullptr;
    int count = -1;
    std::map<int, ProcInfo*> ours;
    std::vector<std::string> mismatches;
    int compared = 0;
    for (int round = 0; round < 3; ++round) {
        delete[] list;
        list = nullptr;
        char directory_before[4096];
        ASSERT_NE(::getcwd(directory_before, sizeof directory_before), nullptr);
        const auto before = PsList();
        ASSERT_TRUE(Process_GetList(list, count));
        const auto after = PsList();
        char directory_after[4096];
        ASSERT_NE(::getcwd(directory_after, sizeof directory_after), nullptr);
        EXPECT_STREQ(directory_before, directory_after);

        ours.clear();
        // These point into list, so it is freed only at the start of the next round or after the
        // last check.
        for (int i = 0; i < count; ++i) ours[list[i].pid] = &list[i];
        mismatches.clear();
        compared = 0;
        for (const auto& [pid, name] : before) {
            auto later = after.find(pid);
            if (later == after.end() || later->second != name) continue;  // came or went meanwhile
            ++compared;
            if (!ours.count(pid)) {
                mismatches.push_back("pid " + std::to_string(pid) + " (" + name + ") missing");
            } else if (std::string(ours[pid]->name.c_str()) != name) {
                mismatches.push_back("pid " + std::to_string(pid) + ": " + ours[pid]->name.c_str() + " vs " + name);
            }
        }
        if (mismatches.empty()) break;
    }
    for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
    ASSERT_TRUE(ours.count(::getpid()));
    ASSERT_TRUE(ours.count(zombie.pid));
    EXPECT_TRUE(ours[zombie.pid]->zombie);
    EXPECT_FALSE(ours[::getpid()]->zombie);
    // Without this, a ps that printed nothing would leave nothing to compare and still pass.
    EXPECT_GT(compared, 2);
    delete[] list;
    Process_Wait(zombie.handle);
}

TEST(HostProcess, SleepWaitsAtLeastTheGivenTime) {
    // 1500 covers a time with a whole second and a remainder. The measured time is rounded down,
    // so 29.9 ms would fail against 30.
    for (unsigned long milliseconds : {30ul, 1500ul}) {
        const auto start = Clock::now();
        Process_Sleep(milliseconds);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                  static_cast<long>(milliseconds));
    }
}

TEST(HostProcess, AddQuotesEnclosesTextWithBlanksOrTabs) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {{"plain", "plain"}, {"two words", "\"two words\""}, {"tab\there", "\"tab\there\""}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sstring text(c.text);
        // Changes the text in place; empty text gets no quotes.
        process_AddQuotes(text);
        EXPECT_STREQ(text.c_str(), c.want);
    }
}

}  // namespace
