/*
 * Passes single control words from a later run of the program to the daemon through a FIFO.
 * Constructing a SimpleNamedPipe settles the FIFO at its path, Connect opens one end, and Read or
 * Write moves bytes until Disconnect. The server loop opens the FIFO afresh for each message and
 * removes it at the end; ProbeRunningDaemon and slKill take the writing end.
 */
#include "admin/daemon/control/named_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "admin/daemon/startup/app_log.h"

namespace {

constexpr const char* kPipePrefix = "/tmp/kov_adm_qq34.23_";
constexpr const char* kPipeName = "ezqdpipe";
constexpr mode_t kPipeMode = 0600;
constexpr int kMaximumWait = 100;

bool IsOurFifo(const struct stat& status) {
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly
    // 0600; 0620 or 01600 is refused.
    return S_ISFIFO(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == kPipeMode;
}

// Leaves a FIFO of our own at the path, replacing whatever else is there.
void MakeOurFifo(const std::string& path) {
    // Something else can appear at the path between the removal and mkfifo, which then fails with
    // EEXIST; the next attempt inspects the newcomer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat status{};
        // lstat judges a symbolic link itself, so the link is removed and its target left alone.
        if (::lstat(path.c_str(), &status) == 0) {
            if (IsOurFifo(status)) return;
            if (S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) != 0 : ::unlink(path.c_str()) != 0) return;
        }
        if (::mkfifo(path.c_str(), kPipeMode) == 0 || errno != EEXIST) return;
    }
}

// A word matches when the buffer begins with its bytes followed by a zero byte.
bool IsWord(const unsigned char* buffer, std::string_view word) {
    // memcmp takes no account of how much was read: the buffer must hold at least word.size() + 1
    // initialized bytes.
    return std::memcmp(buffer, word.data(), word.size()) == 0 && buffer[word.size()] == 0;
}

}  // namespace

std::string SimpleNamedPipe::PathOf(const sstring& name) {
    return std::string(kPipePrefix) + sstring(name).c_str();
}

SimpleNamedPipe::SimpleNamedPipe(sstring name, bool server) : path_(PathOf(name)), server_(server) {
    MakeOurFifo(path_);
}

SimpleNamedPipe::~SimpleNamedPipe() { Disconnect(); }

bool SimpleNamedPipe::DeletePipeFile(const sstring& name) { return ::unlink(PathOf(name).c_str()) == 0; }

int SimpleNamedPipe::OpenChecked(int flags) const {
    int descriptor = -1;
    do descriptor = ::open(path_.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return -1;
    struct stat status{};
    // Checked on the descriptor because the path may have come to name something else since
    // MakeOurFifo looked at it.
    if (::fstat(descriptor, &status) != 0 || !IsOurFifo(status)) {
        ::close(descriptor);
        errno = EPERM;
        return -1;
    }
    return descriptor;
}

bool SimpleNamedPipe::WaitForServerPipe(int milliseconds) {
    if (server_ || milliseconds <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Opening a FIFO for writing with O_NONBLOCK fails while no process has it open for
        // reading, so the open itself is the test.
        const int descriptor = OpenChecked(O_WRONLY | O_NONBLOCK);
        if (descriptor >= 0) {
            ::close(descriptor);
            return true;
        }
        // The cast drops fractions, so a remainder of 0.9 ms counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left.count(), kMaximumWait)));
    }
}

bool SimpleNamedPipe::Connect() {
    Disconnect();
    // O_NONBLOCK goes with the writing end alone, since | binds tighter than ?:. The reading end
    // has to block here, or the server loop would spin.
    descriptor_ = OpenChecked(server_ ? O_RDONLY : O_WRONLY | O_NONBLOCK);
    connected_ = descriptor_ >= 0;
    return connected_;
}

bool SimpleNamedPipe::Write(const unsigned char* data, unsigned long length, unsigned long* written) {
    if (!connected_ || data == nullptr || length == 0 || written == nullptr) return false;
    ssize_t put = -1;
    do put = ::write(descriptor_, data, length);
    while (put < 0 && errno == EINTR);
    if (put < 0) return false;
    *written = static_cast<unsigned long>(put);
    return true;
}

bool SimpleNamedPipe::Read(unsigned char* buffer, unsigned long size, unsigned long* read) {
    if (!connected_ || buffer == nullptr || size == 0 || read == nullptr) return false;
    ssize_t got = -1;
    do got = ::read(descriptor_, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    *read = static_cast<unsigned long>(got);
    return true;
}

void SimpleNamedPipe::Disconnect() {
    if (!connected_) return;
    ::close(descriptor_);
    descriptor_ = -1;
    connected_ = false;
}

void runNamedPipeServer() {
    {
        SimpleNamedPipe pipe(sstring(kPipeName), true);
        AppInfo_Message(sstring("The named pipe server is running"));
        for (;;) {
            if (!pipe.Connect()) {
                AppError_Message(sstring("The named pipe server has terminated unexpectedly."));
                break;
            }
            // One more byte than is read, so a full buffer still ends in a zero.
            unsigned char buffer[1025] = {};
            unsigned long count = 0;
            bool shutdown_requested = false;
            // A writer that closes without writing, as WaitForServerPipe does, can give a count of
            // 0; the zeroed buffer then matches neither word and the loop goes on.
            if (pipe.Read(buffer, 1024, &count)) {
                if (IsWord(buffer, "ignore")) {
                    AppInfo_Message(sstring("A ping on our named pipe has been received."));
                } else if (IsWord(buffer, "shutdown")) {
                    AppInfo_Message(sstring("A shutdown request has been received by the named pipe server."));
                    shutdown_requested = true;
                }
            }
            // Closing makes the next Connect wait for a writer again; on a kept descriptor, reads
            // would return 0 at once after the last writer left.
            pipe.Disconnect();
            if (shutdown_requested) {
                AppInfo_Message(sstring("The named pipe server has been shut down."));
                break;
            }
        }
    }
    // The block above has ended, so the descriptor is closed before the name is removed. A failed
    // Connect leads here too.
    SimpleNamedPipe::DeletePipeFile(sstring(kPipeName));
}

bool ProbeRunningDaemon() {
    SimpleNamedPipe pipe(sstring(kPipeName), false);
    if (!pipe.WaitForServerPipe(1)) return false;
    static const unsigned char kIgnore[] = {'i', 'g', 'n', 'o', 'r', 'e'};
    unsigned long written = 0;
    // The wait has already settled the result, so a failed write does not change it.
    if (pipe.Connect()) (void)pipe.Write(kIgnore, sizeof kIgnore, &written);
    pipe.Disconnect();
    return true;
}

bool slKill() {
    AppInfo_Message(sstring("Attempting to kill the current daemon process."));
    SimpleNamedPipe pipe(sstring(kPipeName), false);
    static const unsigned char kShutdown[] = {'s', 'h', 'u', 't', 'd', 'o', 'w', 'n'};
    unsigned long written = 0;
    // Does not wait for the daemon to exit: success means that all 8 bytes were written.
    const bool killed = pipe.Connect() && pipe.Write(kShutdown, sizeof kShutdown, &written) && written == sizeof kShutdown;
    AppInfo_Message(sstring(killed ? "The current daemon process has been killed." : "Unable to kill the current daemon process."));
    return killed;
}
