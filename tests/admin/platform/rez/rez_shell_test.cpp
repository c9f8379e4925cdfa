// The interactive shell of the real rez, driven through pipes: every transcript is
// compared byte for byte on both streams, with the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/child_run.h"
#include "rez_package/package_run.h"

namespace {

const std::string kBanner = "Vurodira Shell\n";
// Starts with a line end and finishes without one. Output that ends its own line is therefore
// followed by an empty line, and whatever is written after a prompt continues on the prompt's
// line.
const std::string kPrompt = "\nvoz> ";
const std::string kJoined = "Type exit to return to the shell. All other input must be valid JavaScript code.\n";

// Begins with its own line end, which closes the line the prompt left open.
const std::string kHelp =
    "\nVurodira shell commands:\n"
    "help:\t\tprint list of valid commands\n"
    "exit:\t\texit this program\n"
    "apps:\t\tshow list of loaded applications\n"
    "comps:\t\tshow list of loaded components\n"
    "newapp:\t\tcreate an application\n"
    "joinapp:\tjoin the execution context of an application\n"
    "newcomp:\tcreate a component\n"
    "dumpp:\t\tdump contents of a component plugin\n"
    "showroots:\tdump named gc roots for an app\n"
    "gc:\t\trun the garbage collector\n"
    "dumpvfs:\tshow the VFS entries for the specified directory\n"
    "nj:\t\tcreate a new app and join it\n";

// For commands that write nothing to standard output. Count one prompt per line read plus one for
// the read that meets the end of input: two empty lines give Prompts(3). A final line without a
// line end still counts as a line.
std::string Prompts(int count) {
    std::string prompts;
    for (int index = 0; index < count; ++index) prompts += kPrompt;
    return prompts;
}

// One run of rez. The streams are captured apart, so an error message never shows up between the
// prompts in out; the order of messages across the two streams is not checked.
struct Transcript {
    const char* name;
    std::string input;
    std::string out;  // after the banner
    std::string err;
};

class RezShell : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so run_ is shared by the transcripts of one
    // test but not between tests.
    RezShell() : run_({REZ_BINARY, RADIZ_WRITER}, {BASICS_PLUGIN}) {}

    // before: what the application writes ahead of the shell's banner.
    void ExpectTranscripts(const std::vector<Transcript>& cases, const std::vector<std::string>& arguments = {"-sh"},
                           int status = 0, const std::string& before = "") {
        // A failed ASSERT returns from this helper only: the remaining transcripts of the call are
        // skipped, but the calling test goes on.
        ASSERT_TRUE(run_.ready());
        for (const Transcript& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts a new rez for each transcript, so an application created in one case is not
            // there in the next. That is why the cases repeat newapp or nj.
            const rez_test::ChildResult outcome = run_.RunRez(arguments, c.input);
            ASSERT_TRUE(outcome.started);
            // After a timeout the output may be cut short, so comparing it would only add
            // misleading differences.
            ASSERT_FALSE(outcome.timed_out);
            EXPECT_EQ(outcome.exit_status, status);
            EXPECT_EQ(outcome.out, before + kBanner + c.out);
            EXPECT_EQ(outcome.err, c.err);
        }
    }

    rez_test::PackageRun run_;
};

// Words are split at single blanks: "gc  App" is gc, an empty word and App, one argument too many.
// A tab does not split, so "help\t" is an unknown name. nj acts as newapp and then joinapp, so
// without a name it prints both usages: seven lines give eight usage messages. The over-long line
// has 255 + 4 = 259 characters; its tail "help" is not run as a command, and only the next line
// prints the help.
TEST_F(RezShell, CommandLines) {
    ExpectTranscripts({
        {"the end of input at once", "", kPrompt, ""},
        {"an empty line prompts again", "\n\n", Prompts(3), ""},
        {"help, with any words after it", "help\nhelp me\n", kPrompt + kHelp + kPrompt + kHelp + kPrompt, ""},
        {"names are exact and case-sensitive", "HELP\naddcomp\nhelp\t\n", Prompts(4),
         "HELP is not a valid command.  Type help for a list of commands.\n"
         "addcomp is not a valid command.  Type help for a list of commands.\n"
         "help\t is not a valid command.  Type help for a list of commands.\n"},
        {"a leading blank gives an empty first word", " help\n", Prompts(2),
         " is not a valid command.  Type help for a list of commands.\n"},
        {"exit ends the shell; nothing after it runs", "exit now\nhelp\n", kPrompt, ""},
        {"showroots", "showroots\n", Prompts(2),
         "This command is only available when the platform is built with DEBUG defined.\n"},
        {"two blanks make three words", "gc  App\n", Prompts(2),
         "Invalid number of arguments\nUsage: gc <appname>\n"},
        {"usage of each command",
         "newapp\njoinapp a b\nnewcomp a\ndumpp\ngc\ndumpvfs a\nnj\n", Prompts(8),
         "Invalid number of arguments\nUsage: newapp <name for app>\n"
         "Invalid number of arguments\nUsage: joinapp <appname>\n"
         "Invalid number of arguments\nUsage: newcomp <app name> <name for comp>\n"
         "Invalid number of arguments\nUsage: dumpp <filename of plugin>\n"
         "Invalid number of arguments\nUsage: gc <appname>\n"
         "Invalid number of arguments\nUsage: dumpvfs <app name> <dir name>\n"
         "Invalid number of arguments\nUsage: newapp <name for app>\n"
         "Invalid number of arguments\nUsage: joinapp <appname>\n"},
        {"names that are not loaded", "joinapp nope\ngc nope\ndumpvfs nope vfs://\nnewcomp nope c\n", Prompts(5),
         "Can't join app nope: it has not been loaded\n"
         "Can't gc app nope: it has not been loaded\n"
         "Can't find app nope: it has not been loaded\n"
         "App 'nope' not found\n"},
        {"a plug-in that cannot be read", "dumpp /no/such/plugin.so\n", Prompts(2),
         "Failed to retrieve component list from plugin /no/such/plugin.so"},
        {"the components of a plug-in", "dumpp " + run_.plugin_directory() + "/basics.so\n",
         kPrompt + "Plugin " + run_.plugin_directory() +
             "/basics.so contains the following components:\nConsole\nProcess\nBlob\nFormat\nDirectory\nFile\nTime\n" +
             kPrompt,
         ""},
        {"an over-long line is dropped whole", std::string(255, 'a') + "help\nhelp\n",
         kPrompt + kPrompt + kHelp + kPrompt, "Command line dropped: it is longer than 255 characters\n"},
        {"a line of 255 characters is read", std::string(255, 'b') + "\n", Prompts(2),
         std::string(255, 'b') + " is not a valid command.  Type help for a list of commands.\n"},
        {"the last line without a line end", "showroots", Prompts(2),
         "This command is only available when the platform is built with DEBUG defined.\n"},
    });
}

// A shell makes only one test application, so newapp U fails even though the name is new. The
// global names in dumpvfs are the component's name and a number counting from 0 in the order of
// joining: T is T0, then C is C1. The application's own component comes first, which is why it is
// listed although newcomp never made it. nj reports the existing application as an error but still
// joins it, and dbl(21) gives 42.
TEST_F(RezShell, TestApplicationsAndComponents) {
    ExpectTranscripts({
        {"newapp once per shell", "newapp T\nnewapp U\napps\n",
         kPrompt + "App T created\n" + kPrompt + kPrompt + "Loaded applications:\n\tT from file no file\n" + kPrompt,
         "An app already exists\n"},
        {"newcomp adds a component", "newapp T\nnewcomp T C\ncomps\n",
         kPrompt + "App T created\n" + kPrompt + "Comp C created\nComp C added to app T\n" + kPrompt +
             "Loaded script components:\n\tT with class name T in app T from file no file\n"
             "\tC with class name C in app T from file no file\nLoaded native components:\n" +
             kPrompt,
         ""},
        {"gc", "newapp T\ngc T\n", kPrompt + "App T created\n" + kPrompt + "\nGC completed\n" + kPrompt, ""},
        {"dumpvfs lists the components' global names", "newapp T\nnewcomp T C\ndumpvfs T vfs://\n",
         kPrompt + "App T created\n" + kPrompt + "Comp C created\nComp C added to app T\n" + kPrompt + "T0\nC1\n" +
             kPrompt,
         ""},
        // Components made from text carry the five fake file names (the first
        // written with a backslash); they list like a package's files.
        {"dumpvfs shows the fake files of components made from text",
         "newapp T\nnewcomp T C\ndumpvfs T vfs://T0\ndumpvfs T vfs://T0/fake\ndumpvfs T vfs://C1/fake/bmps\n"
         "dumpvfs T vfs://C1/fake/docs/\n",
         kPrompt + "App T created\n" + kPrompt + "Comp C created\nComp C added to app T\n" + kPrompt + "fake\n" +
             kPrompt + "bmps\ndocs\nindex.html\n" + kPrompt + "a.bmp\nb.bmp\n" + kPrompt + "readme.txt\nmanual.doc\n" +
             kPrompt,
         ""},
        {"dumpvfs of a directory that does not exist", "newapp T\ndumpvfs T vfs://none\n",
         kPrompt + "App T created\n" + kPrompt + kPrompt, ""},
        {"nj of an existing application joins it", "newapp T\nnj T\ndbl(21)\nexit\n",
         kPrompt + "App T created\n" + kPrompt + kJoined + "T> Return type: int, value: 42\nT> " + kPrompt,
         "An app already exists\n"},
    });
}

TEST_F(RezShell, JoinedUnits) {
    // Stops before the first "T> ", which the transcripts spell out themselves, because a
    // statement without a result leaves two such prompts side by side.
    const std::string joined = kPrompt + "App T created\n" + kJoined;
    ExpectTranscripts({
        {"a result and none", "nj T\n1+1\nvar x = 1\nx\nexit\n",
         joined + "T> Return type: int, value: 2\nT> T> Return type: int, value: 1\nT> " + kPrompt, ""},
        {"kinds of results", "nj T\n'a' + 1\n1.5\ntrue\nnull\n",
         joined +
             "T> Return type: string, value: a1\nT> Return type: double, value: 1.5\nT> Return type: boolean, "
             "value: true\nT> Return type: null, value: null\nT> " + kPrompt,
         ""},
        {"lines joined without line breaks, one prompt per unit",
         "nj T\nfunction f() {\nreturn 1; }\nf()\nf.toString()\nexit\n",
         joined + "T> T> Return type: int, value: 1\nT> Return type: string, value: function f() {return 1; }\nT> " +
             kPrompt,
         ""},
        {"errors name the unit's first line and the join goes on", "nj T\n1\n\nnope(\n1)\n2\nexit\n",
         joined + "T> Return type: int, value: 1\nT> T> T> Return type: int, value: 2\nT> " + kPrompt,
         "Error at line 3:  nope is not defined\n"},
        {"exit inside an unfinished unit leaves the join", "nj T\nfunction g() {\nexit\n1+1\n",
         joined + "T> " + kPrompt + kPrompt, "1+1 is not a valid command.  Type help for a list of commands.\n"},
        {"the end of input in a join drops the unit and ends the shell", "nj T\nvar y = [1,",
         joined + "T> " + kPrompt, ""},
        {"an over-long unit is dropped whole", "nj T\nvar s = '" + std::string(3000, 's') + "\n" +
                                                    std::string(2000, 't') + "';\n'after'\nexit\n",
         joined + "T> T> Return type: string, value: after\nT> " + kPrompt,
         "Script unit dropped: it is longer than 4095 characters\n"},
        {"the shell's function is reachable", "nj T\ndbl(4)\nexit\n",
         joined + "T> Return type: int, value: 8\nT> " + kPrompt, ""},
    });
}

TEST_F(RezShell, AfterAnApplication) {
    // The quit event is posted before dispatchEvents runs, so the application ends with code 7 and
    // the shell starts afterwards. top and twice are declared at the top level because the joins
    // reach them by name: twice(top) + 2 is 2 * 20 + 2 = 42.
    const std::string package = run_.WritePackage(
        "var Console = include('Console');\n"
        "var top = 20;\n"
        "function twice(v) { return 2 * v; }\n"
        "Console.print('app ran\\n');\n"
        "CurrentWorkspace.postQuitEvent(7);\n"
        "CurrentWorkspace.dispatchEvents();\n");
    ASSERT_FALSE(package.empty());
    // The status stays 7 although the shell ends normally at the end of input, and "app ran" comes
    // ahead of the banner because the application runs first.
    ExpectTranscripts(
        {
            {"the application's top-level variables survive gc",
             "apps\njoinapp App\ntwice(top) + 2\nexit\ngc App\njoinapp App\ntop\nexit\n",
             kPrompt + "Loaded applications:\n\tApp from file App.radiz\n" + kPrompt + kJoined +
                 "App> Return type: int, value: 42\nApp> " + kPrompt + "\nGC completed\n" + kPrompt + kJoined +
                 "App> Return type: int, value: 20\nApp> " + kPrompt,
             ""},
            {"its components", "comps\n",
             kPrompt +
                 "Loaded script components:\n\tApp with class name App in app App from file App.radiz\n"
                 "Loaded native components:\n\tConsole with class name Console in app App from file basics.so\n" +
                 kPrompt,
             ""},
        },
        {"-sh", package}, 7, "app ran\n");
}

// The start is logged before the banner. The termination message follows straight after the last
// prompt, on the same line, since the prompt has no line end.
TEST_F(RezShell, StartAndEndAreLoggedUnderStartup) {
    ExpectTranscripts({{"no input", "", kPrompt + "Startup:The vurodira shell has terminated\n"
                                              "Startup:shutting down...LibDERU_ShutDown() \n", ""}},
                      {"-l", "startup", "-sh"}, 0, "Startup:Starting the vurodira shell\n");
}

// An application whose component failed to join has no name and no scope: it is
// listed, and the commands that need a loaded application treat it as not loaded.
TEST_F(RezShell, AnApplicationThatFailedToJoin) {
    // The script fails on its only statement, an undefined name, so the component never finishes
    // joining.
    const std::string package = run_.WritePackage("undefinedName;\n", "Bad");
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(run_.ready());
    // The blanks matter: a trailing blank, or two in a row, yields an empty word, so the commands
    // get the right number of arguments and look up the application named "". The last line shows
    // that its intended name, Bad, is not found either.
    const rez_test::ChildResult outcome =
        run_.RunRez({"-sh", package}, "apps\njoinapp \ngc \ndumpvfs  vfs://\nnewcomp  c\njoinapp Bad\n");
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 255);  // its script failed
    // The first prompt is for apps; the other six belong to the five commands after it and the end
    // of input.
    EXPECT_EQ(outcome.out, kBanner + kPrompt + "Loaded applications:\n\t from file \n" + Prompts(6));
    const std::string shell_errors =
        "Can't join app : it has not been loaded\n"
        "Can't gc app : it has not been loaded\n"
        "Can't find app : it has not been loaded\n"
        "App '' not found\n"
        "Can't join app Bad: it has not been loaded\n";
    // Without this check the unsigned subtraction below could wrap round, and substr would throw
    // instead of reporting a failed comparison.
    ASSERT_GE(outcome.err.size(), shell_errors.size());
    EXPECT_NE(outcome.err.find("undefinedName is not defined"), std::string::npos) << outcome.err;
    // Only the end of the error output is compared exactly; the script's own error comes before it
    // and is just searched for the name.
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - shell_errors.size()), shell_errors);
}

}  // namespace
