// Process methods: enumproc lists the machine's processes, killproc kills a
// registered application's process, execproc starts a registered application;
// each does its work in a child process as the session's user.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "admin/daemon/methods/methods.h"
#include "admin/daemon/methods/registered_apps.h"
#include "admin/daemon/methods/run_as_user.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/platform/host/deru_process.h"

namespace {

using RC = HTTPServerSocket;

// A program takes at most this many arguments after its path.
constexpr std::uint32_t kMaxProgramArguments = 1023;
// Larger counts and bodies are refused before anything is allocated for them.
constexpr std::uint32_t kMaxArgumentCount = 65536;
constexpr std::size_t kMaxArgumentBytes = 4u << 20;

const char* Client(const HTTPServerSocket& request) { return request.clientAddress().c_str(); }

// Runs in the child as the session's user. The answer has a fixed order: the 32-bit count, then
// for each process its 32-bit id, one byte that is 1 for a zombie, and the name. RunChild ignores
// the returned bool, so a failure reaches the daemon through the return code.
bool GetUnixProcList(HTTPServerSocket& request, sstring, void*) {
    ProcInfo* list = nullptr;
    int count = 0;
    if (!Process_GetList(list, count)) {
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    // Takes over the array before the count is tested, so the refusal just below frees it as well.
    std::unique_ptr<ProcInfo[]> owned(list);
    if (count <= 0) {
        request.setReturnCode(RC::RC_FORBIDDEN);
        return false;
    }
    request.sendData(static_cast<std::uint32_t>(count));
    for (int index = 0; index < count; ++index) {
        request.sendData(static_cast<std::uint32_t>(owned[index].pid));
        request.sendData(static_cast<std::uint8_t>(owned[index].zombie ? 1 : 0));
        // The listing's names end at their first blank.
        sstring name = owned[index].name;
        // "sshd -D" is cut at index 4 and goes out as "sshd"; a name that starts with a blank goes
        // out empty.
        for (unsigned at = 0; at < name.getLength(); ++at) {
            if (name[at] != ' ' && name[at] != '\t') continue;
            name = sstring(name, 0, at);
            break;
        }
        request.sendData(name);
    }
    return true;
}

// Reads the exe link of the process under /proc. The result is empty when the link cannot be read,
// as when the process is gone or the user may not inspect it, and KillUnixProc then refuses.
sstring PidToAppPath(std::uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[1024];
    const ssize_t got = ::readlink(link.c_str(), target, sizeof target);
    if (got <= 0) return sstring();
    std::string path(target, static_cast<std::size_t>(got));
    // Linux appends " (deleted)" to the link text of a removed program. The cut turns "/opt/a
    // (deleted)" into "/opt/a", which can still be found in the tables.
    const std::size_t blank = path.find_first_of(" \t\n");
    if (blank != std::string::npos) path.resize(blank);
    return sstring(path.c_str());
}

// Filled in by the daemon before the fork: getpid in the child would give the child's own id, and
// the test in KillUnixProc would miss the daemon.
struct KillArgument {
    std::uint32_t pid;
    pid_t daemon_pid;
    RegisteredApps* tables;  // the child's own copy
};

// Runs in the child, so the kernel applies the user's own rights to the kill. The signal is sent
// after the daemon's own id has been ruled out, the program path found and its registration
// confirmed.
bool KillUnixProc(HTTPServerSocket& request, sstring, void* argument) {
    auto& block = *static_cast<KillArgument*>(argument);
    if (static_cast<pid_t>(block.pid) == block.daemon_pid) {
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    const std::string path = PidToAppPath(block.pid).c_str();
    if (path.empty()) {
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    // With the user's rights; a user who cannot look the file up keeps the copy.
    (void)block.tables->Refresh();
    if (!block.tables->IsRegistered(path)) {
        request.setReturnCode(RC::RC_FORBIDDEN);
        return false;
    }
    if (::kill(static_cast<pid_t>(block.pid), SIGKILL) == 0) return true;
    // EPERM means that the user may not signal this process. Other errors, such as ESRCH for a
    // process that has ended meanwhile, become RC_TIMEOUT, which Method_KillProc maps to the
    // "unable to kill" text.
    request.setReturnCode(errno == EPERM ? RC::RC_FORBIDDEN : RC::RC_TIMEOUT);
    return false;
}

struct ExecArgument {
    std::string path;
    std::uint8_t mode;
    std::vector<std::string> arguments;
};

// Runs the program and learns through a close-on-exec pipe whether its exec
// worked: a file that cannot be executed is a failure, not a silent exit.
bool ExecUnixProcess(HTTPServerSocket& request, sstring, void* argument) {
    const auto& block = *static_cast<const ExecArgument*>(argument);
    // Method_ExecProcess lets up to 65536 words through, so a list of 2000 gets this far and is
    // refused here, before a pipe or process is made.
    if (block.arguments.size() > kMaxProgramArguments) {
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    // Holds bare pointers into block, so block must stay unchanged until the exec. The path serves
    // as argv[0], and execv needs the closing null pointer to find the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(block.path.c_str()));
    for (const std::string& word : block.arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    const pid_t program = ::fork();
    if (program == 0) {
        ::umask(022);
        ::execv(block.path.c_str(), argv.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got = -1;
    // A successful exec closes the program's write end and read returns 0; a failed one delivers
    // the errno bytes. The parent must have closed its own write end first, or read would never
    // see the end.
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A failed fork needs its own test: with no child to write, read returns 0 just as after a
    // good exec.
    if (program < 0 || got != 0) {
        if (program > 0) ::waitpid(program, nullptr, 0);
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    // Mode 0 leaves the program to run on; it is reaped by whoever inherits it.
    if (block.mode == 1)
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
    // The program's exit status is dropped even in mode 1: success means that the exec worked, not
    // that the program did its job.
    return true;
}

}  // namespace

void Method_EnumProc(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An enumproc request was received from %s.", Client(request)));
    sstring token;
    if (request.getMethodType() != METHOD_POST || !request.getData(&token)) return RefuseBadRequest(request);
    // The hold stays in scope until the method returns, so it spans the child's whole run.
    const std::optional<SessionHold> hold = HoldSession(request, token, SessionHold::Refresh::Yes);
    if (!hold) return;
    const sstring failed = FormatLog("The client from %s was unable to enumerate processes.", Client(request));
    const MessageMap messages = {{RC::RC_FORBIDDEN, failed}, {RC::RC_SERVER_ERROR, failed}};
    (void)callFuncAsOtherUser(GetUnixProcList, request, token, nullptr, messages);
}

void Method_KillProc(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An killproc request was received from %s.", Client(request)));
    sstring token;
    std::uint32_t pid = 0;
    if (request.getMethodType() != METHOD_POST || !request.getData(&token) || !request.getData(&pid))
        return RefuseBadRequest(request);
    const std::optional<SessionHold> hold = HoldSession(request, token, SessionHold::Refresh::Yes);
    if (!hold) return;
    const int shown = static_cast<int>(pid);
    const MessageMap messages = {
        {RC::RC_SERVER_ERROR, FormatLog("The client from %s unsuccessfully tried to kill the daemon process.", Client(request))},
        {RC::RC_TIMEOUT, FormatLog("The client from %s was unable to kill the process id %d.", Client(request), shown)},
        {RC::RC_FORBIDDEN,
         FormatLog("The client from %s does not have the permissions to kill the process id %d.", Client(request), shown)},
    };
    // Id 0 would signal a process group and ids from 2^31 on are negative pids:
    // refused before any child is made.
    if (pid == 0 || pid >= 0x80000000u) {
        // No child runs in this case, so the text that RunAsUser would have logged is logged here.
        AppError_AuthMessage(messages.at(RC::RC_SERVER_ERROR));
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return;
    }
    // A copy taken under the tables' lock: the child never sees a refresh half done.
    RegisteredApps tables = SnapshotRegisteredApps();
    // The pointer stays valid in the child because fork copies the address space, and a Refresh
    // there changes the child's copy alone.
    KillArgument argument{pid, ::getpid(), &tables};
    (void)callFuncAsOtherUser(KillUnixProc, request, token, &argument, messages);
}

// Reads the request in stages: the argument list is taken after the session and the registration
// have been accepted, so a refused client never gets its arguments stored.
void Method_ExecProcess(HTTPServerSocket& request) {
    AppInfo_ServerMethod(FormatLog("An execprocess request was received from %s.", Client(request)));
    sstring token, application;
    std::uint8_t mode = 0;
    if (request.getMethodType() != METHOD_POST || !request.getData(&token) || !request.getData(&mode) ||
        !request.getData(&application))
        return RefuseBadRequest(request);
    // The session first: nobody unauthenticated learns what is registered, or
    // makes the daemon hash files.
    const std::optional<SessionHold> hold = HoldSession(request, token, SessionHold::Refresh::Yes);
    if (!hold) return;
    std::string path = application.c_str();
    (void)Main_KeywordToAppPath(path);
    if (!Main_IsAppRegistered(path)) {
        AppError_Message(FormatLog("The client from %s attempted to start a non-registered application.", Client(request)));
        request.setReturnCode(RC::RC_FORBIDDEN);
        return;
    }
    ExecArgument argument{path, mode, {}};
    std::uint32_t count = 0;
    bool ok = request.getData(&count) && count <= kMaxArgumentCount;
    std::size_t bytes = 0;
    for (std::uint32_t index = 0; ok && index < count; ++index) {
        sstring word;
        ok = request.getData(&word);
        // A word counts as twice its length plus one: "abc" adds 8, an empty word 2. 65536 words
        // of 31 characters add up to 64 * 65536 = 4194304, exactly the limit and still accepted.
        bytes += 2u * (word.getLength() + 1u);
        ok = ok && bytes <= kMaxArgumentBytes;
        if (ok) argument.arguments.emplace_back(word.c_str());
    }
    if (!ok) {
        RefuseBadRequest(request);
        return;
    }
    // An empty result refuses the request; otherwise the program would start without a working
    // directory of its own.
    const sstring directory = Main_GetFullTokenDirectory(request.getClientIP(), token);
    if (directory.getLength() == 0) {
        AppError_AuthMessage(
            FormatLog("The client from %s was unable to get a token directory for the user.", Client(request)));
        request.setReturnCode(RC::RC_FORBIDDEN);
        return;
    }
    const MessageMap messages = {
        {RC::RC_SERVER_ERROR,
         FormatLog("The client from %s was unable to excecute the process %s.", Client(request), path.c_str())}};
    RunAsUserOptions options;
    options.working_directory = directory.c_str();
    (void)callFuncAsOtherUser(ExecUnixProcess, request, token, &argument, messages, options);
}
