/*
 * Runs the program from start-up to shut-down. RezMain brings up the library and the log, reads
 * the command line, finds the directory of the executable, then runs the application, the shell,
 * or first one and then the other. Both are reached only through the function pointers of
 * RezApplicationHooks, which may be null and are tested before use. The application object
 * outlives the shell because its exit code is read at the very end.
 */
#include "admin/platform/rez/rez_main.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "admin/platform/host/libderu_init.h"
#include "admin/platform/rez/rez_app_hooks.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/rez/rez_options.h"
#include "admin/platform/base/rez_paths.h"
#include "admin/platform/rez/rez_usage.h"
#include "rez/services/lib_manager.h"
#include "runtime/files/file_io.h"

// Stays false until RezMain has parsed the command line and copies the shell setting here.
bool bShell = false;

namespace {

constexpr const char* kVersion = "0.3";

// Routes the log options to the host's log front end as they are read.
class HostLogOptions final : public RezLogOptionSink {
public:
    // The leading :: is needed: without it the call would find this method again and recurse
    // without end.
    bool AddLogType(const sstring& keyword) override { return ::AddLogType(keyword); }
    void AddLogComp(const sstring& component) override { ::AddLogComp(component); }
};

void WriteStderrLine(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The running executable as the kernel knows it: argv[0] may name anything, or
// a link in another directory. The file layer's search from argv[0] serves
// where /proc is not mounted.
bool FindExecutablePath(const char* argv0, std::string& path) {
    char buffer[FILEIO_MAX_PATH];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) {
        // readlink writes no terminating zero, so the path is built from the returned length.
        path.assign(buffer, static_cast<std::size_t>(length));
        return true;
    }
    unsigned char found[FILEIO_MAX_PATH] = {};
    if (!argv0 || !FileIO_GetCurrentProcessFullPathA(reinterpret_cast<const unsigned char*>(argv0), found))
        return false;
    path = reinterpret_cast<const char*>(found);
    return !path.empty();
}

// The caller builds the message before the level is tested, so keep arguments cheap.
void LogUnderStartup(const sstring& message) {
    if (LogAdded(LogStartup)) Log(LogStartup, message);
}

}  // namespace

int RezMain(int argc, char** argv) {
    // With no arguments there is nothing to run; the usage error ends the process, so below this
    // line argv[1] exists.
    if (argc < 2) UsageError(sstring());

    pRezLog = nullptr;
    if (!LibDERU_Init()) {
        WriteStderrLine("Failed to initialize the DERU library");
        return -1;
    }
    // A missing log is reported but does not stop the program, unlike a library that fails to
    // start.
    if (!InitRezLog()) WriteStderrLine("Failed to initialize the logging system");

    HostLogOptions log_options;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Log types and components take effect during this call, through the sink. They are therefore
    // already set when the outcome is looked at, even if the parse stopped early.
    RezParseResult parsed = ParseRezCommandLine(arguments, log_options);
    switch (parsed.outcome) {
        case RezParseOutcome::ShowVersion:
            std::fputs(kVersion, stdout);
            std::fflush(stdout);
            return 0;
        case RezParseOutcome::ShowLogHelp:
            LogUsage();
        case RezParseOutcome::UsageError:
            // The message may be empty, as when an option lacks its value. No break follows
            // because a usage error ends the process.
            UsageError(sstring(parsed.usage_message.c_str()));
        case RezParseOutcome::Run:
            break;
    }
    RezSettings& settings = parsed.settings;
    bShell = settings.shell;
    const bool have_application = settings.application.getLength() > 0;

    // The parser accepts any mix of options; the combinations that make no sense are refused here.
    // The shell may run without an application, but timing needs one to measure.
    if (!have_application && !bShell) UsageError("Must specify either -s or an application filename");
    if (!have_application && settings.timing) UsageError("Can't use -t if no application is specified");

    // Without -lo the log goes to standard output.
    if (settings.log_output.getLength() == 0) {
        (void)AddLogOutput("stdout");
    } else if (!AddLogOutput(settings.log_output)) {
        UsageError(sstring("Could not create log output: ") + settings.log_output);
    }

    std::string executable;
    if (!FindExecutablePath(argv[0], executable))
        FatalError(LogStartup, "Failed to find the path to the rez executable file", -1);
    // Keeps the slash: "/opt/rez/bin/rez" gives "/opt/rez/bin/". A path without any slash breaks
    // what FindExecutablePath is expected to deliver, hence the panic.
    const std::size_t last_slash = executable.rfind('/');
    if (last_slash == std::string::npos) REZ_PANIC(PANIC_INVARIANT);
    strRezPath = executable.substr(0, last_slash + 1).c_str();
    if (LogAdded(LogSearchPaths)) Log(LogSearchPaths, sstring("Rez path is ") + strRezPath);

    InitLibManager();

    const RezApplicationHooks& hooks = GetRezApplicationHooks();
    std::unique_ptr<Runnable> app;
    sstring& name = settings.application;
    if (have_application) {
        if (!CheckFilename(name))
            FatalError(LogStartup, sstring("Application file ") + name + " does not exist.", -1);
        // Both hooks are required before anything starts, since an application whose exit code
        // could not be read would fail only after its run.
        if (!hooks.create_app || !hooks.exit_code_of)
            FatalError(LogStartup,
                       sstring("Failed to start app ") + name +
                           ": this rez cannot run application packages yet (the application runtime is not built in)",
                       -1);
        // Only creation is covered by the catch; a deruError thrown by Run would pass through.
        try {
            app = hooks.create_app(name, settings.application_arguments, settings.search_paths);
        } catch (const deruError& error) {
            FatalError(LogStartup, sstring("Failed to start app ") + name + ": " + error.text, -1);
        }
        // Creation reports failure by throwing, so a null result here breaks the hook's contract.
        if (!app) REZ_PANIC(PANIC_NULL_POINTER);
        const std::time_t started = std::time(nullptr);
        (void)app->Run();
        if (settings.timing) {
            // The clock counts whole seconds, so a run shorter than one second is shown as 0 or 1.
            const long elapsed = static_cast<long>(std::time(nullptr) - started);
            std::printf("Execution time of app %s: %ld seconds\n", name.c_str(), elapsed);
            std::fflush(stdout);
        }
    }

    // Starts only after the application's Run has returned; the two never take turns.
    if (bShell) {
        LogUnderStartup("Starting the vurodira shell");
        if (!hooks.create_shell)
            FatalError(LogStartup, "Cannot start the vurodira shell: this rez has no shell built in yet", -1);
        std::unique_ptr<Runnable> shell = hooks.create_shell();
        if (!shell) REZ_PANIC(PANIC_NULL_POINTER);
        (void)shell->Run();
        LogUnderStartup("The vurodira shell has terminated");
    }

    // Remains 0 when only the shell ran.
    int exit_code = 0;
    if (app) {
        exit_code = hooks.exit_code_of(*app);
        LogUnderStartup(sstring("App ") + name + " exiting with code " + exit_code);
        // Destroys the application before the library is shut down; the shell object has already
        // gone at the end of its block.
        app.reset();
    }

    LogUnderStartup("shutting down...LibDERU_ShutDown() ");
    LibDERU_ShutDown();
    return exit_code;
}
