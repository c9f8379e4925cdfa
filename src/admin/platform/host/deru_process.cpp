/*
 * Starts programs with fork and execve and follows each through a heap record whose address is the
 * handle. Process_Create prepares arguments, environment and output file before the fork.
 * Process_IsAlive may collect the child's end and store it in the record; Process_Release uses
 * that stored result, or else waits, kills or hands the child to a background thread, and then
 * deletes the record. The records have no lock, so two threads must not use one handle at the same
 * time. The process list is independent of all this and is read from /proc.
 */
#include "admin/platform/host/deru_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "admin/platform/host/proc_status.h"
#include "runtime/core/unique_fd.h"
#include "runtime/threads/managed_thread.h"

extern char** environ;

namespace {

constexpr unsigned short kMaxArguments = 1023;
constexpr unsigned short kMaxEnvironmentEntries = 4095;
// The child ends with this when execve returns, so a program that cannot be run shows up as exit
// code 3 at release, not as a failed Process_Create.
constexpr int kExecFailedStatus = 3;

// exit_code has a meaning only once ended is true. From then on pid must not go to waitpid or
// kill, as the system may have given it to another process.
struct ProcessRecord {
    bool ended = false;
    int exit_code = 0;
    pid_t pid = 0;
    UniqueFd output;  // the caller's copy of the child's output file, if any
};

// The handle is the address itself, so 0 is the only bad value that can be recognised.
ProcessRecord* RecordOf(unsigned long handle) { return reinterpret_cast<ProcessRecord*>(handle); }

std::string EightBit(const sstring& text) {
    const char* bytes = text.c_str();
    return bytes ? std::string(bytes) : std::string();
}

// Takes the raw status from waitpid: a child that calls exit(5) gives 5, one killed by SIGSEGV
// gives 1.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;  // ended by a signal
}

// Null-terminated pointer vector over strings that outlive it.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // data() points into the string itself, so changing the texts after this would leave argv or
    // envp dangling.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void ReapChild(void* argument) {
    // The pid travels in the pointer value, so no memory has to outlive the caller.
    const auto pid = static_cast<pid_t>(reinterpret_cast<std::intptr_t>(argument));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Collects a child's end in the background so that it never stays a zombie.
void ReapInBackground(pid_t pid) {
    // With no thread to spare the child stays until we exit and init adopts it.
    (void)pthread_create_managed(&ReapChild, reinterpret_cast<void*>(static_cast<std::intptr_t>(pid)));
}

[[nodiscard]] bool WaitForEnd(pid_t pid, int& exit_code) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            exit_code = ExitCodeOf(status);
            return true;
        }
        if (errno == EINTR) continue;
        // ECHILD counts as a finished wait with code 0, because the real status can no longer be
        // had. Other errors return false.
        exit_code = 0;
        return errno == ECHILD;  // already collected elsewhere: nothing left to wait for
    }
}

}  // namespace

bool Process_Create(sstring program, sstring* arguments, unsigned short argument_count,
                    sstring* environment, unsigned short environment_count, bool replace_environment,
                    unsigned long* handle, bool redirect, sstring output_file) {
    if (program.getLength() == 0 || !handle) return false;
    if ((!environment && environment_count != 0) || (!arguments && argument_count != 0)) return false;
    if (argument_count > kMaxArguments || environment_count > kMaxEnvironmentEntries) return false;
    auto* record = new (std::nothrow) ProcessRecord;
    if (!record) return false;

    // Backslashes become slashes in this path only: logs\a.txt opens logs/a.txt, while the program
    // path is used as given.
    std::string output_path = EightBit(output_file);
    for (char& c : output_path)
        if (c == '\\') c = '/';
    if (redirect) {
        // with no output file the child's output vanishes
        const char* target = output_path.empty() ? "/dev/null" : output_path.c_str();
        // O_CLOEXEC keeps this descriptor from leaking into other programs started meanwhile; the
        // copies made by dup2 do survive execve.
        record->output.reset(::open(target, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!record->output) {
            delete record;
            return false;
        }
    }

    // Everything the child needs is made here: between fork and exec it may not
    // allocate, since another thread of ours may hold the heap's lock.
    std::vector<std::string> argument_texts;
    argument_texts.reserve(argument_count + 1u);
    // By convention argv[0] is the program: /bin/ls with the argument -l gives /bin/ls, -l, null.
    argument_texts.push_back(EightBit(program));
    for (unsigned short i = 0; i < argument_count; ++i) argument_texts.push_back(EightBit(arguments[i]));
    std::vector<char*> argv = PointersTo(argument_texts);

    std::vector<std::string> environment_texts;
    // The host's environment is left out only when replacing was asked for and there are entries
    // to replace it with. Asking to replace with none still inherits it.
    if (environment_count == 0 || !replace_environment)
        for (char** entry = environ; entry && *entry; ++entry) environment_texts.emplace_back(*entry);
    for (unsigned short i = 0; i < environment_count; ++i) environment_texts.push_back(EightBit(environment[i]));
    std::vector<char*> envp = PointersTo(environment_texts);

    const int output_fd = record->output.get();
    pid_t pid = ::fork();
    if (pid == 0) {
        // the host's threads block some signals; the program must start with none blocked
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (output_fd >= 0) {
            // Both streams share one open file and so one offset, which keeps them from
            // overwriting each other's text.
            for (int target : {STDOUT_FILENO, STDERR_FILENO}) {
                // Possible when the host itself runs with descriptor 1 or 2 closed. dup2 onto the
                // same number does nothing and would leave close-on-exec set, so the flag is
                // cleared instead.
                if (output_fd == target)
                    ::fcntl(target, F_SETFD, 0);
                else
                    ::dup2(output_fd, target);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(kExecFailedStatus);
    }
    if (pid < 0) {
        delete record;
        return false;
    }
    record->pid = pid;
    *handle = reinterpret_cast<unsigned long>(record);
    return true;
}

bool Process_Create(sstring program, sstring argument, unsigned long* handle, bool redirect,
                    sstring output_file) {
    // The parameter serves as an array of one; the callee copies the text before it returns, so
    // its short life is enough.
    return Process_Create(program, &argument, 1, nullptr, 0, false, handle, redirect, output_file);
}

bool Process_Create(sstring program, unsigned long* handle, bool redirect, sstring output_file) {
    return Process_Create(program, nullptr, 0, nullptr, 0, false, handle, redirect, output_file);
}

bool Process_Create(sstring program, sstring* arguments, unsigned short argument_count,
                    unsigned long* handle, bool redirect, sstring output_file) {
    return Process_Create(program, arguments, argument_count, nullptr, 0, false, handle, redirect,
                          output_file);
}

bool Process_IsAlive(unsigned long handle) {
    ProcessRecord* record = RecordOf(handle);
    if (!record || record->ended) return false;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(record->pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means the child exists but has not ended yet.
    if (result == 0) return true;
    if (result == record->pid) {
        // This wait used up the child's status, so it is stored for Process_Release, which could
        // not get it again.
        record->ended = true;
        record->exit_code = ExitCodeOf(status);
    }
    return false;
}

// Past the null check the record is deleted on every path, also when the result is false, so the
// handle is finished after one call. A detached child reports exit code 0.
bool Process_Release(unsigned long handle, PROCESS_RELEASE_FLAG flag, int* exit_code) {
    ProcessRecord* record = RecordOf(handle);
    if (!record) return false;
    int code = 0;
    bool done = false;
    switch (flag) {
        case PROCESS_RELEASE_WAIT:
            if (record->ended) {
                code = record->exit_code;
                done = true;
            } else {
                done = WaitForEnd(record->pid, code);
            }
            break;
        case PROCESS_RELEASE_KILL:
            code = 1;
            if (record->ended) {
                // already collected: its pid may belong to another process by now
                done = true;
                break;
            }
            done = ::kill(record->pid, SIGKILL) == 0;
            // SIGKILL ends it promptly; collecting it here leaves no zombie behind
            if (done) {
                int ignored = 0;
                (void)WaitForEnd(record->pid, ignored);
            }
            break;
        case PROCESS_RELEASE_DETACH:
            // A child already collected by Process_IsAlive needs no thread to wait for it.
            if (!record->ended) ReapInBackground(record->pid);
            done = true;
            break;
        default:
            // the handle goes away; its child must still not stay a zombie
            if (!record->ended) ReapInBackground(record->pid);
            break;
    }
    if (exit_code) *exit_code = code;
    delete record;
    return done;
}

void Process_Release(unsigned long handle, int* exit_code) {
    (void)Process_Release(handle, PROCESS_RELEASE_WAIT, exit_code);
}

void Process_Release(unsigned long handle) { (void)Process_Release(handle, PROCESS_RELEASE_WAIT, nullptr); }

// Releases the handle as well, so no Process_Release may follow it.
void Process_Wait(unsigned long handle) { (void)Process_Release(handle, PROCESS_RELEASE_WAIT, nullptr); }

namespace {

// The status text of one process; empty when it ended meanwhile.
std::string ReadStatusFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buffer[4096];
    // Files under /proc report a size of 0, so the text is read until read returns nothing more.
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

bool Process_GetList(ProcInfo*& list, int& count) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    struct Entry {
        int pid;
        bool zombie;
        std::string name;
    };
    std::vector<Entry> entries;
    while (dirent* entry = ::readdir(proc)) {
        // Processes are the entries named by a number; others, such as "self" or "meminfo", are
        // passed over.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::string status_text = ReadStatusFile(std::string("/proc/") + entry->d_name + "/status");
        // The process may end between readdir and the open, and is then left out of the list.
        if (status_text.empty()) continue;
        ProcStatus status = ParseProcStatus(status_text);
        // The state reads like "Z (zombie)", so only its first letter is compared.
        entries.push_back({std::atoi(entry->d_name), status.state.starts_with("Z"), std::move(status.name)});
    }
    ::closedir(proc);
    auto* result = new ProcInfo[entries.size()];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        result[i].pid = entries[i].pid;
        result[i].zombie = entries[i].zombie;
        result[i].name = entries[i].name.c_str();
    }
    list = result;
    count = static_cast<int>(entries.size());
    return true;
}

void Process_Sleep(unsigned long milliseconds) {
    timespec wait{};
    // 1500 ms become 1 s and 500000000 ns. The remainder is at most 999, which keeps tv_nsec below
    // the full second nanosleep would reject.
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::nanosleep(&wait, nullptr);
}

// Text with neither character stays unquoted. Process_Create does not need this, since execve
// takes each argument separately.
void process_AddQuotes(sstring& text) {
    if (text.find(static_cast<unsigned short>(' ')) == sstring::npos &&
        text.find(static_cast<unsigned short>('\t')) == sstring::npos)
        return;
    text = sstring("\"") + text + "\"";
}
