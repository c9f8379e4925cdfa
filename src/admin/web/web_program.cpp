// Mapped programs: one run per request, started directly (no command
// interpreter), the request body as standard input through a private
// temporary file, standard output collected for at most 10 seconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/web/web_server.h"
#include "runtime/threads/managed_thread.h"
#include "runtime/threads/timing.h"

extern char** environ;

namespace {

constexpr long kProgramMs = 10000;

// Read from the monotonic clock, so a change of the system time cannot stretch or cut a deadline
// worked out from an earlier call.
long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Runs of blanks, tabs and newlines give no empty words: "-a  b" gives "-a" and "b". Quotes and
// backslashes are ordinary characters here.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// A program's end: reaped (or already gone), and its input file removed.
struct Finish {
    pid_t pid;
    std::string input;
};

// WNOHANG makes this a look, not a wait: 0 from waitpid means the program still runs. ECHILD
// counts as reaped, so StopProgram may ask again after the call that collected the program and
// still get true.
bool Reaped(pid_t pid) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

// A program past its time: its group is asked to stop, then made to, and reaped.
void StopProgram(void* argument) {
    auto* finish = static_cast<Finish*>(argument);
    (void)killpg(finish->pid, SIGTERM);
    const long until = NowMs() + 1000;
    while (!Reaped(finish->pid) && NowMs() < until) (void)millisleep(20);
    // SIGKILL cannot be caught or ignored, so the wait after it needs no time limit.
    if (!Reaped(finish->pid)) {
        (void)killpg(finish->pid, SIGKILL);
        while (!Reaped(finish->pid)) (void)millisleep(20);
    }
    unlink(finish->input.c_str());
    // Ownership came with the pointer, whether this runs on its own thread or is called directly.
    delete finish;
}

std::string TempDirectory() {
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && *dir != 0 ? dir : "/tmp";
}

}  // namespace

bool webCallback_CallProgram(const std::string& program, const std::string& arguments, const std::string& body,
                             std::string& output) {
    // Cleared first, so each false return leaves the output empty, a timeout with part of the
    // output collected included.
    output.clear();
    std::string input = TempDirectory() + "/cgiXXXXXX";
    // mkostemp writes the name it chose over the X's, so from here on input names the file to
    // unlink.
    const int in = mkostemp(input.data(), O_CLOEXEC);  // mode 0600
    if (in < 0) return false;
    bool written = true;
    // A write may take only part of the body, so at moves on by what was taken. An empty body
    // writes nothing and still counts as written.
    for (std::size_t at = 0; at < body.size() && written;) {
        const ssize_t wrote = write(in, body.data() + at, body.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        written = wrote > 0;
        if (written) at += static_cast<std::size_t>(wrote);
    }
    int pipe_fds[2] = {-1, -1};
    // The program shares this descriptor's file offset; without the rewind it would start reading
    // at the end of the body.
    if (!written || lseek(in, 0, SEEK_SET) != 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        close(in);
        unlink(input.c_str());
        return false;
    }
    std::vector<std::string> words = Words(arguments);
    std::vector<char*> argv;
    // argv only points into program and words, so neither may change before posix_spawn returns.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open in the program, while the close-on-exec originals do not.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawnattr_init(&attributes);
    // its own process group, so that a program past its time goes with its children
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // Signal masks and ignored signals are inherited through a spawn. An empty mask and default
    // actions let StopProgram's SIGTERM work, and let SIGPIPE end a program that writes on after
    // the pipe is closed.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in);
    // While this process held a write end, read would never report the end of the output.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        unlink(input.c_str());
        return false;
    }
    const long deadline = NowMs() + kProgramMs;
    std::string collected;
    char piece[1023];
    bool ended = false;
    // The time left is worked out anew each turn, so interrupts and many small pieces cannot
    // extend it: 9990 ms in, poll waits at most 10 ms.
    for (long left = deadline - NowMs(); left > 0; left = deadline - NowMs()) {
        pollfd wait{pipe_fds[0], POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = read(pipe_fds[0], piece, sizeof(piece));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        collected.append(piece, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    // A program may close its output and run on. It gets the rest of the same deadline to exit;
    // past that it is handled like one that never finished its output.
    while (ended && !Reaped(pid)) {
        if (NowMs() >= deadline) {
            ended = false;
            break;
        }
        (void)millisleep(5);
    }
    if (!ended) {
        // The answer goes out now; stopping and reaping the program take up to
        // a second more, on a thread of their own.
        auto* finish = new Finish{pid, input};
        if (pthread_create_managed(&StopProgram, finish) == -1) StopProgram(finish);
        return false;
    }
    unlink(input.c_str());
    if (collected.empty()) return false;
    output = std::move(collected);
    return true;
}
