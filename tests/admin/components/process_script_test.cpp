// Process scripts run by the real rez: children's output against coreutils, exit
// codes, zombies checked with ps, children that outlive the application, and
// arguments that must arrive unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "package_run.h"
#include "process/whole_file.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// Makes a script string literal without escaping, so the text must hold no single quote, backslash
// or line break.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Gives each test its own directory and plug-ins, so the files that one test's scripts leave
// behind cannot reach another.
class ProcessScript : public ::testing::Test {
protected:
    // Defines the script helpers. contents() turns a null read into '' and -1 into 'unreadable',
    // so an empty file and a failed read stay apart. silently() waits before it reads, or the
    // output could be incomplete; it uses the one file dir + '/out' for each call, so a result
    // must be taken before the next call.
    std::string Setup() const {
        return "var Process = include('Process');\nvar File = include('File');\nvar Time = include('Time');\n"
               "var dir = " + Quoted(run.path()) + ";\nvar p, q;\n"
               "function contents(path) { var c = new File(path, File.READ); var all = c.read(); c.close();\n"
               "  return all === null ? '' : (all === -1 ? 'unreadable' : all.toString()); }\n"
               "function silently(args) { var s = new Process(); s.setSilentOutputFile(dir + '/out');\n"
               "  if (!s.spawnSilent.apply(s, args)) return 'not started'; s.wait(); return contents(dir + '/out'); }\n";
    }
    // The #! line and the execute permission are both needed for the file to be started directly
    // as a program. A failed ASSERT leaves only this helper, not the test that called it.
    void MakeScript(const std::string& path, const std::string& body) {
        rez_test::WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    PackageRun run{{BASICS_PLUGIN}};
};

}  // namespace

TEST_F(ProcessScript, SilentOutputIsWhatTheProgramPrints) {
    const std::string listed = run.File("listed");
    ASSERT_EQ(mkdir(listed.c_str(), 0755), 0);
    // Each file holds its own name, giving the sizes 3, 9 and 5, and one name has a space, so the
    // listing has differing columns to get right.
    for (const char* name : {"one", "two words", "three"}) rez_test::WriteWholeFile(listed + "/" + name, name);
    const std::string out = CleanOutput(run.Run(Setup() +
                                                "var Console = include('Console');\n"
                                                "Console.print(silently(['/bin/ls', '-l', dir + '/listed']));\n"));
    // The same command is run straight from the test. The script prints the captured text with
    // nothing added, so the two must agree byte for byte, final line break included.
    const rez_test::ChildResult ls = rez_test::RunChild({"/bin/ls", "-l", listed});
    ASSERT_EQ(ls.exit_status, 0);
    EXPECT_EQ(out, ls.out);
}

TEST_F(ProcessScript, ExitCodesArgumentsAndOutputFiles) {
    MakeScript(run.File("not-runnable"), "exit 0");
    // Takes back the execute permission that MakeScript gave: the file exists but cannot be run.
    // For it, as for a missing path, spawn() still returns true and the failure shows only as 3
    // from wait().
    ASSERT_EQ(chmod(run.File("not-runnable").c_str(), 0644), 0);
    // Most cases make a new Process in p, so none depends on an earlier one's child. For printf,
    // C++ and then JavaScript each undo one level of escaping, so the program receives \n and
    // repeats its format for each of the six arguments; $HOME arriving as it is shows that no
    // shell stands between. Line breaks become '|' to keep one line a case. The polling loop
    // allows 2400 * 50 ms, two minutes, for the child to end.
    ExpectCases(run, Setup(),
                {
                    {"(p = new Process(), p.spawn('/bin/sh', '-c', 'exit 7'), p.wait())", "7"},
                    {"(p = new Process(), p.spawn('/bin/sh', '-c', 'exit 0'), p.wait())", "0"},
                    {"(p = new Process(), p.spawn('/bin/sh', '-c', 'kill -9 $$'), p.wait())", "1"},  // a signal
                    {"(p = new Process(), [p.spawn(dir + '/not-runnable'), p.wait()].join())", "\"true,3\""},
                    {"(p = new Process(), [p.spawn('/no/such/program'), p.wait()].join())", "\"true,3\""},
                    {"[new Process().wait(), new Process().isAlive(), new Process().kill(), new Process().abandon()].join()",
                     "\"1,false,false,false\""},
                    {"silently(['/usr/bin/printf', '[%s]\\\\n', 'a b', '\"q\"', '$HOME', '', \"it's\", ' x\\ty '])"
                     ".replace(/\\n/g, '|')",
                     "\"[a b]|[\"q\"]|[$HOME]|[]|[it's]|[ x\ty ]|\""},
                    // a short run after a long one leaves only its own output
                    {"(silently(['/usr/bin/printf', 'a long first line\\\\n']), silently(['/usr/bin/printf', 'short']))",
                     "\"short\""},
                    {"(p = new Process(), p.spawn('/bin/sleep', '30'), [p.toString(true), p.toString(), p.spawn('/bin/true'),"
                     " p.setSilentOutputFile(dir + '/x'), p.isAlive(), p.kill(), p.toString()].join('|'))",
                     "\"/bin/sleep 30|/bin/sleep|false|false|true|true|no process\""},
                    {"(p = new Process(), p.spawn('/bin/sh', '-c', 'exit 4'), p.spawn(), p.toString(true))",
                     "\"/bin/sh -c exit 4\""},
                    {"(p = new Process(), p.spawn('/bin/true'), p.wait(), p.toString(true))", "\"no process\""},
                    {"(p = new Process(), [p.spawn(5), p.spawn(), p.spawn(''), p.spawnSilent(null),"
                     " p.setSilentOutputFile(''), p.setSilentOutputFile(), p.setSilentOutputFile(dir + '/no/such/x')].join())",
                     "\"false,false,false,false,false,false,false\""},
                    // an ended child stays the object's process until it is waited for
                    {"(p = new Process('/bin/sh', '-c', 'exit 5'), (function () { for (var i = 0; i < 2400 && p.isAlive(); i++)"
                     " Time.sleep(50); })(), [p.isAlive(), p.toString(), p.wait()].join())",
                     "\"false,/bin/sh,5\""},
                });
}

TEST_F(ProcessScript, BareNamesAreSearchedAlongThePathOnly) {
    // Two programs share the name hello, one on the PATH and one in the working directory. What is
    // printed, 'path' or 'current', tells which was started.
    const std::string bin = run.File("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // Spawned with an argument it stays quiet: its output would share rez's.
    MakeScript(bin + "/hello", "[ $# -gt 0 ] || echo path");
    MakeScript(run.File("hello"), "echo current");
    rez_test::ChildOptions options;
    // Makes './hello' mean the copy in the test's directory. That same copy would be picked for
    // the bare name if the current directory were searched.
    options.working_directory = run.path();
    options.extra_environment = {"PATH=" + bin + ":/usr/bin:/bin"};
    // ScriptCase keeps only a pointer, so this string must live until ExpectCases returns. The
    // inner double quotes are those show() puts around a string; toString() is expected to give
    // the full path found, not the bare name.
    const std::string found = "\"" + bin + "/hello\"";
    ExpectCases(run, Setup(),
                {
                    {"silently(['hello']).trim()", "\"path\""},
                    {"silently(['./hello']).trim()", "\"current\""},
                    {"silently(['nowhere-to-be-found'])", "\"not started\""},
                    {"(p = new Process(), p.spawn('hello', 'quietly'), p.toString())", found.c_str()},
                },
                {}, options);
}

TEST_F(ProcessScript, KilledAndAbandonedChildrenLeaveNoZombie) {
    // One child is killed and waited for by nobody in the script, the other is abandoned and ends
    // by itself after 0.2 seconds; neither may stay as a zombie, which ps marks with a Z at the
    // start of the line. The listing shell is itself a child of rez, but its command line does not
    // contain 'sleep', so it does not match the search.
    const std::string out = CleanOutput(run.Run(
        Setup() +
        "var Console = include('Console');\n"
        // the children of rez as ps sees them: $PPID of the shell is rez
        "function children() { return silently(['/bin/sh', '-c', 'ps -o stat=,args= --ppid $PPID']); }\n"
        "function settled() { var text = '';\n"
        "  for (var i = 0; i < 2400; i++) { text = children();\n"
        "    if (text.indexOf('sleep') < 0 && !/^Z/m.test(text)) return 'settled'; Time.sleep(50); }\n"
        "  return text; }\n"
        "p = new Process(); p.spawn('/bin/sleep', '60'); Console.print('kill ', p.kill(), '\\n');\n"
        "q = new Process(); q.spawn('/bin/sleep', '0.2'); Console.print('abandon ', q.abandon(), '\\n');\n"
        "Console.print(settled(), '\\n');\n"));
    // If the children never settle, the script prints the last ps listing in place of 'settled',
    // so the failure shows which process remained.
    EXPECT_EQ(out, "kill true\nabandon true\nsettled\n");
}

TEST_F(ProcessScript, AChildStillHeldAtTheEndRunsOn) {
    const std::string marker = run.File("marker");
    // The script ends without wait(), while the child still sleeps for a second before it writes.
    // Only CleanOutput's checks matter here, so its return value is dropped.
    CleanOutput(run.Run(Setup() + "p = new Process('/bin/sh', '-c', 'sleep 1; echo ran on > " + marker + "');\n"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for content rather than for the file, because the shell creates the marker empty
    // before echo writes to it. The steady clock keeps the limit right if the system time is
    // changed.
    while (rez_test::ReadWholeFile(marker).empty() && std::chrono::steady_clock::now() < deadline)
        usleep(50 * 1000);  // polls for the marker with a generous deadline
    // Reached after the deadline too; a child that died with rez then shows as an empty text here.
    EXPECT_EQ(rez_test::ReadWholeFile(marker), "ran on\n");
}
