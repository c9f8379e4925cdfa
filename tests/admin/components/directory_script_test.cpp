// Directory scripts run by the real rez: listings against ls, directories made and
// removed, the application's vfs:// directories, and the current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "package_run.h"
#include "process/whole_file.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// The text goes into the script source unescaped, so it must hold no single quote, backslash or
// line break; the tests here pass only the path of the run's directory.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// gtest builds a new fixture for each test, so a test may add or remove entries without upsetting
// the next one. SetUp makes the real directories on disk, while Setup, which differs from it only
// in case, returns the script text that tests put in front of their own.
class DirectoryScript : public ::testing::Test {
protected:
    // A fatal assertion in here keeps gtest from running the test body, so the tests can rely on a
    // complete tree.
    void SetUp() override {
        tree = run.File("tree");
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        // Four files and the two directories below make six entries; with "." and ".." a listing
        // has eight. ListingCases counts on that number and on 8 being the first index past the
        // end, so adding a name here means changing it there.
        for (const char* name : {"a.txt", "b", "zeta", "with blank"}) rez_test::WriteWholeFile(tree + "/" + name, name);
        for (const char* name : {"sub", "other"}) ASSERT_EQ(mkdir((tree + "/" + name).c_str(), 0755), 0);
    }
    // listing() joins the entries in index order and puts a slash after whatever isEntryAFile
    // denies, which is the form that "ls -p" prints. An empty subdirectory therefore comes out as
    // "./|../".
    std::string Setup() const {
        return "var Directory = include('Directory');\nvar File = include('File');\n"
               "var dir = " + Quoted(run.path()) + ";\nvar tree = dir + '/tree';\nvar d, e;\n"
               "function listing(o) { var names = [];\n"
               "  for (var i = 0; i < o.numEntries; i++) names.push(o.getEntry(i) + (o.isEntryAFile(i) ? '' : '/'));\n"
               "  return names.join('|'); }\n";
    }
    PackageRun run{{BASICS_PLUGIN}};
    std::string tree;
};

}  // namespace

TEST_F(DirectoryScript, ListingsFollowTheDirectoryOrderOfLs) {
    // The script prints no line end of its own, because the output is compared with a joined
    // string that has none either.
    const std::string out = CleanOutput(run.Run(Setup() +
                                                "var Console = include('Console');\n"
                                                "d = new Directory(tree);\n"
                                                "Console.print(listing(d));\n"));
    // ls -f lists in directory order with "." and ".."; -p marks directories
    const rez_test::ChildResult ls = rez_test::RunChild({"ls", "-f", "-p", "-1", tree});
    ASSERT_EQ(ls.exit_status, 0);
    std::string expected;
    std::istringstream lines(ls.out);
    // The bar goes in front of every line but the first, so the lines "./" and "../" become
    // "./|../", the same form as listing() gives. This works because no name in the tree contains
    // a line break.
    for (std::string line; std::getline(lines, line);) expected += (expected.empty() ? "" : "|") + line;
    EXPECT_EQ(out, expected);
    // The added bars make the search match whole entries, the first and the last included. Without
    // them "./" would also be found inside "../".
    EXPECT_NE(("|" + out + "|").find("|./|"), std::string::npos) << out;
    EXPECT_NE(("|" + out + "|").find("|../|"), std::string::npos) << out;
}

TEST_F(DirectoryScript, ListingCases) {
    rez_test::ChildOptions options;
    // The cases that open 'tree' and '.' use relative paths, which resolve only if rez starts in
    // the directory that holds the tree.
    options.working_directory = run.path();
    // String results are expected in quotes, numbers and booleans bare. JavaScript's join turns
    // null and undefined into nothing, so four refused getEntry calls read as ",,,". Assigning 3
    // to numEntries leaves it at 8, and a failed enumerate leaves the object "empty" with no
    // entries.
    ExpectCases(run, Setup(),
                {
                    {"[new Directory().toString(), new Directory().numEntries].join()", "\"empty,0\""},
                    {"(d = new Directory(tree), d.numEntries)", "8"},
                    {"(d = new Directory(tree), d.toString() == tree)", "true"},
                    {"(d = new Directory(tree), [d.getEntry(8), d.getEntry('x'), d.getEntry(-1), d.getEntry()].join())",
                     "\",,,\""},
                    {"(d = new Directory(tree), [d.isEntryAFile(8), d.isEntryAFile('x')].join())", "\"false,false\""},
                    // reading by index backwards and forwards gives the same entries
                    {"(d = new Directory(tree), [d.getEntry(5), d.getEntry(1), d.getEntry(5)].join() =="
                     " [d.getEntry(5), d.getEntry(1), d.getEntry(5)].join())",
                     "true"},
                    {"(d = new Directory(tree), d.enumerate(dir + '/missing'), [d.numEntries, d.toString()].join())",
                     "\"0,empty\""},
                    {"(d = new Directory(tree), d.numEntries = 3, d.numEntries)", "8"},
                    {"(d = new Directory(tree.replace(/\\//g, '\\\\')), d.numEntries)", "8"},
                    {"(d = new Directory('tree'), d.toString() == Directory.getCurrentDirectory() + '/tree')", "true"},
                    {"(d = new Directory('.'), d.toString() == Directory.getCurrentDirectory() + '/')", "true"},
                    {"(d = new Directory(tree + '/a.txt'), d.toString())", "\"empty\""},  // a file is no directory
                    {"(d = new Directory(), d.enumerate(tree + '/sub'), listing(d))", "\"./|../\""},
                },
                {}, options);
}

TEST_F(DirectoryScript, MakingTestingAndRemovingDirectories) {
    // The cases build on each other's directories and must keep their order: the first makes
    // 'made', the second expects a refusal because it exists, and a later one removes it. Removing
    // the tree fails because it still has entries, and a missing argument gives false.
    ExpectCases(run, Setup() + "d = new Directory();\n",
                {
                    {"[d.createDirectory(dir + '/made'), d.directoryExists(dir + '/made')].join()", "\"true,true\""},
                    {"[d.createDirectory(dir + '/made'), d.createDirectory(dir + '/no/such/parent')].join()",
                     "\"false,false\""},
                    {"[d.createDirectory(dir.replace(/\\//g, '\\\\') + '\\\\slashed'), d.directoryExists(dir + '/slashed')].join()",
                     "\"true,true\""},
                    {"[d.directoryExists(tree + '/a.txt'), d.directoryExists(dir + '/missing'), d.directoryExists('')].join()",
                     "\"false,false,false\""},
                    {"[d.removeDirectory(tree), d.removeDirectory(dir + '/made'), d.directoryExists(dir + '/made')].join()",
                     "\"false,true,false\""},
                    {"[d.createDirectory(), d.removeDirectory(), d.directoryExists(), d.enumerate()].join()",
                     "\"false,false,false,false\""},
                });
    // The script made this directory through a path written with backslashes. Finding it under the
    // plain name shows that they were taken as separators and did not become part of a name. The
    // mask drops the file type bits, leaving 0700, access for the owner alone.
    struct stat status {};
    ASSERT_EQ(stat(run.File("slashed").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(DirectoryScript, VirtualDirectoriesAreListedButNeverMadeOrRemoved) {
    // The prologue finds the application's root by looking for the one that contains docs. A
    // virtual listing has no "." or "..", so the root counts 2 entries where a real directory
    // would count 4. Their order is left open: one case sorts the names, another checks which
    // index holds docs.
    ExpectCases(run,
                Setup() +
                    "var root; CurrentWorkspace.vfs.getDirEntries('vfs://').forEach(function (r) {\n"
                    "  if (CurrentWorkspace.vfs.entryIsDir('vfs://' + r + '/docs')) root = 'vfs://' + r; });\n"
                    "d = new Directory();\n",
                {
                    {"[d.directoryExists(root), d.directoryExists(root + '/'), d.directoryExists(root + '/docs/'),"
                     " d.directoryExists('vfs://'), d.directoryExists(root + '/top.txt')].join()",
                     "\"true,true,true,true,false\""},
                    {"(d.enumerate(root + '/'), [d.toString() == root, d.numEntries].join())", "\"true,2\""},
                    {"(d.enumerate(root), [d.getEntry(0), d.getEntry(1)].sort().join())", "\"docs,top.txt\""},
                    {"(d.enumerate(root), d.getEntry(0) == 'docs' ? [d.isEntryAFile(0), d.isEntryAFile(1)].join()"
                     " : [d.isEntryAFile(1), d.isEntryAFile(0)].join())",
                     "\"false,true\""},
                    {"(d.enumerate(root + '\\\\docs'), listing(d))", "\"readme.txt\""},
                    {"(d.enumerate(root + '/none'), d.toString())", "\"empty\""},
                    {"[d.createDirectory(root + '/new'), d.removeDirectory(root + '/docs'),"
                     " d.createDirectory('vfs://x'), d.directoryExists(root + '/docs')].join()",
                     "\"false,false,false,true\""},
                },
                {{"docs/readme.txt", "read me"}, {"top.txt", "top"}});
    struct stat status {};
    EXPECT_NE(stat("vfs:", &status), 0) << "nothing made in the current directory";
}

TEST_F(DirectoryScript, CurrentDirectoryOnTheClassAndOnObjects) {
    // The order matters: the third case opens 'a.txt' after changing to the relative 'tree', which
    // is found only because the case before it went back to dir. Changes made through an object
    // are seen through the class, so both work on one current directory.
    ExpectCases(run, Setup() + "d = new Directory();\n",
                {
                    {"[Directory.setCurrentDirectory(tree), Directory.getCurrentDirectory() == tree,"
                     " d.getCurrentDirectory() == tree].join()",
                     "\"true,true,true\""},
                    {"[d.setCurrentDirectory(dir), Directory.getCurrentDirectory() == dir].join()", "\"true,true\""},
                    {"(d.setCurrentDirectory('tree'), new File('a.txt', File.READ).isOpen)", "true"},
                    {"[Directory.setCurrentDirectory(dir + '/missing'), Directory.setCurrentDirectory()].join()",
                     "\"false,false\""},
                });
}

TEST_F(DirectoryScript, NonAsciiNamesRoundTripUnderAUtf8Locale) {
    rez_test::WriteWholeFile(tree + "/caf\xc3\xa9", "x");
    rez_test::ChildOptions options;
    // LC_ALL takes precedence over LANG and the other locale variables, so the child gets UTF-8
    // whatever the test's own environment says.
    options.extra_environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    // The name has five bytes but must reach the script as four characters, the last being 0xE9;
    // undecoded bytes would give a length of 5 and leave found empty. The script then uses the
    // decoded name to find the file again, which tests the way back to bytes.
    const std::string out = CleanOutput(run.Run(
        Setup() +
            "var Console = include('Console');\n"
            "d = new Directory(tree); var found = '';\n"
            "for (var i = 0; i < d.numEntries; i++) if (d.getEntry(i).length == 4 && d.getEntry(i).charCodeAt(3) == 0xE9)"
            " found = d.getEntry(i);\n"
            "Console.print(found, ' ', new File().exists(tree + '/' + found), ' ',"
            " d.createDirectory(dir + '/\\u00fcber'), '\\n');\n",
        {}, options));
    EXPECT_EQ(out, "caf\xc3\xa9 true true\n");
    struct stat status {};
    // The literal is split because a hex escape takes in all the hex digits that follow: joined
    // up, the "be" of "ber" would be read as part of the escape.
    EXPECT_EQ(stat(run.File("\xc3\xbc" "ber").c_str(), &status), 0);
}
