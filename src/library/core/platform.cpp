// Thin layers over POSIX calls.

#include "library/core/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/memory/mem_pool.h"
#include "library/trace/trace.h"
#include "runtime/threads/timing.h"

namespace {

// Wraps operating-system calls in C functions that report failure through their return value,
// except for heap shortage, which goes to out_of_memory. The path, descriptor, loader and token
// functions hold no state of their own and work on what the caller passes in. Signal set-up
// differs: it changes the dispositions of the whole process and the signal mask of the calling
// thread, so initialise_all runs it once, as its last step.
const char kSourceId[] = HT_SOURCE_ID("HTPLATFM");
constexpr size_t kDirectoryBuffer = 1024;

// The caller's function name and line are passed through, so that the report points at the place
// that needed the copy. Callers use the result unchecked and so rely on out_of_memory not
// returning.
char *copy_or_die(const char *text, const char *function, int line) {
    char *copy = HTAlloc_strdup(text);
    if (copy == nullptr) out_of_memory(kSourceId, function, line, std::strlen(text) + 1);
    return copy;
}

}  // namespace

extern "C" {

char *HTMakeAbsolutePath(const char *path) {
    if (path == nullptr) return nullptr;
    if (path[0] == '/') return copy_or_die(path, "HTMakeAbsolutePath", __LINE__);
    char directory[kDirectoryBuffer];
    // getcwd fails when, for instance, the directory and its terminator need more than 1024 bytes;
    // the caller then gets a copy of the path as given, still relative.
    if (getcwd(directory, sizeof directory) == nullptr) return copy_or_die(path, "HTMakeAbsolutePath", __LINE__);
    const size_t directory_length = std::strlen(directory);
    const bool slash = directory_length > 0 && directory[directory_length - 1] == '/';
    // With directory "/srv" and path "a.html" this is 4 + 1 + 6 + 1 = 12 bytes. In the root
    // directory the slash is already there, so it is 1 + 0 + 6 + 1 = 8.
    const size_t size = directory_length + (slash ? 0 : 1) + std::strlen(path) + 1;
    auto *absolute = static_cast<char *>(HTAlloc_malloc(size));
    if (absolute == nullptr) out_of_memory(kSourceId, "HTMakeAbsolutePath", __LINE__, size);
    std::strcpy(absolute, directory);
    if (!slash) std::strcat(absolute, "/");
    std::strcat(absolute, path);
    return absolute;
}

// The flags are read first so that setting FD_CLOEXEC keeps the others. A failure of either fcntl
// call comes back as -1 with errno set.
int HTCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return flags;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int HTMkdir(const char *path, mode_t mode) { return mkdir(path, mode) == 0 ? 0 : -1; }
void HTSetMaxFiles(void) {}
void HTConvertToSlash(char *) {}

void HTGlobalSignalSetup(void) {
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        // The current action is fetched and written back with one more flag, so handlers and masks
        // already installed stay in force. A handler installed later without SA_RESTART loses the
        // effect.
        int status = sigaction(signal_number, nullptr, &action);
        if (status != 0) {
            HT_TRACE(HT_TRACE_syscall, "sigaction... query returned %d (errno=%d) for SIG %d.\n", status, errno,
                     signal_number);
            // The C library may refuse signal numbers it keeps for itself, so a failure skips that
            // one signal and not the rest.
            continue;
        }
        action.sa_flags |= SA_RESTART;
        status = sigaction(signal_number, &action, nullptr);
        if (status != 0) {
            HT_TRACE(HT_TRACE_syscall, "sigaction... update returned %d (errno=%d) for SIG%d.\n", status, errno,
                     signal_number);
            continue;
        }
        if (signal_number == SIGPROF) {
            sigset_t profiling;
            sigemptyset(&profiling);
            sigaddset(&profiling, SIGPROF);
            // The mask belongs to the calling thread and is inherited by threads it creates
            // afterwards; threads already running keep theirs.
            pthread_sigmask(SIG_BLOCK, &profiling, nullptr);
        }
    }
}

const char *HTStrerror(int error) { return std::strerror(error); }

char *HTStrtok_allocmem(size_t length, HTThdGlobals *record) {
    return static_cast<char *>(HTMemPoolAlloc(length, record));
}

// Writes terminators into the text itself, so it must be modifiable. The first call passes the
// text, later ones null with the same state.
char *HTStrtok(char *text, const char *delimiters, char **state) { return strtok_r(text, delimiters, state); }

int HTLoadSharedObject(char *error, int error_length, const char *path, void **handle) {
    if (handle != nullptr) *handle = nullptr;
    if (error != nullptr && error_length > 0) error[0] = '\0';
    void *loaded = path != nullptr ? dlopen(path, RTLD_LAZY | RTLD_GLOBAL) : nullptr;
    if (loaded == nullptr) {
        const char *text = path != nullptr ? dlerror() : "no path";
        if (error != nullptr && error_length > 0) {
            // strncpy leaves no terminator when the text fills the space. With error_length 8, at
            // most 7 characters are copied and index 7 gets the zero.
            std::strncpy(error, text != nullptr ? text : "", static_cast<size_t>(error_length) - 1);
            error[error_length - 1] = '\0';
        }
        return HT_LOAD_OBJECT_FAILED;
    }
    if (handle != nullptr) *handle = loaded;
    return 0;
}

int HTFindSymbol(void *handle, void *, const char *name, void **address) {
    if (address != nullptr) *address = nullptr;
    // Drops an error left by an earlier loader call, which the check below would otherwise take
    // for this lookup's.
    dlerror();
    void *symbol = name != nullptr ? dlsym(handle, name) : nullptr;
    const char *error = dlerror();
    // A symbol whose address is null counts as not found, even when the loader reports no error.
    if (symbol == nullptr || error != nullptr) {
        HT_TRACE(HT_TRACE_dll, "Failed to load function %s: %s\n", name != nullptr ? name : "(null)",
                 error != nullptr ? error : "not found");
        return HT_FIND_SYMBOL_FAILED;
    }
    if (address != nullptr) *address = symbol;
    return 0;
}

void HTSleep(int milliseconds) {
    // Without the test a negative value would turn into a very long unsigned sleep.
    if (milliseconds > 0) millisleep(static_cast<unsigned>(milliseconds));
}

void HTSetPriority(int, int) {}

}  // extern "C"

