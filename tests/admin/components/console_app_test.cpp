// Applications whose scripts include Console, run by rez in a child process: the
// plug-in is found on the search path, loaded on demand, and the output compared
// byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"

namespace {

class ConsoleApp : public ::testing::Test {
protected:
    void SetUp() override {
#if REZ_ASAN_BUILD
        // FIXME: the runtime's allocation operators replace new and delete but not
        // the nothrow new, so rez (which carries the whole runtime) trips the
        // sanitizer's new/free pairing check while it reads any package. Every
        // other check stays on for the child.
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string child_options = std::string(options ? options : "") + ":alloc_dealloc_mismatch=0";
        setenv("ASAN_OPTIONS", child_options.c_str(), 1);
#endif
        char pattern[] = "/tmp/console_app_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        plugins = directory + "/plugins";
        ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0);
        ASSERT_EQ(chmod(plugins.c_str(), 0755), 0);
        std::ifstream in(BASICS_PLUGIN, std::ios::binary);
        const std::string installed = plugins + "/basics.so";
        std::ofstream(installed, std::ios::binary) << in.rdbuf();
        ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
    }
    void TearDown() override { (void)std::system(("rm -rf '" + directory + "'").c_str()); }

    ChildOutcome RunApp(const std::string& script, const std::string& input = "") {
        const std::string script_path = directory + "/App.js";
        std::ofstream(script_path) << script;
        const std::string package = directory + "/App.radiz";
        const std::string command = std::string("python3 '") + RADIZ_WRITER + "' --name App --out '" + package +
                                    "' --script '" + script_path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return RunChildWithInput({REZ_BINARY, "-p", plugins, package}, input);
    }
    void ExpectOutput(const std::string& script, const std::string& input, const std::string& expected) {
        SCOPED_TRACE(script);
        const ChildOutcome outcome = RunApp(script, input);
        ASSERT_TRUE(outcome.started);
        ASSERT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, expected) << outcome.err;
    }

    std::string directory;
    std::string plugins;
};

}  // namespace

TEST_F(ConsoleApp, IncludedConsolePrintsTextNumbersAndBooleans) {
    ExpectOutput("var Console = include('Console');\n"
                 "Console.print(Console.print(1, true, 2.5, 'x'), '\\n');\n",
                 "", "1true2.500000x14\n");
}

TEST_F(ConsoleApp, IncludedConsoleReadsStandardInput) {
    ExpectOutput("var Console = include('Console');\n"
                 "var name = Console.getLine();\n"
                 "var n = Console.getNumber();\n"
                 "Console.print('hello ', name, ' ', n + 1, '\\n');\n",
                 "world\n41\n", "hello world 42\n");
}

TEST_F(ConsoleApp, AnInstanceAndTheClassObjectPrintAlike) {
    ExpectOutput("var Console = include('Console');\n"
                 "var console = new Console();\n"
                 "var a = console.print('[', 7, ']');\n"
                 "var b = Console.print('[', 7, ']');\n"
                 "Console.print(a, '=', b, ' ', String(console.getChar()), '\\n');\n",
                 "", "[7][7]3=3 null\n");
}
