// Runs the built rez as a child process and compares what it prints and how it
// exits with the texts a user sees.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_run.h"

namespace {

// Compared byte for byte with the program's output, tabs included, so any change to the wording
// has to be made here as well.
const std::string kUsage =
    "Usage: rez [-ver] [-sh] [-path path] [-l{{c|o} option}] [-t] app [arg1] [arg2] .. [argN]\n"
    "   -ver\t\t\tDisplay version information\n"
    "   -sh\t\t\tLaunch the vurodira shell\n"
    "   -path path\t\tAdd specified path to the application's search path\n"
    "   -l{c|o} option\tTurn on logging.  Type -l ? for detailed logging help.\n"
    "   -t\t\t\tTime the execution of the application.\n"
    "\n"
    "Only the first letter of each option is required.\n";

const std::string kLogHelp =
    "Vurodira logging help:\n"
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

// The end of the message for a file that exists but holds no package. The file name in it is the
// one after the extension was added.
const std::string kNotAPackage = ": Failed to load an application component from file present.radiz";

// A usage error puts its message and a blank line before the full usage. Options that lack their
// value print kUsage alone and so do not go through here.
std::string UsageError(const std::string& message) { return "Usage error: " + message + "\n\n" + kUsage; }

// Sanitizer runtimes must not refuse the preloaded clock library.
const std::vector<std::string> kChildEnvironment = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
                                                    "TZ=UTC"};

class RezProgram : public ::testing::Test {
protected:
    // The arguments are taken by value because the program's path has to be inserted in front of
    // them.
    ChildResult Rez(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), REZ_BINARY);
        ChildOptions options;
        // Running inside the temporary directory lets the tests use short relative names such as
        // "rez.log", and the expected messages can then quote them without a path that changes
        // from run to run.
        options.working_directory = dir_.path();
        options.extra_environment = kChildEnvironment;
        return RunChild(arguments, options);
    }

    TempDir dir_;
};

struct Expected {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    // The status as the parent sees it, from 0 to 255.
    int status;
};

// A failed ASSERT leaves this function only, so the caller's loop still runs the remaining cases.
void Check(const Expected& c, const ChildResult& result) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, c.out);
    // An exact match of the error stream also catches sanitizer reports, which are written there
    // by default.
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
}

// Usage texts and the log help go to standard output and leave the error stream empty, yet they
// end with 255. Only the version counts as success, and it is printed without a newline.
TEST_F(RezProgram, CommandLineAnswersWithTheUsageTexts) {
    // Some rows pass the parser and are refused afterwards: a bare -l or -t parses as a run but
    // names nothing to run, and -t with the shell has no application to time. In the row for -l
    // followed by -lc, the -l takes its defaults and the -lc is the one that lacks a value.
    const Expected cases[] = {
        {"no argument", {}, kUsage, "", 255},
        {"version", {"-ver"}, "0.3", "", 0},
        {"version ignores the application", {"-ver", "missing.radiz"}, "0.3", "", 0},
        {"invalid option", {"-x"}, UsageError("Invalid option: -x"), "", 255},
        {"-l prefix that is no option", {"-lz", "app"}, UsageError("Invalid option: -lz"), "", 255},
        {"bad log keyword", {"-l", "bogus", "app"}, UsageError("Invalid log option: bogus"), "", 255},
        {"logging help", {"-l", "?"}, kLogHelp, "", 255},
        {"-l alone", {"-l"}, UsageError("Must specify either -s or an application filename"), "", 255},
        {"timing alone", {"-t"}, UsageError("Must specify either -s or an application filename"), "", 255},
        {"timing with the shell only", {"-sh", "-t"}, UsageError("Can't use -t if no application is specified"), "",
         255},
        {"path without value", {"-path"}, kUsage, "", 255},
        {"log output without value", {"-lo"}, kUsage, "", 255},
        {"log component without value", {"-l", "-lc"}, kUsage, "", 255},
        {"log output that cannot be made", {"-lo", "no/such/dir/rez.log", "app"},
         UsageError("Could not create log output: no/such/dir/rez.log"), "", 255},
    };
    for (const auto& c : cases) Check(c, Rez(c.arguments));
}

// Unlike usage errors, these go to the error stream and leave standard output empty. The missing
// extension is added before the file is looked for, so the messages show the completed name.
TEST_F(RezProgram, MissingOrUnrunnableApplicationsAreFatalErrors) {
    WriteWholeFile(dir_.File("present.radiz"), "not run");
    // With the startup log on, the same fault appears twice, first as a log line and then as the
    // fatal error. The filter row shows that -lc alone does not enable startup messages, or its
    // output would have that extra line too.
    const Expected cases[] = {
        {"missing file gets the extension", {"missing"}, "",
         "FATAL ERROR: Application file missing.radiz does not exist.\n", 255},
        {"extension in capitals is not the extension", {"App.RADIZ"}, "",
         "FATAL ERROR: Application file App.RADIZ.radiz does not exist.\n", 255},
        {"arguments after the application stay the application's", {"missing.radiz", "-x", "-ver"}, "",
         "FATAL ERROR: Application file missing.radiz does not exist.\n", 255},
        {"existing package", {"present"}, "", "FATAL ERROR: Failed to start app present.radiz" + kNotAPackage + "\n",
         255},
        {"startup log on stderr in any case", {"-l", "STARTUP", "-lo", "StdErr", "missing"}, "",
         "Startup:Application file missing.radiz does not exist.\n"
         "FATAL ERROR: Application file missing.radiz does not exist.\n",
         255},
        {"component filter turns on Gen only", {"-lc", "Comp", "missing"}, "",
         "FATAL ERROR: Application file missing.radiz does not exist.\n", 255},
    };
    for (const auto& c : cases) Check(c, Rez(c.arguments));
}

// With standard input at its end at once, the shell shows its banner and prompt and
// ends as exit does.
TEST_F(RezProgram, ShellAloneEndsWithItsInput) {
    // No -lo is given, so the log shares standard output with the shell. The single expected
    // string therefore fixes the order as well: the starting line comes before the banner, and the
    // closing lines follow directly after the prompt, which has no newline.
    const Expected cases[] = {
        {"shell", {"-sh"}, "Vurodira Shell\n\nvoz> ", "", 0},
        {"startup log on stdout", {"-l", "startup", "-sh"},
         "Startup:Starting the vurodira shell\nVurodira Shell\n\nvoz> Startup:The vurodira shell has terminated\n"
         "Startup:shutting down...LibDERU_ShutDown() \n",
         "", 0},
    };
    for (const auto& c : cases) Check(c, Rez(c.arguments));
}

// The path in the log is that of the program, not the temporary directory it runs in, so the two
// cannot be confused here.
TEST_F(RezProgram, SearchPathLogNamesTheExecutablesDirectory) {
    ChildResult result = Rez({"-l", "searchpaths", "missing"});
    std::string directory = REZ_BINARY;
    // Keeps everything up to and including the last slash, so "/b/rez" becomes "/b/". REZ_BINARY
    // must contain a slash, since without one the string would become empty and realpath would
    // fail.
    directory.erase(directory.rfind('/') + 1);
    char resolved[4096];
    ASSERT_NE(::realpath(directory.c_str(), resolved), nullptr);
    // realpath drops the trailing slash and resolves links, so the slash is added again for the
    // comparison.
    EXPECT_EQ(result.out, "SearchPaths:Rez path is " + std::string(resolved) + "/\n");
    EXPECT_EQ(result.exit_status, 255);
}

// One run checks three things about a log file: older contents are gone, the line has its time
// stamp, and the permissions are narrow.
TEST_F(RezProgram, FileOutputCarriesTheTimeStampAndOnlyTheOwnerMayReadIt) {
    WriteWholeFile(dir_.File("rez.log"), "an older run's log that must go\n");
    ChildOptions options;
    // The options are built by hand because Rez puts the program first, and here the clock tool
    // has to come first and start it.
    options.working_directory = dir_.path();
    options.extra_environment = kChildEnvironment;
    // A frozen clock: a loaded machine must not move the stamp to the next second.
    ChildResult result = RunChild(
        {FAKETIME_BINARY, "-f", "2003-03-07 14:05:09", REZ_BINARY, "-l", "startup", "-lo", "rez.log", "missing"}, options);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.err, "FATAL ERROR: Application file missing.radiz does not exist.\n");
    EXPECT_EQ(result.exit_status, 255);
    // The frozen time 2003-03-07 14:05:09 appears as month, day and two-digit year, with a dot
    // before the seconds. TZ=UTC in the environment keeps the hour independent of the machine.
    // Comparing the whole file also proves that the older line was not kept.
    EXPECT_EQ(ReadWholeFile(dir_.File("rez.log")),
              "Startup: 03/07/03-14:05.09: Application file missing.radiz does not exist.\n");
    struct stat status{};
    ASSERT_EQ(::stat(dir_.File("rez.log").c_str(), &status), 0);
    // st_mode also holds the file type, so the mask leaves just the permission bits; 0600 is
    // reading and writing for the owner.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// If the log were opened through the link, the run would overwrite a file the user never named.
// The target must keep its contents and the log must still be written under its own name.
TEST_F(RezProgram, LogOutputNeverWritesThroughASymbolicLink) {
    const std::string target = dir_.File("victim.txt");
    WriteWholeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), dir_.File("rez.log").c_str()), 0);
    ChildResult result = Rez({"-l", "startup", "-lo", "rez.log", "missing"});
    EXPECT_EQ(ReadWholeFile(target), "precious\n");
    struct stat status{};
    // lstat looks at the name itself. stat would follow a link that was still there and report a
    // regular file either way, so the check below would prove nothing.
    ASSERT_EQ(::lstat(dir_.File("rez.log").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));  // the link was replaced by the log itself
    EXPECT_NE(ReadWholeFile(dir_.File("rez.log")).find("Application file missing.radiz"), std::string::npos);
    EXPECT_EQ(result.exit_status, 255);
}

// Plug-ins do not link the runtime library: they bind to the copy rez exports.
TEST_F(RezProgram, ExportsTheRuntimeLibraryForPlugins) {
    // The dynamic table is what a plug-in can bind to at load time. Demangling gives readable C++
    // names to search for, and leaving out undefined symbols keeps mere imports from passing as
    // exports.
    ChildResult symbols = RunChild({NM_BINARY, "-D", "-C", "--defined-only", REZ_BINARY});
    ASSERT_EQ(symbols.exit_status, 0) << symbols.err;
    // These are matched as parts of the listing, so the constructor entries can stop before the
    // end of their parameter lists.
    for (const char* symbol : {"sstring::sstring(char const*", "Locale_Create(", "FileIO_OpenA",
                               "pthread_create_managed", "pmutex_create", "deruError::deruError("}) {
        EXPECT_NE(symbols.out.find(symbol), std::string::npos) << symbol;
    }
}

}  // namespace
