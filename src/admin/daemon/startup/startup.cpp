/*
 * Takes the process from its arguments to a running server or a finished control run, and down
 * again. init fills g with paths and switches, opens the log and then branches: processShortLife
 * carries out the switches, StartDaemonRun brings up transport, host rules, token table and server
 * in that order. becomeADaemon detaches the process from its terminal, and shutdown releases what
 * init left in g.
 */
#include "admin/daemon/startup/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "admin/daemon/control/named_pipe.h"
#include "admin/daemon/methods/method_table.h"
#include "admin/daemon/methods/registered_apps.h"
#include "admin/daemon/net/host_rules.h"
#include "admin/daemon/net/network_mangle.h"
#include "admin/daemon/net/ssl_support.h"
#include "admin/daemon/protocol/http_server_socket.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/sessions/pam_auth.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/daemon/startup/secure_startup.h"
#include "admin/platform/encoders/libencode.h"
#include "admin/platform/host/libderu_init.h"
#include "runtime/files/file_io.h"

namespace {

constexpr unsigned short kDaemonPort = 56033;
constexpr unsigned long kListenBacklog = 128;

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

bool MakeDirectoryWhenMissing(const std::string& path) {
    if (FileIO_DirectoryExistsA(Bytes(path))) return true;
    return FileIO_CreateDirectoryA(Bytes(path)) != 0;
}

void LogOutcome(bool ok, const char* text) {
    if (ok) AppInfo_Message(sstring(text));
    else AppError_Message(sstring(text));
}


// A password given as "-" is the next line of standard input, so that it
// never shows in the process list.
std::string PasswordLine(const std::string& argument) {
    if (argument != "-") return argument;
    std::string line;
    int character = 0;
    while ((character = std::getchar()) != EOF && character != '\n') line.push_back(static_cast<char>(character));
    // Input with CR LF line ends would otherwise leave the CR as part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Fixes the order of the input lines whatever the order of the switches: database password, old
// password, new password. With "-setpass - -" the first line is the old one and the second the new
// one. A password given as a word takes no line.
void ReadPasswordsFromInput(CommandSwitches& s) {
    if (s.create_database) s.database_password = PasswordLine(s.database_password);
    if (s.set_password) {
        s.old_password = PasswordLine(s.old_password);
        s.new_password = PasswordLine(s.new_password);
    }
}

// Passwords given on the command line are wiped from the argument vector, which
// /proc shows to every user, as soon as they have been copied.
void HidePasswordArguments(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string word = argv[index];
        // The number of words to wipe after this one; it must match the password arguments that
        // TakeSwitch takes for the same switch.
        const int count = word == "-createdb" ? 1 : word == "-setpass" ? 2 : 0;
        // Only the characters are overwritten, not the terminating zero, so each argument keeps
        // its length: "abc" becomes "xxx". A lone "-" is no password and stays.
        for (int next = index + 1; next <= index + count && next < argc; ++next)
            if (std::string(argv[next]) != "-") std::memset(argv[next], 'x', std::strlen(argv[next]));
    }
}

// Needs the log open for its messages, and must run before the token table is made, which takes
// two of the limits.
void ReadSettings() {
    const SettingsRead read = ReadDaemonSettings([](const char* name) { return std::getenv(name); });
    g.settings = read.settings;
    for (const std::string& rejected : read.rejected)
        AppError_Message(FormatLog("The setting %s is not a whole number in its range; the daemon uses its default.",
                                   LoggableText(sstring(rejected.c_str())).c_str()));
}

// Stops at the first step that fails and undoes nothing itself; objects already made stay in g,
// where shutdown finds them.
bool StartDaemonRun() {
    AppInfo_Message(sstring("Attempting to start the daemon."));
    ReadSettings();
    if (!StartSecureTransport()) return false;
    std::string host_rules_error;
    if (!GetAddrRestrictions(g.daemon_directory, host_rules_error)) {
        AppError_Message(sstring((host_rules_error + "  The daemon will not be able to accept connections from any "
                                                     "client and is therefore shutting down.")
                                     .c_str()));
        return false;
    }
    // Probed before the token table empties the token directory, so a running
    // daemon's session directories survive a second start.
    if (ProbeRunningDaemon()) {
        AppError_Message(sstring("The daemon is already running."));
        return false;
    }
    TokenTableOptions token_options;
    token_options.failure_delay = g.settings.login_failure_delay;
    token_options.attempts_per_address = g.settings.logins_per_address;
    // Made before the server, because requests use this table and may arrive as soon as the server
    // listens.
    g.tokens = new ActiveTokens(sstring(g.token_directory.c_str()), std::move(token_options));
    if (!g.tokens->IsValid()) {
        AppError_Message(sstring("The tokens are not valid\n"));
        return false;
    }
    AppInfo_Message(sstring("Attempting to start the HTTP server."));
    // Set before the server exists, so a connection accepted at once already finds the flag true.
    g.running.store(true);
    g.server = new HTTPServerSocket(kDaemonPort, sstring(), kListenBacklog, newConnHandler);
    if (!g.server->isServerRunning()) {
        AppError_Message(sstring("The HTTP server failed to start."));
        return false;
    }
    AppInfo_Message(sstring("The HTTP server is running."));
    return true;
}

}  // namespace

void becomeADaemon() {
    // The parent leaves with _exit, which runs no exit handlers and flushes no stdio buffers; the
    // child has copies of both and would repeat that work.
    const pid_t child = ::fork();
    if (child > 0) ::_exit(0);
    // setsid gives the child a session without a controlling terminal. It needs a process that
    // leads no group, which a freshly forked child is. When fork itself fails, the original
    // process reports it and exits with 255.
    if (child < 0 || ::setsid() < 0) {
        AppError_Message(sstring("The daemon process has failed due to an internal error."));
        AppError_ErrorCode(0xFFFFFFFFu);
        std::exit(255);
    }
    // Not 0: the daemon's files (logs, token directories, the control pipe) are
    // for root alone, whatever mode a call asks for.
    ::umask(077);
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0) {
        AppError_Message(sstring("The daemon process could not open /dev/null."));
        AppError_ErrorCode(0xFFFFFFFFu);
        std::exit(255);
    }
    for (int standard = 0; standard <= 2; ++standard) ::dup2(null_device, standard);
    // If a standard descriptor was closed at the start, open may have returned 0, 1 or 2. That
    // number is now one of the three wanted descriptors and must stay open; only a higher one is
    // surplus.
    if (null_device > 2) ::close(null_device);
}

bool initSSL(const char* library_location) {
    // 1 has no message below, so a failure that leaves the reason alone logs just the closing
    // line.
    unsigned long reason = 1;
    sstring error_text;
    if (SSLSupport_Init(sstring(library_location), &reason, &error_text)) return true;
    if (reason == 2) AppError_Message(sstring("The daemon failed to find a valid KOV Trokit implementation on this machine."));
    // Here the text comes from SSLSupport_Init itself, not from a fixed message.
    if (reason == 3) AppError_Message(error_text);
    if (reason == 4) AppError_Message(sstring("One or more of necessary KOV Trokit functions could not be found."));
    AppError_Message(sstring("Because the SSL subsystem could not be started, the process will now exit."));
    return false;
}

// Collects failures in ok instead of returning early, so the command line is still parsed and its
// passwords hidden after a failed step. Steps that depend on earlier ones test ok first.
bool init(int argc, char** argv) {
    bool ok = true;
    g.running.store(false);
    g.control_run = false;
    g.switches = CommandSwitches{};
    ::umask(077);
    // A client that goes away must end only its own answer.
    std::signal(SIGPIPE, SIG_IGN);
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // Each call stands before ok, so one failure does not keep the other libraries from being
    // initialised.
    ok = LibDERU_Init() && ok;
    ok = LibEncode_Init() && ok;
    ok = BaseSocket_Init() && ok;

    unsigned char program_path[FILEIO_MAX_PATH] = {};
    if (ok && (argc < 1 || !FileIO_GetCurrentProcessFullPathA(reinterpret_cast<const unsigned char*>(argv[0]),
                                                              program_path)))
        ok = false;
    Auth_SetPamModuleName(sstring(DRUNAMD_PAM_SERVICE));
    if (ok) {
        g.program_path = reinterpret_cast<const char*>(program_path);
        // Keeps everything up to the last slash: "/opt/x/drunamd" gives "/opt/x/". Without a slash
        // rfind returns npos, adding 1 wraps to 0, and the empty result becomes "/" on the next
        // line.
        g.daemon_directory = g.program_path.substr(0, g.program_path.rfind('/') + 1);
        if (g.daemon_directory.empty() || g.daemon_directory.back() != '/') g.daemon_directory += '/';
        g.misc_directory = g.daemon_directory + "drunamd.d/";
        g.token_directory = g.misc_directory + "tokens";
        // The misc directory has to exist before the logs directory inside it can be made.
        if (!MakeDirectoryWhenMissing(g.misc_directory)) {
            AppError_Message(FormatLog("Unable to create the misc path at %s.", g.misc_directory.c_str()));
            AppError_ErrorCode(0xFFFFFFFFu);
            ok = false;
        }
    }
    const std::string log_directory = g.misc_directory + "logs";
    if (ok) (void)MakeDirectoryWhenMissing(log_directory);

    std::vector<std::string> words;
    for (int index = 1; index < argc; ++index) words.emplace_back(argv[index]);
    const ParsedCommandLine command_line = ParseCommandLine(words);
    g.switches = command_line.switches;
    // Must follow the copying into words, or the parsed passwords would be rows of x. It runs for
    // an invalid line as well, since that may hold passwords too.
    HidePasswordArguments(argc, argv);
    // An invalid line is refused without waiting for input.
    if (command_line.valid) ReadPasswordsFromInput(g.switches);
    g.control_run = command_line.control_run;

    if (ok) {
        // Cleaning goes first, so the new file is neither counted nor a candidate for deletion;
        // ten old logs and the new one can then be present.
        cleanLogs(log_directory);
        (void)OpenRunLog(g.log, log_directory);
    }
    // Reported only here, after the attempt to open the log, so that the message can reach the
    // run's file.
    if (!command_line.valid) {
        AppError_Message(sstring("The command line passed to the application is invalid."));
        ok = false;
    }
    if (ok && g.control_run) {
        // A control run does not change ok: how each switch went shows in the log, not in the
        // result of init.
        AppInfo_Message(sstring("Starting the daemon as a short-lived control process."));
        processShortLife();
    } else if (ok) {
        ok = StartDaemonRun();
    }
    LogOutcome(ok, ok ? "The daemon has been started successfully." : "The daemon failed to start.");
    return ok;
}

// Carries out the switches in this fixed order, whatever their order on the command line. A
// running daemon is told to stop before its key database is touched. With -createdb and -setpass
// together, the old password has to be the one just given to -createdb.
void processShortLife() {
    const CommandSwitches& s = g.switches;
    if (s.register_daemon) AppInfo_Message(sstring("The daemon has been registered successfully."));
    if (s.unregister_daemon) {
        AppInfo_Message(sstring("Attempting to unregister the daemon."));
        AppInfo_Message(sstring("The daemon has been unregistered successfully."));
    }
    if (s.kill) (void)slKill();
    if (s.create_database) slCreateDB(s.database_password);
    if (s.set_password) slSetPass(s.old_password, s.new_password);
    if (s.register_application) slRegApp(s.application_path, s.keyword_given, s.keyword);
    if (s.unregister_application) slUnregApp(s.unregister_target);
}

// Goes roughly against the order of the start: the server first, since its requests use the
// tokens, and the libraries last, after the final log message. After a control run both pointers
// are null and deleting them does nothing.
void shutdown() {
    delete g.server;
    g.server = nullptr;
    // Requests that outlived the server still use the table; it goes with the process.
    if (!HTTPServerSocket::RequestsOutlivedServer()) delete g.tokens;
    // Cleared even when the table was left alive, so g no longer leads to it.
    g.tokens = nullptr;
    AppInfo_Message(sstring("The daemon has been shut down."));
    SSLSupport_Shutdown();
    BaseSocket_ShutDown();
    LibEncode_ShutDown();
    LibDERU_ShutDown();
}
