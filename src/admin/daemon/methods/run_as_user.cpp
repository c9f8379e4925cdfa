/*
 * Forks a child for a session's user, runs a given function in it and turns what comes back into
 * the request's answer or an error code. RunAsUser resolves the account, makes a result pipe and a
 * log pipe, and forks; RunChild trims its descriptors, drops its rights, calls the body and sends
 * the outcome. The daemon then reads the result, waits for the child, logs the child's lines and
 * maps the outcome to a code and a text.
 */
#include "admin/daemon/methods/run_as_user.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "admin/daemon/methods/pipe_record.h"
#include "admin/daemon/net/network_mangle.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/sessions/user_account.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"

namespace {

// Fixed places just above the standard streams, so that KeepOnly can close all higher descriptors
// as one range.
constexpr int kChildPipe = 3;
constexpr int kChildLog = 4;
constexpr int kChildDirectory = 5;

// A session without an account is not reported here: the empty result travels into the child,
// which answers with RC_SERVER_ERROR without running the body.
std::optional<UserAccount> SessionAccount(HTTPServerSocket& request, const sstring& token) {
    if (g.tokens == nullptr) return std::nullopt;
    const sstring owner = NetworkUnmangle(g.tokens->GetTokenOwner(request.getClientIP(), token));
    if (owner.getLength() == 0) return std::nullopt;
    return LookupAccount(sstring(owner).c_str(), true);
}

// Leaves the child with the result pipe as descriptor 3, its log pipe as 4 and
// the working directory (if any) as 5, all close-on-exec, and nothing else
// above 2. False when that cannot be done.
bool KeepOnly(int& write_end, int& log_end, int& directory) {
    // All go above 5 first, so that none lands on another's target.
    const int pipe_copy = ::fcntl(write_end, F_DUPFD_CLOEXEC, kChildDirectory + 1);
    const int log_copy = ::fcntl(log_end, F_DUPFD_CLOEXEC, kChildDirectory + 1);
    const int directory_copy = directory < 0 ? -1 : ::fcntl(directory, F_DUPFD_CLOEXEC, kChildDirectory + 1);
    if (pipe_copy < 0 || log_copy < 0 || (directory >= 0 && directory_copy < 0)) return false;
    if (::dup2(pipe_copy, kChildPipe) < 0 || ::dup2(log_copy, kChildLog) < 0) return false;
    if (directory_copy >= 0 && ::dup2(directory_copy, kChildDirectory) < 0) return false;
    write_end = kChildPipe;
    log_end = kChildLog;
    directory = directory_copy < 0 ? -1 : kChildDirectory;
    // Without a directory, closing starts at 5, otherwise at 6. The temporary copies all lie at 6
    // or above and go as well.
    const unsigned first_closed = directory < 0 ? kChildDirectory : kChildDirectory + 1;
    if (::syscall(SYS_close_range, first_closed, ~0U, 0) != 0) {
        const long limit = ::sysconf(_SC_OPEN_MAX);
        for (long descriptor = first_closed; descriptor < (limit > 0 ? limit : 256); ++descriptor)
            ::close(static_cast<int>(descriptor));
    }
    // dup2 clears close-on-exec, so it is set again; otherwise a program started by
    // ExecUnixProcess would inherit both pipes and keep them open after the child has ended.
    // Descriptor 5 is closed by RunChild before the body runs.
    return ::fcntl(write_end, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(log_end, F_SETFD, FD_CLOEXEC) == 0;
}

// Takes on the account's groups and ids, then makes sure root's cannot return.
bool DropTo(const UserAccount& account) {
    // Groups go first and the user id last, because a process that has given up root's user id may
    // no longer change its groups.
    if (::setgroups(account.groups.size(), account.groups.data()) != 0) return false;
    if (::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) return false;
    // Taking root back is expected to fail; if it succeeds, the drop was incomplete and the child
    // must not go on. An account that is root itself is exempt.
    if (account.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) return false;
    if (account.gid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0)) return false;
    return true;
}

// The child: never returns.
[[noreturn]] void RunChild(int write_end, int log_end, const std::optional<UserAccount>& account,
                           const RunAsUserOptions& options, ChildBody body, HTTPServerSocket& request,
                           const sstring& token, void* argument) {
    // Set here for the setup steps and again after KeepOnly, which can move the log pipe to
    // another descriptor.
    AppLog_SendToPipe(log_end);
    int directory = -1;
    bool ready = account.has_value();
    if (ready && !options.working_directory.empty()) {
        // O_NOFOLLOW refuses a symbolic link as the last component. The fchdir after the drop then
        // needs the user's own right to enter the directory.
        directory = ::open(options.working_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ready = directory >= 0;
    }
    ready = ready && KeepOnly(write_end, log_end, directory);
    AppLog_SendToPipe(log_end);
    ready = ready && DropTo(*account) && (directory < 0 || ::fchdir(directory) == 0);
    if (directory >= 0) ::close(directory);
    // The body's outcome alone goes back: nothing the request held before the fork.
    request.discardAnswer();
    // A missing account, an unusable directory and a failed drop all end here, so the body never
    // runs with half-dropped rights.
    if (!ready) {
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
    } else {
        body(request, token, argument);
    }
    request.sendDataOverPipe(write_end);
    ::close(write_end);
    ::close(log_end);
    ::_exit(0);
}

// What the child logged: everything in the pipe once the child has ended.
std::vector<std::uint8_t> DrainLogPipe(int read_end) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_end, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Ends at end of file and also on EAGAIN, as this pipe does not block; a process that
        // outlives the child cannot hold the daemon here.
        if (got <= 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

sstring FailureText(const MessageMap& messages, HTTPServerSocket::RETURN_CODE code, const HTTPServerSocket& request) {
    const auto found = messages.find(code);
    if (found != messages.end()) return found->second;
    return FormatLog("The client from %s was unable to impersonate the user for its tokens.",
                     request.clientAddress().c_str());
}

}  // namespace

bool RunAsUser(ChildBody body, HTTPServerSocket& request, sstring token, void* argument, const MessageMap& messages,
               const RunAsUserOptions& options, std::vector<std::uint8_t>& answer) {
    answer.clear();
    const std::optional<UserAccount> account = SessionAccount(request, token);
    int ends[2] = {-1, -1};
    int log_ends[2] = {-1, -1};
    // The log pipe is non-blocking because it is read after the child has ended: with a blocking
    // one, a child that filled it would stall and the daemon would wait for it forever.
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::pipe2(log_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        for (const int descriptor : ends)
            if (descriptor >= 0) ::close(descriptor);
        errno = error;
        AppError_AuthMessage(sstring("Failed to create a pipe\n."));
        AppError_ErrorCode(0xFFFFFFFFu);
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        AppError_AuthMessage(sstring("Failed to create child process with fork()."));
        AppError_ErrorCode(0xFFFFFFFFu);
        for (const int descriptor : {ends[0], ends[1], log_ends[0], log_ends[1]}) ::close(descriptor);
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
        return false;
    }
    if (child == 0) {
        ::close(ends[0]);
        ::close(log_ends[0]);
        RunChild(ends[1], log_ends[1], account, options, body, request, token, argument);
    }
    ::close(ends[1]);
    ::close(log_ends[1]);
    // Must come before waitpid: a child whose answer is larger than the pipe holds would wait for
    // a reader while the daemon waited for its exit.
    RelayOutcome outcome = ReadPipeRecords(ends[0]);
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The child's own lines come before what the daemon says of its outcome.
    AppLog_WriteChildLines(DrainLogPipe(log_ends[0]));
    ::close(log_ends[0]);

    bool ok = false;
    switch (outcome.kind) {
        case RelayOutcome::ReadFailed:
            errno = outcome.error;
            AppError_AuthMessage(sstring("Read of pipe file descriptor has failed."));
            AppError_ErrorCode(0xFFFFFFFFu);
            request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
            break;
        case RelayOutcome::Code: {
            const auto code = static_cast<HTTPServerSocket::RETURN_CODE>(outcome.code);
            AppError_AuthMessage(FailureText(messages, code, request));
            AppError_ErrorCode(static_cast<std::uint32_t>(outcome.error));
            request.setReturnCode(code);
            break;
        }
        case RelayOutcome::Malformed:
            AppError_AuthMessage(FailureText(messages, HTTPServerSocket::RC_SERVER_ERROR, request));
            request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
            break;
        case RelayOutcome::Data:
            ok = true;
            break;
    }
    // A child killed by a signal fails the request even if its data arrived complete.
    if (WIFSIGNALED(status)) {
        AppError_AuthMessage(sstring("Child process failed to exit properly."));
        AppError_ErrorCode(static_cast<std::uint32_t>(status));
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
        ok = false;
    }
    if (!ok) return false;
    answer = std::move(outcome.answer);
    request.setReturnCode(HTTPServerSocket::RC_OK);
    return true;
}

bool callFuncAsOtherUser(ChildBody body, HTTPServerSocket& request, sstring token, void* argument,
                         const MessageMap& messages, const RunAsUserOptions& options) {
    std::vector<std::uint8_t> answer;
    if (!RunAsUser(body, request, token, argument, messages, options, answer)) return false;
    // A body may succeed without output, as KillUnixProc does; the return code alone then carries
    // the result.
    if (!answer.empty()) request.sendData(answer.data(), answer.size());
    return true;
}
