/*
 * Builds the texts that rez shows for a wrong command line and for logging help, and ends the
 * process after showing them. The Rez...Text functions only return strings, while UsageError and
 * LogUsage print them through WriteOut and then call exit, so control never comes back to their
 * callers. UsageError prints the error text first, if there is one, and then the usage block.
 */
#include "admin/platform/rez/rez_usage.h"

#include <cstdio>
#include <cstdlib>

#include "admin/platform/hostlog/rez_log.h"

std::string RezUsageText() {
    return "Usage: rez [-ver] [-sh] [-path path] [-l{{c|o} option}] [-t] app [arg1] [arg2] .. [argN]\n"
           "   -ver\t\t\tDisplay version information\n"
           "   -sh\t\t\tLaunch the vurodira shell\n"
           "   -path path\t\tAdd specified path to the application's search path\n"
           "   -l{c|o} option\tTurn on logging.  Type -l ? for detailed logging help.\n"
           "   -t\t\t\tTime the execution of the application.\n"
           "\n"
           "Only the first letter of each option is required.\n";
}

// The message is wrapped and followed by a blank line that sets it apart from the usage block:
// "bad option" becomes "Usage error: bad option" and two line ends. An empty message gives an
// empty string, which UsageError takes as the sign to print the usage block alone.
std::string RezUsageErrorText(std::string_view message) {
    if (message.empty()) return {};
    return "Usage error: " + std::string(message) + "\n\n";
}

std::string RezLogHelpText() {
    return "Vurodira logging help:\n"
           "   -l\t\t\tDefault logging - general and error messages\n"
           "   -lc comp name\tLog messages only for specified components\n"
           "                \tNote: also requires at least -l\n"
           "   -lo [options]\tWhere to send the log output\n"
           "        stdout\t\tSend log output to stdout\n"
           "        stderr\t\tSend log output to stderr\n"
           "        filename\tSend log output to the specified file\n"
           "   -l [logtype]\t\tLog the specified type\n"
           "        gc\t\tGarbage collection log messages\n"
           "        startup\t\tProgram startup log messages\n"
           "        shell\t\tLog messages from the shell\n"
           "        loader\t\tComponent loader log messages\n"
           "        scriptcomp\tScript component (internal class) log messages\n"
           "        nativecomp\tNative component (internal class) log messages\n"
           "        event\t\tEvent model log messages\n"
           "        friends\t\tComponent friends log messages\n"
           "        scriptobj\tScript object log messages\n"
           "        vfs\t\tVFS log messages\n"
           "        app\t\tApplication (internal class) log messages\n"
           "        comp\t\tComponent (internal class) log messages\n"
           "        searchpaths\tSearch path log messages\n"
           "        err\t\tError messages\n"
           "        gen\t\tGeneral (from components mostly) log messages\n"
           "        dev\t\tDevelopment related log messages\n"
           "        plat\t\tEnables all platform related log types\n"
           "        all\t\tEnables all types\n"
           "\n"
           "Example:  rez -l gen -l err -l startup -lo rez_log.txt app.radiz\n";
}

namespace {

// fwrite takes the bytes by length and not as a format, so a percent sign in a message is printed
// as it stands.
void WriteOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void UsageError(const sstring& message) {
    const char* bytes = message.c_str();
    // A string_view must not be built from a null pointer, so a null c_str() is replaced by the
    // empty text and then counts as no message.
    const std::string text = RezUsageErrorText(bytes ? bytes : "");
    if (!text.empty()) {
        // The writer is tested before its use because a usage error can be raised while pRezLog is
        // still null.
        if (pRezLog && LogAdded(LogStartup)) pRezLog->WriteLog(LogStartup, sstring(text.c_str()));
        WriteOut(text);
    }
    WriteOut(RezUsageText());
    std::exit(-1);
}

void LogUsage() {
    WriteOut(RezLogHelpText());
    std::exit(-1);
}
