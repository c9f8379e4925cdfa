#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/private_mount.h"
#include "process/program_copy.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using namespace rez_test;
using namespace std::chrono_literals;

TEST(RunChild, KeepsBothStreamsApartEvenWhenEachOverflowsAPipe) {
    // 256 KiB on each stream: more than a pipe holds, so reading one alone would hang
    const ChildResult result = RunChild({"/bin/sh", "-c",
                                         "head -c 262144 /dev/zero | tr '\\0' o;"
                                         "head -c 262144 /dev/zero | tr '\\0' e >&2; exit 3"});
    // ASSERT stops here when the shell did not start, as the checks below would then only repeat
    // that failure.
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 3);
    // Each stream carries its own letter, so bytes that land in the wrong string show up, as does
    // any loss.
    EXPECT_EQ(result.out, std::string(262144, 'o'));
    EXPECT_EQ(result.err, std::string(262144, 'e'));
}

TEST(RunChild, KillsAChildThatOutlivesItsTimeOut) {
    ChildOptions options;
    options.timeout_ms = 200;
    const auto begun = std::chrono::steady_clock::now();
    const ChildResult result = RunChild({"/bin/sleep", "30"}, options);
    // The limit lies far above the 200 ms time-out, for slow machines, and far below the 30 s
    // sleep, so it fails if RunChild waits for the child to finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(result.signal, SIGKILL);
}

// Both pipes reach end of file at once, so draining succeeds and the time-out has to come from the
// wait for the process. The second exec puts sleep in the shell's place, so the kill hits sleep
// itself.
TEST(RunChild, AChildThatClosesItsOutputButStaysIsStillTimedOut) {
    ChildOptions options;
    options.timeout_ms = 300;
    const ChildResult result = RunChild({"/bin/sh", "-c", "exec >/dev/null 2>&1; exec sleep 30"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
}

TEST(RunChild, EnvironmentWorkingDirectoryAndRedirections) {
    TempDir dir;
    ::setenv("REZ_PROCESS_TEST_VALUE", "inherited", 1);
    ChildOptions options;
    // One name is already set in this process and one is new, which covers both replacing and
    // joining.
    options.extra_environment = {"REZ_PROCESS_TEST_VALUE=ours", "REZ_PROCESS_TEST_NEW=new"};
    options.working_directory = dir.path();
    ChildResult result = RunChild({"/bin/sh", "-c", "printf '%s %s %s' \"$REZ_PROCESS_TEST_VALUE\" "
                                                    "\"$REZ_PROCESS_TEST_NEW\" \"$(pwd -P)\""},
                                  options);
    ::unsetenv("REZ_PROCESS_TEST_VALUE");
    // pwd -P resolves symbolic links, so the expected path has to be canonical as well.
    EXPECT_EQ(result.out, "ours new " + std::filesystem::canonical(dir.path()).string());

    options = ChildOptions{};
    // A given environment takes the place of ours entirely, so env must print this one entry and
    // nothing inherited.
    options.environment = std::vector<std::string>{"ONLY=this"};
    result = RunChild({"/usr/bin/env"}, options);
    EXPECT_EQ(result.out, "ONLY=this\n");

    WriteWholeFile(dir.File("in"), "from a file\n");
    options = ChildOptions{};
    options.input_path = dir.File("in");
    options.output_path = dir.File("out");
    result = RunChild({"cat"}, options);  // found in PATH
    EXPECT_EQ(result.exit_status, 0);
    // Standard output went to the file, so no pipe was made for it and out stays empty.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadWholeFile(dir.File("out")), "from a file\n");

    EXPECT_EQ(RunChild({"cat"}).out, "");  // standard input is empty by default
}

// Covers three ways to fail before the program runs: a missing file, an empty argv, and a working
// directory that cannot be entered although the program exists.
TEST(RunChild, AProgramThatCannotRunIsNotStarted) {
    EXPECT_FALSE(RunChild({"/nonexistent/program"}).started);
    EXPECT_FALSE(RunChild({}).started);
    ChildOptions options;
    options.working_directory = "/nonexistent/directory";
    EXPECT_FALSE(RunChild({"/bin/true"}, options).started);
}

TEST(StartChild, WaitChildReportsRunningExitedAndSignalled) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    // Our write end is closed right after the start; otherwise the read loop below would never see
    // end of file.
    const pid_t talker = StartChild({"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}, pipe_ends[1]);
    ::close(pipe_ends[1]);
    ASSERT_GT(talker, 0);
    // Waiting before reading works here because these few bytes fit in the pipe, so the child can
    // end without a reader.
    EXPECT_EQ(WaitChild(talker, 20s), 7);
    char buffer[64] = {};
    std::string said;
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    ::close(pipe_ends[0]);
    EXPECT_EQ(said, "out\nerr\n");

    const pid_t sleeper = StartChild({"/bin/sleep", "30"});
    ASSERT_GT(sleeper, 0);
    // The sleeper was not reaped by this wait, so its pid still belongs to it for the signal and
    // the second wait.
    EXPECT_EQ(WaitChild(sleeper, 50ms), -1);  // still running, left alone
    ::kill(sleeper, SIGTERM);
    EXPECT_EQ(WaitChild(sleeper, 20s), 128 + SIGTERM);

    // The failed exec reaches the caller as -1, not as a child that exits with an error.
    EXPECT_EQ(StartChild({"/nonexistent/program"}), -1);
}

TEST(TempDir, IsPrivateAndGoesWithEverythingInItEvenWithoutRights) {
    std::string path;
    {
        // The inner scope runs the destructor before the final check; path is copied out because
        // the object is gone by then.
        TempDir dir;
        path = dir.path();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Nested content makes the removal recursive, so deleting just an empty directory would
        // not pass.
        std::filesystem::create_directories(dir.File("a/b"));
        WriteWholeFile(dir.File("a/b/c"), "x");
        ::chmod(path.c_str(), 0500);  // a test that provokes a write error this way
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WholeFile, RoundTripsBytesAndSaysWhenItCannotWrite) {
    TempDir dir;
    // The explicit length of 6 is needed because the text holds a zero byte, where a plain literal
    // would end. The other bytes would reveal newline translation or text decoding.
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteWholeFile(dir.File("f"), bytes);
    EXPECT_EQ(ReadWholeFile(dir.File("f")), bytes);
    // Writing nothing over the six bytes must empty the file, not leave the old content.
    WriteWholeFile(dir.File("f"), "");
    EXPECT_EQ(ReadWholeFile(dir.File("f")), "");
    // A missing file reads as empty too, so callers cannot tell the two apart from the result.
    EXPECT_EQ(ReadWholeFile(dir.File("missing")), "");
    EXPECT_THROW(WriteWholeFile(dir.File("no/such/dir"), "x"), std::runtime_error);
}

// A tmpfs over the folder that holds the build tree (the checkout) keeps the
// build tree and this program where they were; what else the folder held is hidden.
TEST(MountTmpfsKeepingTrees, TheBuildTreeStaysVisibleUnderTheNewTmpfs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const std::string build = std::filesystem::canonical(REZ_TEST_BUILD_DIR).string();
    const std::string folder = std::filesystem::path(build).parent_path().string();
    // The pid in the name keeps runs at the same time from sharing a file. It sits beside the
    // build tree, so the tmpfs should hide it.
    const std::string sibling = folder + "/.rez-hidden-" + std::to_string(::getpid());
    WriteWholeFile(sibling, "x");
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 10: namespace, 11: the helper failed, 12: the build tree is gone, 13: the sibling shows
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(10);
        // The mounts vanish with the child's namespace when it ends, so nothing needs unmounting.
        if (!MountTmpfsKeepingTrees(folder, "mode=0755").empty()) ::_exit(11);
        if (::access((build + "/CMakeCache.txt").c_str(), R_OK) != 0 || ::access("/proc/self/exe", R_OK) != 0)
            ::_exit(12);
        ::_exit(::access(sibling.c_str(), F_OK) == 0 ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(sibling.c_str());
    // A child ended by a signal has no exit code to compare, so that case fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// nobody runs a copy of a program of the build tree, which loads the build's
// shared objects from beside the copy.
TEST(CopyForAnyUser, NobodyRunsTheCopyWithTheBuildsLibraries) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as nobody";
    TempDir dir;
    // TempDir makes its directory 0700; nobody needs the search right on it to reach the tool
    // folder inside.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const ProgramCopy copy = CopyForAnyUser(REZ_TEST_LIBRARY_USER, dir.File("tool"));
    ChildOptions options;
    // setpriv passes its environment on to the copy, which is how the library path gets there.
    options.extra_environment = copy.environment;
    const ChildResult result =
        RunChild({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy.program}, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

// The bind succeeds only if the helper has let go of its own socket.
TEST(FreeLoopbackPort, GivesAPortThatCanBeBound) {
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace
