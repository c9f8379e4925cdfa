// Paths, signal set-up, shared objects, the tokenizer and the thread starters.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "library/core/globals.h"
#include "library/core/platform.h"
#include "library_support.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True under the address or thread sanitizer. The address-space test at the end reads it to skip
// itself.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The working directory belongs to the whole process, so the test saves it first and puts it back
// last. getcwd with a null buffer allocates the string, which is why it is freed.
TEST(Platform, AbsolutePathsAgainstTheCurrentDirectory) {
    rez_test::TempDir dir;
    char *previous = getcwd(nullptr, 0);
    // The root is the special case of joining: a slash put between "/" and "name" without a check
    // would give "//name".
    ASSERT_EQ(chdir("/"), 0);
    char *path = HTMakeAbsolutePath("name");
    EXPECT_STREQ(path, "/name");
    free(path);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    path = HTMakeAbsolutePath("sub/file");
    EXPECT_EQ(std::string(path), dir.path() + "/sub/file");
    free(path);
    // An absolute path keeps its text, and the result is still a heap string that the caller
    // frees.
    path = HTMakeAbsolutePath("/already");
    EXPECT_STREQ(path, "/already");
    free(path);
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
}

TEST(Platform, DirectoriesAndDescriptors) {
    rez_test::TempDir dir;
    const std::string made = dir.File("made");
    EXPECT_EQ(HTMkdir(made.c_str(), 0700), 0);
    struct stat info{};
    EXPECT_EQ(stat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Cleared so that EEXIST can only come from the second HTMkdir.
    errno = 0;
    EXPECT_EQ(HTMkdir(made.c_str(), 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // Opened without O_CLOEXEC, so the flag found below must have been set by HTCloseOnExec.
    const int fd = open(made.c_str(), O_RDONLY);
    EXPECT_EQ(HTCloseOnExec(fd), 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_STREQ(HTStrerror(ENOENT), strerror(ENOENT));
}

TEST(Platform, SharedObjectsAndSymbols) {
    // The buffer starts non-empty to show that a successful load clears it.
    char error[256] = "x";
    void *handle = nullptr;
    ASSERT_EQ(HTLoadSharedObject(error, sizeof error, "libm.so.6", &handle), 0);
    EXPECT_STREQ(error, "");
    void *address = nullptr;
    EXPECT_EQ(HTFindSymbol(handle, nullptr, "cos", &address), 0);
    EXPECT_NE(address, nullptr);
    // A non-null start value shows that a failed lookup writes null itself and does not just leave
    // the pointer alone.
    address = reinterpret_cast<void *>(1);
    EXPECT_EQ(HTFindSymbol(handle, nullptr, "no_such_symbol_here", &address), HT_FIND_SYMBOL_FAILED);
    EXPECT_EQ(address, nullptr);
    // Eight bytes hold seven characters of the message and the terminator, which is the length
    // checked below.
    char small[8];
    EXPECT_EQ(HTLoadSharedObject(small, sizeof small, "/nonexistent/libx.so", &handle), HT_LOAD_OBJECT_FAILED);
    EXPECT_EQ(std::strlen(small), 7u) << "the loader's text, cut to the buffer";
    // The handle still held libm from the first load, so null here means that the failed load
    // overwrote it.
    EXPECT_EQ(handle, nullptr);
}

TEST(Platform, TokenizerKeepsItsStateWithTheCaller) {
    // A writable array, because the tokenizer may end tokens in place. The separators are a set,
    // and a run of them counts as one: the empty field between the two commas is skipped, and "c"
    // is the third token.
    char text[] = "a, b,,c";
    char *state = nullptr;
    EXPECT_STREQ(HTStrtok(text, ", ", &state), "a");
    EXPECT_STREQ(HTStrtok(nullptr, ", ", &state), "b");
    EXPECT_STREQ(HTStrtok(nullptr, ", ", &state), "c");
    EXPECT_EQ(HTStrtok(nullptr, ", ", &state), nullptr);
}

std::atomic<int> handled{0};
// The handler can interrupt the thread anywhere, so it takes no lock and only adds to an atomic.
void on_signal(int) { handled.fetch_add(1); }

// Whether the thread is blocked in read(2) right now.
bool in_read(pid_t tid) {
    // The kernel's line for a blocked thread starts with its system call number, and read is 0 on
    // x86-64. The space in the prefix ends the number, so a thread waiting in another call does
    // not match.
    const std::string syscall =
        rez_test::ReadWholeFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return syscall.rfind("0 ", 0) == 0;
}

TEST(Platform, InterruptedReadsRestartAfterSignalSetUp) {
    // The handler goes in before HTGlobalSignalSetup, because the set-up is expected to change the
    // flags of a handler that is already installed.
    struct sigaction action{};
    action.sa_handler = on_signal;  // no SA_RESTART: the set-up adds it
    sigaction(SIGUSR1, &action, nullptr);
    HTGlobalSignalSetup();
    struct sigaction now{};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_NE(now.sa_flags & SA_RESTART, 0);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Zero means that the reader has not started yet. The id is atomic because it is polled while
    // the reader runs; result and error are plain and are read only after the join.
    std::atomic<pid_t> reader_tid{0};
    ssize_t result = 0;
    int error = 0;
    std::thread reader([&] {
        // The directories under /proc are named by kernel thread id, which is not the pthread_t
        // value.
        reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
        char byte = 0;
        result = read(pipe_fds[0], &byte, 1);
        error = errno;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The signal must hit a read that is already blocked. Sent earlier, it would be handled before
    // the call and show nothing about restarting.
    while ((reader_tid == 0 || !in_read(reader_tid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(in_read(reader_tid));
    pthread_kill(reader.native_handle(), SIGUSR1);
    while (handled.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(handled.load(), 1);
    // Written only after the handler has run, so the read was interrupted first. A restarted read
    // picks up this byte and returns 1; without a restart it would have returned -1 with EINTR.
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    reader.join();
    EXPECT_EQ(result, 1) << "read failed with " << strerror(error);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// Runs on the new thread and stores the stack size it really got in the size_t that the argument
// points to.
void *stack_size_of_thread(void *out) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, static_cast<size_t *>(out));
    pthread_attr_destroy(&attributes);
    return nullptr;
}

TEST(Platform, ThreadStarters) {
    size_t stack = 0;
    pthread_t thread = lmc_StartThread(stack_size_of_thread, &stack);
    ASSERT_NE(thread, 0u);
    // The join also makes the thread's write to stack visible, so the value may be read only after
    // it.
    pthread_join(thread, nullptr);
    EXPECT_EQ(stack, static_cast<size_t>(HT_LMC_STACK_SIZE));
    thread = StartThread(stack_size_of_thread, &stack);
    ASSERT_NE(thread, 0u);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(pthread_equal(OsThreadMyself(), pthread_self()));
}

// Runs in the child process of the exit test. The soft limit leaves 1 MiB (1 << 20) above the
// reported address space, too little to map a new thread's stack. Exit code 0 means that
// StartThread returned 0.
[[noreturn]] void start_beyond_the_cap() {
    const rlimit cap{weblib_test::AddressSpace() + (1u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &cap);
    _exit(StartThread(stack_size_of_thread, nullptr) == 0 ? 0 : 1);
}

TEST(Platform, AThreadThatCannotBeStartedGivesZero) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need an unlimited address space";
    // The limit is set in a child process, so the address space of the test process and its later
    // tests stays uncapped.
    EXPECT_EXIT(start_beyond_the_cap(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
