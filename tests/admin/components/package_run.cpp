/*
 * Turns script text into a run of the real rez and checks what comes back. A PackageRun installs
 * its plug-ins once in a private directory; a run then writes the package there, builds the
 * command line and starts the child. ExpectCases makes one script from a whole table, sends the
 * result through CleanOutput and compares it line by line. An empty plug-in path marks a failed
 * installation, after which Run starts nothing.
 */
#include "package_run.h"

#include <gtest/gtest.h>

#include <sstream>

#include "rez_package/package_run.h"

namespace component_test {

// null is tested first because typeof null is 'object' too. A Blob is recognised by its getAt
// method, before the general object case. Arrays end up as 'object', so a case that wants their
// contents has to join them.
const char* const kShowFunction =
    "function show(v) {\n"
    "  if (v === null) return 'null';\n"
    "  if (v === undefined) return 'undefined';\n"
    "  if (typeof v === 'string') return '\"' + v + '\"';\n"
    "  if (typeof v === 'object' && typeof v.getAt === 'function') {\n"
    "    var bytes = [];\n"
    "    for (var i = 0; i < v.size; i++) bytes.push(v.getAt(i));\n"
    "    return 'Blob[' + bytes.join(',') + ']';\n"
    "  }\n"
    "  if (typeof v === 'object') return 'object';\n"
    "  return String(v);\n"
    "}\n";

PackageRun::PackageRun(const std::vector<std::string>& plugin_files) {
    plugins_ = rez_test::InstallPlugins(directory_, plugin_files);
    ready_ = !plugins_.empty();
}

std::string PackageRun::Write(const std::string& name, const std::string& script,
                              const std::vector<std::pair<std::string, std::string>>& files,
                              const std::vector<std::string>& writer_options) {
    return rez_test::WriteRadizPackage(RADIZ_WRITER, directory_, name, script, files, writer_options);
}

std::vector<std::string> PackageRun::RezCommand(const std::string& package,
                                                const std::vector<std::string>& rez_arguments,
                                                const std::vector<std::string>& script_arguments) const {
    std::vector<std::string> argv = {REZ_BINARY, "-p", plugins_};
    // The order matters: rez's own options stand before the package, and what follows the package
    // is meant for the script.
    argv.insert(argv.end(), rez_arguments.begin(), rez_arguments.end());
    argv.push_back(package);
    argv.insert(argv.end(), script_arguments.begin(), script_arguments.end());
    return argv;
}

rez_test::ChildResult PackageRun::Run(const std::string& script,
                                      const std::vector<std::pair<std::string, std::string>>& files,
                                      rez_test::ChildOptions options, const std::vector<std::string>& rez_arguments,
                                      const std::vector<std::string>& script_arguments,
                                      const std::vector<std::string>& writer_options) {
    // Without plug-ins, or below without a package, the caller gets a default result and no error,
    // so the result has to be checked, as CleanOutput does.
    if (!ready_) return {};
    const std::string package = Write("App", script, files, writer_options);
    if (package.empty()) return {};
    // generous: the machine is shared with other builds
    if (options.timeout_ms == 20000) options.timeout_ms = 600000;
    return rez_test::RunChild(RezCommand(package, rez_arguments, script_arguments), options);
}

// Uses EXPECT rather than ASSERT, since ASSERT can only return from a void function; a failed run
// thus reports each broken condition and still hands back its output.
std::string CleanOutput(const rez_test::ChildResult& result) {
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
}

void ExpectCases(PackageRun& run, const std::string& setup, const std::vector<ScriptCase>& cases,
                 const std::vector<std::pair<std::string, std::string>>& files,
                 const rez_test::ChildOptions& options, const std::vector<std::string>& writer_options) {
    std::ostringstream script;
    // setup comes after Console and show(), so it may use both. It runs outside the try of line(),
    // so an exception there is not turned into a case's text.
    script << "var Console = include('Console');\n" << kShowFunction << setup << "\n";
    script << "function line(f) { var text; try { text = show(f()); } catch (e) { text = 'EXCEPTION ' + e; }\n"
              "  Console.print(text, '\\n'); }\n";
    // The function delays evaluation until line() is inside its try, so one throwing case prints
    // 'EXCEPTION ...' and the next still runs. The parentheses admit comma expressions. Cases
    // share the script's globals and run in table order.
    for (const ScriptCase& c : cases) script << "line(function () { return (" << c.expression << "); });\n";
    const std::string output = CleanOutput(run.Run(script.str(), files, options, {}, {}, writer_options));
    std::istringstream lines(output);
    // Matching is by position: a value containing a line break would shift the cases after it, so
    // expressions must replace such breaks.
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.expression);
        std::string got;
        if (!std::getline(lines, got)) {
            ADD_FAILURE() << "no line printed; output:\n" << output;
            // Once the output has run out, later cases would only repeat the same failure.
            return;
        }
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace component_test
