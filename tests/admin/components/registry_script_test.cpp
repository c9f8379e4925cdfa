// Registry and OSWindows scripts run by the real rez as the unprivileged user
// nobody, in a PID namespace of their own, so that a log-off, reboot or shut-down
// made by mistake could reach nothing outside the test. Every operation must give
// its fixed failure value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "rez_package/package_run.h"

namespace {

// The script side of the protocol that ExpectCases reads. show puts the type in front of the
// value, so the number -1 (number:-1) and the text "-1" (string:-1) differ; null is tested first
// because typeof gives object for it. line catches whatever the function throws and prints one
// line either way, so a failing expression cannot shift the answers of those after it.
const char* const kPrologue =
    "var Console = include('Console');\n"
    "var Registry = include('Registry');\n"
    "var OSWindows = include('OSWindows');\n"
    "var Blob = include('Blob');\n"
    "function show(v) { return v === null ? 'null' : v === undefined ? 'undefined' : typeof v + ':' + v; }\n"
    "function line(f) { var t; try { t = show(f()); } catch (e) { t = 'EXCEPTION ' + e; } Console.print(t, '\\n'); }\n";

// The expected text is in the form that show prints: type, colon, value, or the bare words null
// and undefined.
struct Case {
    const char* expression;
    const char* expected;
};

// All cases of one ExpectCases call run in one script and one process, so they share the setup's
// variables and later expressions see what earlier ones did.
class RegistryScript : public ::testing::Test {
protected:
    RegistryScript() : run_({REZ_BINARY, RADIZ_WRITER}, {BASICS_PLUGIN, REGISTRY_PLUGIN}) {}

    // Each case becomes one printed line, and the output is compared line by line in the same
    // order. The setup runs outside line, so its exceptions are not turned into output.
    void ExpectCases(const std::string& setup, const std::vector<Case>& cases) {
        // A skip returns from this helper only, not from the test; the callers have nothing after
        // the call.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a PID namespace and drop to nobody";
        ASSERT_TRUE(run_.ready());
        std::string script = kPrologue + setup + "\n";
        // The function wrapper delays the expression until line has entered its try block. The
        // case r.numKeys becomes line(function () { return (r.numKeys); });
        for (const Case& c : cases) script += std::string("line(function () { return (") + c.expression + "); });\n";
        // Shows that the script went on after the last case instead of ending in it.
        script += "Console.print('still running\\n');\n";
        const std::string package = run_.WritePackage(script);
        ASSERT_FALSE(package.empty());
        const rez_test::ChildResult outcome = RunConfined({REZ_BINARY, "-p", run_.plugin_directory(), package});
        ASSERT_TRUE(outcome.started);
        ASSERT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        std::istringstream lines(outcome.out);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expression);
            std::string got;
            // With a line missing the remaining cases have nothing to compare, so this stops,
            // while a wrong value only marks its own case.
            ASSERT_TRUE(std::getline(lines, got)) << outcome.out;
            EXPECT_EQ(got, c.expected);
        }
        // An extra line printed by some case would also end up here and fail the comparison.
        std::string last;
        EXPECT_TRUE(std::getline(lines, last) && last == "still running") << outcome.out;
    }

    // The program as nobody, as process 1 of a PID namespace of its own.
    static rez_test::ChildResult RunConfined(const std::vector<std::string>& program) {
        // The order matters. unshare needs root, so the change to nobody comes after it. A new PID
        // namespace holds only children of the process that made it, hence --fork; setpriv then
        // replaces itself with the program, which so keeps process number 1. --kill-child ends the
        // program when unshare itself is ended, and --no-new-privs keeps a set-user-ID program
        // from regaining root.
        std::vector<std::string> argv{"unshare",        "--pid",          "--fork",         "--kill-child",
                                      "setpriv",        "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      "--no-new-privs"};
        argv.insert(argv.end(), program.begin(), program.end());
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        return rez_test::RunChild(argv, options);
    }

    rez_test::PackageRun run_;
};

// Checks the confinement that the other tests rely on: the user name after the switch, and the
// shell's own process number, which is 1 only inside a new namespace.
TEST_F(RegistryScript, ScriptsRunAsNobodyInAPidNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a PID namespace and drop to nobody";
    EXPECT_EQ(RunConfined({"id", "-un"}).out, "nobody\n");
    EXPECT_EQ(RunConfined({"sh", "-c", "echo $$"}).out, "1\n");
}

// The numbers are part of the contract with scripts: the next test passes a plain 4 where a root
// key is wanted.
TEST_F(RegistryScript, RootKeysAreClassProperties) {
    ExpectCases("", {
                        {"Registry.HKEY_CLASSES_ROOT", "number:1"},
                        {"Registry.HKEY_CURRENT_CONFIG", "number:2"},
                        {"Registry.HKEY_CURRENT_USER", "number:3"},
                        {"Registry.HKEY_LOCAL_MACHINE", "number:4"},
                        {"Registry.HKEY_USERS", "number:5"},
                        {"Registry.HKEY_PERFORMANCE_DATA", "number:6"},
                        // other names read as the host's property records give them
                        {"Registry.hkey_users", "null"},
                        {"new Registry().HKEY_USERS", "null"},
                    });
}

// The root key is given as a class property, a name in either case, a number past the last key
// (7), an object, and not at all; each form must give the same false. One r serves nearly all
// cases, also after its close, and the repeated toString at the end shows that nothing in between
// left a key open in it.
TEST_F(RegistryScript, EveryOperationFailsAsTabled) {
    ExpectCases(
        "var r = new Registry(); var b = new Blob(4);",
        {
            {"r.toString()", "string:empty"},
            {"r.numKeys", "number:-1"},
            {"r.numValues", "number:-1"},
            {"r.close()", "boolean:true"},
            {"r.openKey(Registry.HKEY_LOCAL_MACHINE, 'Software/Vendor')", "boolean:false"},
            {"r.openKey('HKEY_LOCAL_MACHINE')", "boolean:false"},
            {"r.openKey('hkey_local_machine', 'x')", "boolean:false"},
            {"r.openKey(7, 'x')", "boolean:false"},
            {"r.openKey(r, 'x')", "boolean:false"},
            {"r.openKey()", "boolean:false"},
            {"r.createKey(4)", "boolean:false"},
            {"r.createKey(4, 'a/b', 'cls')", "boolean:false"},
            {"r.getValue(0)", "null"},
            {"r.getValue('name', true)", "null"},
            {"r.getValue('')", "null"},
            {"r.setValue('a', 1)", "boolean:false"},
            {"r.setValue('a', 'text', true)", "boolean:false"},
            {"r.setValue('a', b)", "boolean:false"},
            {"r.setValue('a', {handle: 4096, size: 4})", "boolean:false"},
            {"r.getSubKeyName(0)", "null"},
            {"r.getSubKeyClass(0)", "null"},
            {"r.getValueName(0)", "null"},
            {"new Registry(4, 'Software').toString()", "string:empty"},
            {"new Registry('HKEY_USERS').numKeys", "number:-1"},
            {"r.toString()", "string:empty"},
        });
}

// Each method is called through the class and through an object, with differing arguments, and
// must answer alike. Should shellExec ever start its command, the kill would reach only processes
// of the test's own PID namespace.
TEST_F(RegistryScript, OSWindowsGivesFalseOrMinusOneOnTheClassAndOnObjects) {
    ExpectCases("var o = new OSWindows();",
                {
                    {"OSWindows.getDiskFree()", "number:-1"},
                    {"o.getDiskFree('/')", "number:-1"},
                    {"OSWindows.getDiskTotal('/')", "number:-1"},
                    {"o.getDiskTotal()", "number:-1"},
                    {"OSWindows.getFileSize('/etc/passwd')", "number:-1"},
                    {"o.getFileSize('/etc/passwd')", "number:-1"},
                    {"OSWindows.shellExec('/bin/sh', '-c', 'kill -9 -1')", "boolean:false"},
                    {"o.shellExec()", "boolean:false"},
                    {"OSWindows.logoff()", "boolean:false"},
                    {"o.logoff(true)", "boolean:false"},
                    {"OSWindows.reboot()", "boolean:false"},
                    {"o.reboot(true)", "boolean:false"},
                    {"OSWindows.shutdown()", "boolean:false"},
                    {"o.shutdown(true)", "boolean:false"},
                    {"o.anything", "null"},
                });
}

}  // namespace
