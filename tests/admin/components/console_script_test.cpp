// Console scripts run by the real rez in a child process: each script becomes the
// script of an application package, the plug-in is found on the search path and
// loaded on demand, standard input is read from a file and standard output is
// compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// A private directory with the plug-in installed as rez would find it (a file and
// a directory that only its owner may change).
class PackageRun {
public:
    PackageRun() {
        plugins_ = directory_.File("plugins");
        if (mkdir(plugins_.c_str(), 0755) != 0 || chmod(plugins_.c_str(), 0755) != 0) return;
        const std::string installed = plugins_ + "/basics.so";
        rez_test::WriteWholeFile(installed, rez_test::ReadWholeFile(BASICS_PLUGIN));
        ready_ = chmod(installed.c_str(), 0755) == 0;
    }

    rez_test::ChildResult Run(const std::string& script, const std::string& input) {
        if (!ready_) return {};
        const std::string script_path = directory_.File("App.js");
        rez_test::WriteWholeFile(script_path, script);
        const std::string package = directory_.File("App.radiz");
        const rez_test::ChildResult packed = rez_test::RunChild(
            {"python3", RADIZ_WRITER, "--name", "App", "--out", package, "--script", script_path},
            {.timeout_ms = 120000});  // python's start alone can take seconds on a loaded machine
        if (packed.exit_status != 0) return {};
        rez_test::ChildOptions options;
        options.input_path = directory_.File("input");
        rez_test::WriteWholeFile(options.input_path, input);
        options.timeout_ms = 30000;
        return rez_test::RunChild({REZ_BINARY, "-p", plugins_, package}, options);
    }

private:
    rez_test::TempDir directory_;
    std::string plugins_;
    bool ready_ = false;
};

// Every script starts with the class included and one instance of it.
const char* const kPrologue = "var Console = include('Console');\nvar consoleObject = new Console();\n";

void ExpectOutput(const std::string& script, const std::string& input, const std::string& expected) {
    SCOPED_TRACE(script);
    PackageRun run;
    const rez_test::ChildResult outcome = run.Run(kPrologue + script + "\n", input);
    ASSERT_TRUE(outcome.started);
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, expected) << outcome.err;
}

// Prints what a reading method returned, null and strings told apart.
const char* const kShow = "function show(v) { Console.print(v === null ? 'null' : (typeof v) + ':' + v, '|'); }";

}  // namespace

TEST(ConsoleScript, PrintsEachKindInItsFormAndReturnsTheCharacterCount) {
    ExpectOutput("Console.print(Console.print(1, true, 2.5, 'x'))", "", "1true2.500000x14");
}

TEST(ConsoleScript, PrintCases) {
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"Console.print('[', Console.print(), ']')", "[0]"},
        {"Console.print('<', Console.print(null, undefined), '>')", "<0>"},
        {"Console.print(-7, ' ', false, ' ', 0.1, ' ', -2.25)", "-7 false 0.100000 -2.250000"},
        {"Console.print({toString: function () { return 'an object'; }})", "an object"},
        {"Console.print('no line end', 'no separator')", "no line endno separator"},
        {"Console.print([1, 'a', [2]], '|', [])", "1,a,2|"},
        {"Console.print('100% %d %s')", "100% %d %s"},  // texts are never formats
        {"Console.print(Console.print('abc\\n'))", "abc\n4"},
    };
    for (const auto& c : cases) ExpectOutput(c.script, "", c.expected);
}

TEST(ConsoleScript, ClassObjectAndInstanceBehaveTheSame) {
    ExpectOutput("var a = Console.print(3, 'x'); var b = consoleObject.print(3, 'x'); Console.print(a, b)", "",
                 "3x3x22");
    ExpectOutput(std::string(kShow) + "; show(Console.getLine()); show(consoleObject.getLine());", "one\ntwo\n",
                 "string:one|string:two|");
}

TEST(ConsoleScript, GetLineKeepsCarriageReturnsAndReadsEmptyAtTheEnd) {
    ExpectOutput(std::string(kShow) +
                     "; var l = Console.getLine(); Console.print(l.length, '|');"
                     "show(l.replace('\\r', 'CR')); show(Console.getLine()); show(Console.getLine()); "
                     "show(Console.getLine());",
                 "abc\r\n\nlast", "4|string:abcCR|string:|string:last|string:|");
}

TEST(ConsoleScript, GetCharReadsOneCharacterAndNullAtTheEnd) {
    ExpectOutput(std::string(kShow) + "; show(Console.getChar()); show(Console.getChar()); show(Console.getChar());",
                 "a\n", "string:a|string:\n|null|");
}

TEST(ConsoleScript, GetNumberReadsIntegersAndRealNumbers) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"-12\n", "number:-12|"},
        {"1-2\n", "number:12|"},
        {"3.5\n", "number:3.5|"},
        {"abc def", "null|"},
        {" 5\n", "null|"},  // a leading blank ends the reading at once
        {"", "null|"},      // end of input
        {"-\n", "null|"},   // no digit: nothing numeric was read
        {"x4y2\t", "number:42|"},
        {"99999999999\n", "number:99999999999|"},  // beyond an int: a number, not wrapped round
        {"-0.25", "number:-0.25|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ExpectOutput(std::string(kShow) + "; show(Console.getNumber());", c.input, c.expected);
    }
}

TEST(ConsoleScript, GetNumberStopsAtTheBlankAfterTheNumber) {
    ExpectOutput(
        std::string(kShow) + "; show(Console.getNumber()); show(Console.getNumber()); show(Console.getLine());",
        "7 8\nrest\n", "number:7|number:8|string:rest|");
}

TEST(ConsoleScript, IntegersReadAreIntegersForPrint) {
    // print tells integers ("%d") from other numbers ("%f")
    ExpectOutput("Console.print(Console.getNumber(), ' ', Console.getNumber())", "41 2.5\n", "41 2.500000");
}

TEST(ConsoleScript, ReadsALineAndANumberThenPrintsThem) {
    ExpectOutput(
        "var name = Console.getLine();\n"
        "var n = Console.getNumber();\n"
        "Console.print('hello ', name, ' ', n + 1, '\\n');\n",
        "world\n41\n", "hello world 42\n");
}
