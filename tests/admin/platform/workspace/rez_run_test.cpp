// The real rez running packages made by the test writer.
#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {
// What Write needs to build one package. The type stays an aggregate with defaults for the last
// two fields, so a test can give just a name and a script in braces.
struct Package {
    std::string name;
    std::string script;
    // Pairs of the path inside the package and the bytes stored there.
    std::vector<std::pair<std::string, std::string>> files = {};
    std::vector<std::string> extra = {};  // further writer options
};

// Builds packages with the writer script and runs them with the rez binary, both as child
// processes, so tests judge by exit status and output alone. Each test gets its own fixture object
// and with it its own directory.
class RezRun : public ::testing::Test {
protected:
    // Writes the package into dir (or a sub-directory) and returns its path.
    std::string Write(const Package& package, const std::string& subdirectory = "") {
        std::string where = subdirectory.empty() ? dir.path() : dir.File(subdirectory);
        // Uses -p so that a sub-directory that already exists is no error.
        if (!subdirectory.empty()) radiz_test::RunProgram({"mkdir", "-p", where});
        // The script and the inputs lie beside the package and are named after it. A second Write
        // with the same name in the same place therefore uses the same paths, which tests that
        // loop over cases rely on.
        std::string script = where + "/" + package.name + ".js";
        radiz_test::WriteWholeFile(script, package.script);
        std::vector<std::string> argv = {PYTHON3_BINARY, RADIZ_WRITER_SCRIPT, "--name", package.name,
                                         "--out", where + "/" + package.name + ".radiz", "--script", script};
        int index = 0;
        for (const auto& [name, bytes] : package.files) {
            // Inputs are numbered instead of named after their entries, because an entry such as
            // "docs/readme.txt" would need a directory of its own. For a package called Files it
            // is read from Files.input0.
            std::string input = where + "/" + package.name + ".input" + std::to_string(index++);
            radiz_test::WriteWholeFile(input, bytes);
            argv.push_back("--file");
            argv.push_back(name + "=" + input);
        }
        // The extra options go last, after the ones that each package gets.
        argv.insert(argv.end(), package.extra.begin(), package.extra.end());
        radiz_test::ProgramResult written = radiz_test::RunProgram(argv);
        // An ASSERT can't be used in a function that returns a value, so a failed write is
        // recorded here and the test goes on with the path.
        EXPECT_EQ(written.exit_status, 0) << written.standard_error;
        return where + "/" + package.name + ".radiz";
    }
    radiz_test::ProgramResult Rez(std::vector<std::string> arguments) {
        // The vector is taken by value, so putting the binary in front does not alter the caller's
        // list.
        arguments.insert(arguments.begin(), REZ_BINARY);
        return radiz_test::RunProgram(arguments);
    }

    // A plug-in directory holding the basics plug-in (Console) and any further
    // plug-ins (name -> built file), changeable only by its owner.
    std::string Plugins(const std::vector<std::pair<std::string, std::string>>& further = {}) {
        std::string plugins = dir.File("plugins");
        radiz_test::RunProgram({"mkdir", "-p", plugins});
        // mkdir's result depends on the umask of whoever runs the tests. Setting the mode
        // explicitly keeps a loose umask from making the folder writable by others, which rez
        // refuses to load from.
        EXPECT_EQ(chmod(plugins.c_str(), 0755), 0);
        std::vector<std::pair<std::string, std::string>> all = {{"basics.so", BASICS_PLUGIN}};
        all.insert(all.end(), further.begin(), further.end());
        for (const auto& [name, built] : all) {
            // The built plug-in is copied, so the mode set below applies to the copy and the build
            // output keeps its own.
            radiz_test::WriteWholeFile(plugins + "/" + name, radiz_test::ReadWholeFile(built));
            EXPECT_EQ(chmod((plugins + "/" + name).c_str(), 0755), 0);
        }
        return plugins;
    }

    radiz_test::TempDir dir;
};
}  // namespace

TEST_F(RezRun, QuitEventCodeIsTheExitStatus) {
    // The script never calls exit when all goes well, so status 4 must come from the quit event.
    // Status 9 would mean that dispatchEvents returned something other than the posted code.
    std::string app = Write({"Quitter",
                             "CurrentWorkspace.postQuitEvent(4);\n"
                             "var code = CurrentWorkspace.dispatchEvents();\n"
                             "if (code != 4) CurrentWorkspace.exit(9);\n"});
    // The two further arguments are there to show that they don't disturb the run.
    radiz_test::ProgramResult run = Rez({app, "a", "b"});
    EXPECT_EQ(run.exit_status, 4) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
}

TEST_F(RezRun, ExitEndsAtOnceWithItsCode) {
    // If the script went on after the first call, the status would be 5.
    std::string app = Write({"Leaver", "CurrentWorkspace.exit(3);\nCurrentWorkspace.exit(5);\n"});
    EXPECT_EQ(Rez({app}).exit_status, 3);
}

TEST_F(RezRun, SyntaxErrorIsReportedAndFailsTheRun) {
    std::string app = Write({"Broken", "var a = 1;\nvar b = ;\n", {}, {"--header", "FIRSTLINENUMBEROFCODE=1"}});
    radiz_test::ProgramResult run = Rez({app});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.standard_error.find("component Broken at line 2"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("expected expression"), std::string::npos) << run.standard_error;
}

TEST_F(RezRun, FirstLineNumberShiftsTheLinesOfErrorsInAComponent) {
    std::string plugins = Plugins();
    // The error is in the third line and the first is numbered 12, so it is reported at 12 + 2 =
    // 14.
    Write({"Shifted", "var a = 1;\nvar b = 2;\nvar c = ;\n", {}, {"--header", "FIRSTLINENUMBEROFCODE=12"}}, "comps");
    // A component that fails to compile makes include return null instead of ending the
    // application, so the script reaches its exit call and chooses 6.
    std::string app = Write({"Includer", "var S = include('Shifted');\nCurrentWorkspace.exit(S == null ? 6 : 7);\n"});
    radiz_test::ProgramResult run = Rez({"-p", dir.File("comps"), app});
    EXPECT_EQ(run.exit_status, 6) << run.standard_error;
    EXPECT_NE(run.standard_error.find("component Shifted at line 14"), std::string::npos) << run.standard_error;
}

TEST_F(RezRun, ArgumentsReachTheScript) {
    std::string plugins = Plugins();
    // An empty argument reads as null through getCmdLineArg, just like index 3, which is past the
    // end. The count of 3 and the array from getCmdLineArgs still show that it was passed.
    std::string app = Write({"Args",
                             "var Console = include('Console');\n"
                             "Console.print(CurrentWorkspace.numCmdLineArgs(), '|', CurrentWorkspace.getCmdLineArg(0), '|',\n"
                             "  CurrentWorkspace.getCmdLineArg(1) === null, '|', CurrentWorkspace.getCmdLineArg(2), '|',\n"
                             "  CurrentWorkspace.getCmdLineArg(3) === null, '|', JSON.stringify(CurrentWorkspace.getCmdLineArgs()), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, app, "first", "", "third word"});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, "3|first|true|third word|true|[\"first\",\"\",\"third word\"]\n");
}

TEST_F(RezRun, ScriptComponentFoundThroughAPathOption) {
    std::string plugins = Plugins();
    // The --property options decide where each function appears: sum is called on instances,
    // describe on the class object, and init runs for new with the caller's arguments.
    Write({"Adder",
           "function init(a, b) { this.a = a; this.b = b; this.count = arguments.length; }\n"
           "function sum() { return this.a + this.b; }\n"
           "function describe() { return 'adds two numbers'; }\n",
           {{"notes/readme.txt", "read me"}},
           {"--property", "init=CONSTRUCTOR", "--property", "sum=METHOD,INSTANCE", "--property",
            "describe=METHOD,CLASS"}},
          "comps");
    // Two instances with different fields show that state is kept per object, while x.sum ===
    // y.sum shows that they share one function. Assigning null to x.sum has no lasting effect: the
    // call after it still returns 3.
    std::string app = Write({"Calc",
                             "var Console = include('Console');\n"
                             "var Adder = include('Adder');\n"
                             "var x = new Adder(1, 2);\n"
                             "var y = new Adder(40, 2);\n"
                             "Console.print(x.a, ',', x.b, ',', x.count, ',', x.sum(), ',', y.sum(), ',', String(x), ',',\n"
                             "  Adder.describe(), ',', x.sum === y.sum, '\\n');\n"
                             "x.sum = null;\n"
                             "Console.print(x.sum(), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File("comps"), app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(run.standard_output, "1,2,2,3,42,[script object Adder],adds two numbers,true\n3\n");
}

// Component folders and packages that the user's group may write are loaded
// (the common umask 002 makes them so); what any other user could have planted
// is refused, and rez says so on standard error, once, without any log option.
TEST_F(RezRun, GroupWritableComponentsLoadAndOnesOthersCouldPlantAreRefusedAloud) {
    std::string plugins = Plugins();
    // Each case states the modes and owner to set, which path rez should name and why. The first
    // is the one that must load.
    const struct {
        const char* setting;
        mode_t folder;
        mode_t package;
        uid_t owner;  // 0: left as made
        const char* refused;  // "" for the folder, "Greeter.radiz" for the package, NULL when loaded
        std::string reason;
    } cases[] = {
        {"group-writable folder and package", 0775, 0664, 0, nullptr, ""},
        {"folder writable by others", 0777, 0644, 0, "", "writable by others"},
        {"package writable by others", 0755, 0646, 0, "Greeter.radiz", "writable by others"},
        {"package of another user", 0755, 0644, 65534, "Greeter.radiz", "owned by another user (uid 65534)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new folder for each case keeps the modes and owner set by one case from affecting the
        // next.
        const std::string folder = "comps" + std::to_string(index++);
        const std::string package = Write({"Greeter", "function init() {}\nfunction hello() { return 'hello'; }\n", {},
                                           {"--property", "init=CONSTRUCTOR", "--property", "hello=METHOD,INSTANCE"}},
                                          folder);
        // The modes are set after Write, because the files are created under the umask of the test
        // run. The package's mode comes before its owner, while the file still belongs to the user
        // running the tests.
        ASSERT_EQ(chmod(package.c_str(), c.package), 0);
        // Giving a file to another user needs privileges on Linux, so without them this case stops
        // the test here. A group of -1 leaves the group unchanged.
        if (c.owner != 0) ASSERT_EQ(chown(package.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(dir.File(folder).c_str(), c.folder), 0);
        // The second include is there for the messages: looking for the component again must not
        // report the refusal again. A refused component reads as null, which the script prints as
        // "none".
        std::string app = Write({"Visitor",
                                 "var Console = include('Console');\n"
                                 "var Greeter = include('Greeter');\n"
                                 "include('Greeter');\n"
                                 "Console.print(Greeter === null ? 'none' : new Greeter().hello(), '\\n');\n"});
        radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File(folder), app});
        EXPECT_EQ(run.exit_status, 0) << run.standard_error;
        if (c.refused == nullptr) {
            EXPECT_EQ(run.standard_output, "hello\n");
            EXPECT_EQ(run.standard_error, "");
            continue;
        }
        EXPECT_EQ(run.standard_output, "none\n");
        // An empty refused names the folder itself; otherwise the package's file name is appended,
        // giving a path that ends in "/Greeter.radiz".
        const std::string path = dir.File(folder) + (*c.refused != 0 ? "/" + std::string(c.refused) : "");
        const std::string line = "Not loading components from \"" + path + "\": " + c.reason + "\n";
        const std::string slashed = "Not loading components from \"" + path + "/\": " + c.reason + "\n";
        // The whole error output is compared, so a second report would fail the test. A slash at
        // the end of the path is accepted either way.
        EXPECT_TRUE(run.standard_error == line || run.standard_error == slashed) << run.standard_error;
    }
}

TEST_F(RezRun, EventsPostedAndCancelled) {
    std::string plugins = Plugins();
    // An empty queue gives null, false and -1. With two null events queued, getNextEvent shows the
    // first without removing it, cancelNextEvent drops one, dispatchNextEvent handles the other
    // and returns 0, and the next call finds nothing and returns -1. In the last part
    // dispatchEvents stops at the quit with 4 and leaves the null event behind it for the
    // following call.
    std::string app = Write({"Events",
                             "var Console = include('Console');\n"
                             "var w = CurrentWorkspace;\n"
                             "Console.print(w.getNextEvent() === null, ',', w.cancelNextEvent(), ',', w.dispatchNextEvent(), '\\n');\n"
                             "w.postNullEvent(); w.postNullEvent();\n"
                             "Console.print(w.getNextEvent() === '', ',', w.cancelNextEvent(), ',', w.dispatchNextEvent(), ',',\n"
                             "  w.dispatchNextEvent(), '\\n');\n"
                             "w.postQuitEvent(4); w.postNullEvent();\n"
                             "Console.print(w.dispatchEvents(), ',', w.dispatchNextEvent(), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, app});
    EXPECT_EQ(run.exit_status, 4) << run.standard_error;
    EXPECT_EQ(run.standard_output, "true,false,-1\ntrue,true,0,-1\n4,0\n");
}

// A script may run its event loop more than once: after a quit its objects
// still post and hear events, and the code of the last quit is the exit status.
// An asynchronous trigger named REZ_QUIT is such a quit.
TEST_F(RezRun, LoopsAfterTheFirstQuitHearTheirEvents) {
    std::string plugins = Plugins();
    // The arguments of print are evaluated first, so "tick 2" appears before "00-1". The quit with
    // code 6 ends the second loop before the tick queued behind it, which is then heard at the
    // start of the third loop, ahead of "third 7". The listener for REZ_QUIT is not called, so its
    // text is missing from the expected output.
    std::string app = Write({"Looper",
                             "var Console = include('Console');\n"
                             "var Blob = include('Blob');\n"
                             "var w = CurrentWorkspace;\n"
                             "var b = new Blob();\n"
                             "b.listen('tick', function (n) { Console.print('tick ', n, '\\n'); });\n"
                             "b.listen('REZ_QUIT', function (n) { Console.print('heard REZ_QUIT\\n'); });\n"
                             "w.postQuitEvent(1);\n"
                             "Console.print('first ', w.dispatchEvents(), '\\n');\n"
                             "b.triggerAsync(b, 'tick', 2); w.postNullEvent();\n"
                             "Console.print(w.dispatchOneEvent(), w.dispatchOneEvent(), w.dispatchNextEvent(), '\\n');\n"
                             "b.triggerAsync(b, 'REZ_QUIT', 6); b.triggerAsync(b, 'tick', 3);\n"
                             "Console.print('second ', w.dispatchEvents(), '\\n');\n"
                             "w.postQuitEvent(7);\n"
                             "Console.print('third ', w.dispatchEvents(), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, app});
    EXPECT_EQ(run.exit_status, 7) << run.standard_error;
    EXPECT_EQ(run.standard_output, "first 1\ntick 2\n00-1\nsecond 6\ntick 3\nthird 7\n");
}

TEST_F(RezRun, MakingAComponentFromItsPackageIsTracedUnderScriptComp) {
    std::string app = Write({"Traced", "var x = 1;\n"});
    // The log type is given in lower case, while the lines it produces start with "ScriptComp".
    radiz_test::ProgramResult run = Rez({"-l", "scriptcomp", app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    // Each message is preceded by a row of 67 stars. The output is compared exactly, so the inner
    // runs of spaces and the space before a line end in the messages below matter.
    const std::string stars = "ScriptComp:" + std::string(67, '*') + "\n";
    EXPECT_EQ(run.standard_output, stars + "ScriptComp: Beginning of RezScriptComp::RezScriptComp\n" + stars +
                                       "ScriptComp: AFTER !RezLoader_LoadRadiz(strRadizFile, pRadiz)\n" + stars +
                                       "ScriptComp: AFTER     VFS_ContentType code = pRadiz->GetCode(info); \n" + stars +
                                       "ScriptComp: AFTER     for (int ii = 0; ii < attrs.size(); ii++) \n");
}

TEST_F(RezRun, EmbeddedFilesAreListedUnderVfsPaths) {
    std::string plugins = Plugins();
    // The application joins the global VFS before the plug-in it includes, so roots[0] is its own
    // entry.
    std::string app = Write({"Files",
                             "var Console = include('Console');\n"
                             "var vfs = CurrentWorkspace.vfs;\n"
                             "var roots = vfs.getDirEntries('vfs://');\n"
                             "var mine = 'vfs://' + roots[0];\n"
                             "Console.print(roots.join(','), '\\n');\n"
                             "Console.print(vfs.getDirEntries(mine).join(','), '|', vfs.getDirEntries(mine + '/docs').join(','), '\\n');\n"
                             "Console.print(vfs.entryIsFile(mine + '/docs/readme.txt'), ',', vfs.entryIsDir(mine + '/docs'), ',',\n"
                             "  vfs.entryExists(mine + '/Docs'), ',', vfs.getCompInfo(mine)[0], '\\n');\n"
                             "Console.print(vfs.getCompInfo('vfs://Nobody99') === null, ',', vfs.getNumEntries(''), '\\n');\n",
                             {{"docs/readme.txt", "read me"}, {"docs/guide.txt", "guide"}, {"logo.png", "png"}}});
    radiz_test::ProgramResult run = Rez({"-p", plugins, app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    std::string out = run.standard_output;
    ASSERT_EQ(out.rfind("Files", 0), 0u) << out;
    // The names carry a number that the test doesn't fix in advance, so the root is read from the
    // output, up to the first comma.
    std::string root = out.substr(0, out.find(','));
    // Everything after "Files", which is five characters long, is the number, and Console must
    // have the next one: Files0 would go with Console1. The files are expected in alphabetical
    // order, although readme.txt was given to the writer before guide.txt.
    EXPECT_EQ(out, root + ",Console" + std::to_string(std::stoi(root.substr(5)) + 1) +
                       "\ndocs,logo.png|guide.txt,readme.txt\ntrue,true,false,Files\ntrue,0\n");
}

TEST_F(RezRun, MisusedVfsMethodIsAUsageErrorThatStopsTheScript) {
    // Status 9 would mean that the script ran on after the wrong call.
    std::string app = Write({"Misuse", "CurrentWorkspace.vfs.entryExists();\nCurrentWorkspace.exit(9);\n"});
    // The usage message is looked for on standard output because that is where the log chosen with
    // -l goes.
    radiz_test::ProgramResult run = Rez({"-l", "err", app});
    EXPECT_NE(run.exit_status, 9);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.standard_output.find("The method entryExists was used incorrectly.  The correct usage is: "
                                       "entryExists(file or dir name)"),
              std::string::npos)
        << run.standard_output;
}

TEST_F(RezRun, MissingAndDamagedPackagesFailCleanly) {
    radiz_test::ProgramResult missing = Rez({dir.File("nothing.radiz")});
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_EQ(missing.standard_error, "FATAL ERROR: Application file " + dir.File("nothing.radiz") + " does not exist.\n");

    // The script asks for status 0, so a damaged package that ran anyway would show in the exit
    // status.
    std::string app = Write({"Damaged", "CurrentWorkspace.exit(0);\n", {{"data.txt", "some data"}}});
    std::string bytes = radiz_test::ReadWholeFile(app);
    // Cutting the file in half leaves a readable beginning without its end.
    radiz_test::WriteWholeFile(app, bytes.substr(0, bytes.size() / 2));
    radiz_test::ProgramResult truncated = Rez({app});
    EXPECT_EQ(truncated.exit_status, 255);
    // rfind with position 0 matches at the very start or not at all. The reason after the colon is
    // left open here; the tests of undecodable code check exact reasons.
    EXPECT_EQ(truncated.standard_error.rfind("FATAL ERROR: Failed to start app " + app + ": ", 0), 0u)
        << truncated.standard_error;

    radiz_test::WriteWholeFile(app, "not a package at all");
    radiz_test::ProgramResult garbage = Rez({app});
    EXPECT_EQ(garbage.exit_status, 255);
    EXPECT_NE(garbage.standard_error.find("FATAL ERROR: Failed to start app"), std::string::npos);
}

TEST_F(RezRun, UncaughtScriptExceptionFailsTheRun) {
    // Just the error's own text and a non-zero status are required, not a particular status or
    // wording around it.
    std::string app = Write({"Thrower", "throw new Error('gave up');\n"});
    radiz_test::ProgramResult run = Rez({app});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.standard_error.find("gave up"), std::string::npos) << run.standard_error;
}

TEST_F(RezRun, ComponentObjectsSeeTheirOwnPackageAsLocalVfs) {
    std::string plugins = Plugins();
    // The component reaches its files in two ways: mine uses the vfs property of the instance, and
    // scope uses the bare name vfs, which also means the component's own package.
    Write({"Lister",
           "function init() {}\n"
           "function mine() { return this.vfs.getDirEntries('/').join(',') + '|' +\n"
           "  this.vfs.convertToGlobalPath('notes/readme.txt') + '|' + this.vfs.convertToGlobalPath('nothing') + '|' +\n"
           "  this.vfs.entryIsDir('/') + '|' + typeof this.vfs.getCompInfo; }\n"
           "function scope() { return vfs.getDirEntries('notes').join(','); }\n",
           {{"notes/readme.txt", "read me"}, {"top.txt", "top"}},
           {"--property", "init=CONSTRUCTOR", "--property", "mine=METHOD,INSTANCE", "--property",
            "scope=METHOD,INSTANCE"}},
          "comps");
    // Components are listed in the order they joined: the application, Console, then Lister at
    // index 2. That root is replaced by ROOT because its number is not fixed.
    std::string app = Write({"Viewer",
                             "var Console = include('Console');\n"
                             "var Lister = include('Lister');\n"
                             "var l = new Lister();\n"
                             "var root = CurrentWorkspace.vfs.getDirEntries('vfs://')[2];\n"
                             "Console.print(l.mine().replace(root, 'ROOT'), '\\n', l.scope(), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File("comps"), app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    // The empty field between two bars is the answer for a path that does not exist, and
    // "undefined" shows that getCompInfo is missing from a local VFS.
    EXPECT_EQ(run.standard_output, "notes,top.txt|vfs://ROOT/notes/readme.txt||true|undefined\nreadme.txt\n");
}

// Native code reads a file of a component's package on behalf of the component's
// object: the file-loading service asks the object for its local virtual file
// system and reads through the application's global one.
TEST_F(RezRun, NativeCodeLoadsVfsFilesThroughTheObjectsLocalVfs) {
    std::string plugins = Plugins({{"vfs_reader.so", VFS_READER_PLUGIN}});
    std::string blob;
    // Every byte value occurs once, so a loader that treats the file as text or stops at a zero
    // byte would be noticed.
    for (int value = 0; value < 256; ++value) blob += static_cast<char>(value);
    // The length is given explicitly because a string built from the literal alone would end at
    // the first zero byte. Two zeros, "tail" and the line end make 7.
    blob += std::string("\0\0tail\n", 7);
    std::string expected;
    // The bytes must be unsigned: as a negative char, 0xff shifted right would index before the
    // start of digits. The byte 0xa7 becomes "a7".
    for (unsigned char byte : blob) {
        static const char digits[] = "0123456789abcdef";
        expected += digits[byte >> 4];
        expected += digits[byte & 0x0f];
    }
    // The empty file is included to tell an empty result from a missing one: the script would
    // print "[null]" if loading it failed.
    Write({"Holder", "function init() {}\n", {{"data/blob.bin", blob}, {"empty.txt", ""}},
           {"--property", "init=CONSTRUCTOR"}},
          "comps");
    // The component may be left out of the URL or given by its plain name, without the number that
    // its entry in the global VFS carries. Both forms must return the same bytes.
    std::string app = Write({"Reader",
                             "var Console = include('Console');\n"
                             "var Holder = include('Holder');\n"
                             "var VfsReader = include('VfsReader');\n"
                             "var h = new Holder();\n"
                             "function show(text) { Console.print(text === null ? 'null' : text, '\\n'); }\n"
                             // no component named: the object's own package
                             "show(VfsReader.load(h, 'vfs:///data/blob.bin'));\n"
                             "show(VfsReader.load(h, 'vfs://Holder/data/blob.bin'));\n"
                             "show('[' + VfsReader.load(h, 'vfs:///empty.txt') + ']');\n"
                             "show(VfsReader.load(h, 'vfs:///data/missing.bin'));\n"
                             "show(VfsReader.load(h, 'vfs:///data'));\n"
                             // a plain object has no local virtual file system
                             "show(VfsReader.load({}, 'vfs:///data/blob.bin'));\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File("comps"), app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    // The first two lines are the same data, the third is the empty file, and the nulls stand for
    // a missing file, a directory and an object without a local VFS.
    EXPECT_EQ(run.standard_output, expected + "\n" + expected + "\n[]\nnull\nnull\nnull\n")
        << run.standard_error;
}

// The text with the first match of pattern's second group replaced.
std::string ReplaceSecondGroup(const std::string& text, const std::string& pattern, const std::string& value) {
    std::smatch match;
    // Text without a match is returned unchanged, which the caller detects by comparing it with
    // the original.
    if (!std::regex_search(text, match, std::regex(pattern))) return text;
    // The second group is left out and value takes its place. The pattern has to end with that
    // group, since anything matched after it would be lost. With CSUM="ab12" the closing quote
    // lies outside the match and is kept by the suffix.
    return match.prefix().str() + match[1].str() + value + match.suffix().str();
}

// A package whose code entry does not decode names the reader's own reason: the
// user can tell a damaged checksum from a wrong size from packed data gone bad.
TEST_F(RezRun, UndecodableCodeReportsTheReadersOwnMessage) {
    // Each case damages one thing in an otherwise valid package, so that the message can be traced
    // to it: the declared checksum, the declared size or the packed data itself.
    const struct {
        const char* name;
        std::vector<std::string> options;
        // Takes the text of a good package and returns the damaged text.
        std::function<std::string(const std::string&)> damage;
        const char* message;
    } cases[] = {
        {"wrong checksum", {},
         [](const std::string& text) { return ReplaceSecondGroup(text, "(<CODE [^>]*CSUM=\")([^\"]*)", "0123"); },
         "Checksum mismatch."},
        {"wrong size", {},
         [](const std::string& text) {
             // The real size is read first and raised by one, so SIZE="25" would become 26. The
             // number is still well formed and merely disagrees with the decoded length.
             std::smatch size;
             EXPECT_TRUE(std::regex_search(text, size, std::regex("<CODE [^>]*SIZE=\"([0-9]+)\"")));
             return ReplaceSecondGroup(text, "(<CODE [^>]*SIZE=\")([0-9]+)", std::to_string(std::stoi(size[1]) + 1));
         },
         "Size mismatch between RADIZ declaration and actual decoding"},
        {"packed data that does not unpack", {"--pack"},
         [](const std::string& text) { return ReplaceSecondGroup(text, "(<CODE>\n)([^<]*)", "AAAAAAAAAAAA\n"); },
         "Uncompression failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = Write({"Damaged", "CurrentWorkspace.exit(0);\n", {}, c.options});
        std::string text = radiz_test::ReadWholeFile(app);
        std::string damaged = c.damage(text);
        // Guards against a pattern that no longer fits what the writer produces. Without this
        // check an undamaged package would be run and the failure would be hard to explain.
        ASSERT_NE(damaged, text);
        radiz_test::WriteWholeFile(app, damaged);
        radiz_test::ProgramResult run = Rez({app});
        EXPECT_EQ(run.exit_status, 255);
        // Compares the whole output, so the reader's message must arrive with nothing added. The
        // damaged text is shown on failure.
        EXPECT_EQ(run.standard_error, "FATAL ERROR: Failed to start app " + app + ": " + c.message + "\n") << damaged;
    }
}

// The application's own top-level code reads its packaged files through its local
// "vfs" before anything else has run.
TEST_F(RezRun, ApplicationCodeUsesItsLocalVfsAtStart) {
    std::string plugins = Plugins();
    // The first statement uses vfs before even Console is included. The regular expression swaps
    // the numbered root for OWN, since the number isn't known in advance; the doubled backslashes
    // are for C++, and the script sees single ones.
    std::string app = Write({"Starter",
                             "var here = vfs.convertToGlobalPath('pages/index.html');\n"
                             "var Console = include('Console');\n"
                             "Console.print(here.replace(/^vfs:\\/\\/Starter[0-9]+\\//, 'OWN/'), '|',\n"
                             "  vfs.convertToGlobalPath('nothing.txt'), '|', vfs.entryIsFile('pages/index.html'), ',',\n"
                             "  vfs.entryIsFile('pages'), ',', vfs.entryIsFile('nothing.txt'), '|',\n"
                             "  vfs.getDirEntries('pages').join(','), '|', vfs.getDirEntries('/').join(','), '\\n');\n",
                             {{"pages/index.html", "<html></html>"}, {"pages/help.html", "help"},
                              {"messages.txt", "hello"}}});
    radiz_test::ProgramResult run = Rez({"-p", plugins, app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    // The empty field is the missing file's global path. A directory and a missing file both
    // answer false to entryIsFile, and the listings are in alphabetical order.
    EXPECT_EQ(run.standard_output, "OWN/pages/index.html||true,false,false|help.html,index.html|messages.txt,pages\n")
        << run.standard_error;
}

// A script component's property functions answer for its value properties when
// foreign code reads, writes, adds or deletes them; its own code reads and writes
// them directly. Class values live on the class object, shared by every instance.
TEST_F(RezRun, ScriptComponentPropertyFunctionsAnswerForeignCode) {
    std::string plugins = Plugins();
    // Each property function records its call in log, which belongs to the component and is shared
    // by its instances, so one report covers both a and b. addProp accepts names that start with
    // "x_" and turns down others. setProp stores nothing, so a later read shows what getProp
    // computes. bump assigns this.doubled from inside the component.
    Write({"Gauge",
           "var created = 0;\n"
           "var log = [];\n"
           "function init(level) { created++; this.level = level; }\n"
           "function addProp(name, onClass) { log.push('add ' + name); return name.indexOf('x_') == 0; }\n"
           "function getProp(name, onClass) {\n"
           "  log.push('get ' + name + (onClass ? ' class' : ''));\n"
           "  if (name == 'created') return created;\n"
           "  if (name == 'doubled') return this.level * 2;\n"
           "  return 'computed ' + name;\n"
           "}\n"
           "function setProp(name, value, onClass) { log.push('set ' + name + '=' + value); }\n"
           "function delProp(name, onClass) { log.push('delete ' + name); }\n"
           "function bump() { this.doubled = 99; return this.doubled; }\n"
           "function report() { return log.join(';'); }\n",
           {},
           {"--property", "init=CONSTRUCTOR", "--property", "addProp=ADDPROPERTYMETHOD", "--property",
            "getProp=GETPROPERTYMETHOD", "--property", "setProp=SETPROPERTYMETHOD", "--property",
            "delProp=DELPROPERTYMETHOD", "--property", "doubled=VALUE,INSTANCE", "--property", "limit=VALUE,INSTANCE",
            "--property", "created=VALUE,CLASS", "--property", "bump=METHOD,INSTANCE", "--property",
            "report=METHOD,CLASS"}},
          "comps");
    // Levels 3 and 5 give doubled values of 6 and 10. Two constructions make created 2, and the
    // third makes it 3. limit reads as "computed limit" although 7 was assigned, because getProp
    // answers for it. bump returns its own 99, not 3 * 2, since the component's code bypasses the
    // functions. The refused name plain is kept on the object as an ordinary property, and
    // created, a class value, reads as null on an instance.
    std::string app = Write({"Meter",
                             "var Console = include('Console');\n"
                             "var Gauge = include('Gauge');\n"
                             "var a = new Gauge(3);\n"
                             "var b = new Gauge(5);\n"
                             "Console.print(a.doubled, ',', b.doubled, '|');\n"
                             "a.limit = 7;\n"
                             "Console.print(a.limit, '|');\n"
                             "delete a.doubled;\n"
                             "Console.print(Gauge.created, ',', a.bump(), ',', a.level, '|');\n"
                             "a.x_color = 'red';\n"
                             "a.plain = 1;\n"
                             "Console.print(a.x_color, ',', a.plain, ',', a.created === null, '|');\n"
                             "new Gauge(1);\n"
                             "Console.print(Gauge.created, '\\n', Gauge.report(), '\\n');\n"});
    radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File("comps"), app});
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    // The log has no entry for bump's write or read, nor any set or get for plain after its add
    // was refused. The last entry is there because print's arguments are evaluated from left to
    // right: Gauge.created is read before report is called.
    EXPECT_EQ(run.standard_output,
              "6,10|computed limit|2,99,3|computed x_color,1,true|3\n"
              "get doubled;get doubled;set limit=7;get limit;delete doubled;get created class;"
              "add x_color;set x_color=red;add plain;get x_color;add created;get created class\n")
        << run.standard_error;
}

// What an application leaves behind when it quits: objects with script handlers
// in their event tables, components with their private and class objects, events
// still queued. Made after a large data set, they sit in the engine's newest heap
// chunks, which the engine gives back to the system as it shuts down; each must
// be let go of before that, or rez ends with a crash instead of the quit code.
TEST_F(RezRun, WhatAQuittingApplicationLeavesIsReleasedBeforeItsEngineGoes) {
    std::string plugins = Plugins();
    // The constructor also stores an array, so an instance holds on to a second object.
    Write({"Keeper",
           "function init(n) { this.n = n; this.kept = [n]; }\n"
           "function count() { return this.n; }\n",
           {},
           {"--property", "init=CONSTRUCTOR", "--property", "count=METHOD,INSTANCE"}},
          "comps");
    // The data set comes first in every script, so the objects under test are created when the
    // heap has already grown.
    const std::string data = "var data = [];\n"
                             "for (var i = 0; i < 400000; i++) data.push({n: i, text: 'row ' + i});\n";
    // Status 3 comes from this quit, so a crash during shutdown can't be mistaken for success.
    const std::string quit = "CurrentWorkspace.postQuitEvent(3);\nCurrentWorkspace.dispatchEvents();\n";
    // Each script leaves a different kind of object alive. The last one posts a quit of its own
    // before the tick: the loop ends at that first quit, and both the tick and the quit appended
    // below are still queued when rez shuts down.
    const struct {
        const char* left;
        std::string script;
    } cases[] = {
        {"a native object listening with a script function",
         "var Blob = include('Blob');\nvar b = new Blob();\n"
         "b.listen('tick', function () { return data.length; });\n"},
        {"a native component and its instance", "var Blob = include('Blob');\nvar b = new Blob(4);\n"},
        {"a subscription of one object to another's event",
         "var Blob = include('Blob');\nvar a = new Blob(); var b = new Blob();\n"
         "a.subscribe(b, 'changed', function () { return data.length; });\n"},
        {"a script component, its class and an instance", "var Keeper = include('Keeper');\nvar k = new Keeper(2);\n"},
        {"events still queued behind the quit",
         "var Blob = include('Blob');\nvar b = new Blob();\n"
         "b.listen('tick', function () { return 1; });\n"
         "CurrentWorkspace.postQuitEvent(3);\nb.triggerAsync(b, 'tick', data.length);\n"},
    };
    for (const auto& c : cases) {
        // The order matters: data first, then the objects, then the quit that ends the script.
        std::string app = Write({"Quitter", data + c.script + quit});
        radiz_test::ProgramResult run = Rez({"-p", plugins, "-p", dir.File("comps"), app});
        EXPECT_EQ(run.exit_status, 3) << c.left << "\n" << run.standard_error;
        // Standard error must be empty as well, so complaints during shutdown fail the case even
        // when the status is right.
        EXPECT_EQ(run.standard_error, "") << c.left;
    }
}
