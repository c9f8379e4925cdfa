// Every method of every class, on the class and on an object, called with odd
// argument lists under the real rez: no script exception, nothing on standard
// error, no crash.
#include <gtest/gtest.h>

#include <string>

#include "package_run.h"

using component_test::CleanOutput;
using component_test::PackageRun;

namespace {

// Calls every function-valued member of the class object and of one object with
// each argument list; prints the number of exceptions.
// An existing absolute folder of the test's own stands in where a real
// program would name one like /tmp: what the calls make there goes with it.
std::string OddCalls(const std::string& classes, const std::string& folder) {
    return "var Console = include('Console');\n"
           "var long = new Array(5001).join('x');\n"
           "var lists = [[], [NaN], [null], [undefined], [long], ['vfs://'], [{}], [-1, -1, -1, -1], [1e300, 'a', true],\n"
           "  ['/', long, NaN, null, {}, [], 2.5], [long, long], ['vfs://', 0], ['" + folder + "', 0], [0, 'vfs://', long]];\n"
           "var thrown = 0, calls = 0;\n"
           "function hammer(target, names) {\n"
           "  names.forEach(function (name) { lists.forEach(function (args) {\n"
           "    if (typeof target[name] !== 'function') return;\n"
           "    calls++; try { target[name].apply(target, args); } catch (e) { thrown++; Console.print(name, ': ', e, '\\n'); }\n"
           "  }); }); }\n" +
           classes + "Console.print('calls ', calls > 0, ' thrown ', thrown, '\\n');\n";
}

std::string Class(const std::string& name, const std::string& methods, bool construct = true) {
    std::string text = "var " + name + " = include('" + name + "');\nhammer(" + name + ", [" + methods + "]);\n";
    if (construct) {
        text += "lists.forEach(function (args) { try { var o = new " + name + "(args[0], args[1]); hammer(o, [" +
                methods + "]); } catch (e) { thrown++; Console.print('new " + name + ": ', e, '\\n'); } });\n";
    }
    return text;
}

void ExpectNoThrow(PackageRun& run, const std::string& classes) {
    rez_test::ChildOptions options;
    options.working_directory = run.path();
    options.extra_environment = {"TMPDIR=" + run.path()};
    const std::string out = CleanOutput(run.Run(OddCalls(classes, run.path()), {}, options));
    EXPECT_NE(out.find("calls true thrown 0\n"), std::string::npos) << out;
}

}  // namespace

TEST(OddArguments, BasicsClasses) {
    PackageRun run{{BASICS_PLUGIN}};
    ExpectNoThrow(run,
                  Class("Blob", "'getAt','setAt','clear','clone','getRange','toString','setNumberAt','getNumberAt',"
                                "'deleteRange','insertAt','isEqual','find','findNextLine'") +
                      Class("File", "'open','openTmpFile','close','toString','read','write','lock','unlock',"
                                    "'truncate','exists','isReadable','seek'") +
                      Class("Directory", "'createDirectory','directoryExists','removeDirectory','enumerate',"
                                         "'isEntryAFile','getEntry','toString','getCurrentDirectory'") +
                      Class("Process", "'spawn','spawnSilent','wait','isAlive','kill','abandon','toString',"
                                       "'setSilentOutputFile'") +
                      Class("Format", "'formatNumber'") +
                      Class("Time", "'set','toString','sleep'"));
}

TEST(OddArguments, MathOSUnixAndText) {
    PackageRun run{{BASICS_PLUGIN, MATH_PLUGIN, OSUNIX_PLUGIN, TEXT_PLUGIN}};
    ExpectNoThrow(run,
                  "include('Math');\n" + Class("Math", "'abs','acos','asin','atan','atan2','ceil','cos','cosh','exp',"
                                                       "'floor','fmod','log','log10','pow','rand','sin','sinh','sqrt',"
                                                       "'srand','tan','tanh'",
                                               false) +
                      "lists.forEach(function (args) { hammer(new Math(), ['abs','pow','srand','rand']); });\n" +
                      Class("OSUnix", "'getDiskFree','getDiskTotal','getFileSize'") +
                      "[OSUnix.version, OSUnix.tempPath, OSUnix.isRedHat, OSUnix.nothing];\n" +
                      Class("Text", "'replaceString','replaceParameters'"));
}
