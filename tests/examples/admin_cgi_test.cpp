// The administration application's launcher admin-cgi, started the way the
// web server starts a mapped program (under a page's name, the query's words
// as arguments, the body in a file as standard input): the CGI environment the
// program gets, and the pages it answers itself when the configuration cannot
// be used, in which case the program never runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/program_copy.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using rez_test::ReadWholeFile;
using rez_test::WriteWholeFile;

// Builds a small installation in a scratch directory and checks what passes through the launcher.
// SetUp writes stub programs, a rule file and launch.conf, then has the launcher fill cgi-bin with
// links to itself. Request starts one of those links; the launcher takes program and page from the
// link's name, reads its settings and either runs the stub, whose output echoes its environment
// and input, or prints an error page. Tests change the settings or a stub between requests, and
// Runs tells whether a stub was started.
class AdminCgi : public ::testing::Test {
protected:
    // The scratch directory is opened to other users first, because some requests run as nobody
    // and must reach the links, the settings and the launcher's copy below it.
    void SetUp() override {
        ::chmod(scratch_.path().c_str(), 0755);
        programs_ = scratch_.File("programs");
        bin_ = scratch_.File("cgi-bin");
        ASSERT_EQ(::mkdir(programs_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(bin_.c_str(), 0755), 0);
        // a program that shows what it was given and records that it ran
        for (const char* program : {"serverconfig", "proxyconfig", "helppages"}) {
            const std::string path = programs_ + "/" + program;
            // The stub first adds a line to the runs file, then prints each variable as
            // NAME=[value]. An absent variable prints as [unset] and an empty one as [], so the
            // tests can tell them apart. Its argument count and standard input come last.
            WriteWholeFile(path, "#!/bin/sh\necho ran >> '" + scratch_.File("runs") + "'\n"
                                 "printf 'Content-type: text/plain\\n\\n'\n"
                                 "for v in REQUEST_METHOD CONTENT_LENGTH QUERY_STRING PATH_INFO SCRIPT_NAME PACKAGE_TYPE "
                                 "SERVER_ROOT RULE_FILE LC_ALL LANG; do eval \"printf '%s=[%s]\\n' $v \\\"\\${$v-unset}\\\"\"; done\n"
                                 "printf 'argv0=[%s] args=%s\\n' \"$0\" \"$#\"\nprintf 'stdin=['; cat; printf ']\\n'\n");
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        }
        // The rule file must exist before any request that expects its stub to run, since the
        // launcher answers with an error page when it cannot use the file.
        conf_ = scratch_.File("kovproxy.conf");
        WriteWholeFile(conf_, "Port 80\n");
        Settings("PROGRAMS=" + programs_ + "\nRULE_FILE=" + conf_ + "\nSERVER_ROOT=/srv/root\n");
        // a copy with its libraries, which nobody can run wherever the build is
        launcher_ = rez_test::CopyForAnyUser(ADMIN_CGI, scratch_.File("launcher"));
        rez_test::ChildOptions options;
        options.extra_environment = launcher_.environment;
        // The links are made by the launcher itself, so these tests depend on its --links mode
        // working; a failure here stops the test at once.
        const rez_test::ChildResult linked = rez_test::RunChild({launcher_.program, "--links", bin_}, options);
        ASSERT_EQ(linked.exit_status, 0) << linked.err;
    }

    // The file sits beside the program folders in cgi-bin, so that folder must exist first. A
    // request made after a change sees the new text without the links being made again.
    void Settings(const std::string& text) { WriteWholeFile(bin_ + "/launch.conf", text); }

    // The page's program run for one request; `user` runs it as another user.
    rez_test::ChildResult Request(const std::string& page, const std::vector<std::string>& words = {},
                                  const std::string& body = "", const std::vector<std::string>& user = {}) {
        // The body file is rewritten for each request, even with an empty body, so no input is
        // left over from the request before.
        const std::string input = scratch_.File("body");
        WriteWholeFile(input, body);
        // The words in user go in front as a command of their own, such as setpriv with its
        // options, which then starts the link; an empty list starts it directly.
        std::vector<std::string> argv = user;
        argv.push_back(bin_ + "/" + page);
        argv.insert(argv.end(), words.begin(), words.end());
        rez_test::ChildOptions options;
        options.input_path = input;
        options.extra_environment = launcher_.environment;
        return rez_test::RunChild(argv, options);
    }

    // Each stub start adds one line, so equal counts before and after a request mean that no stub
    // using this script ran.
    int Runs() {
        const std::string runs = ReadWholeFile(scratch_.File("runs"));
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    rez_test::TempDir scratch_;
    // The copy needs its environment to find its libraries, so each run of it or of a link to it
    // must pass that along.
    rez_test::ProgramCopy launcher_;
    std::string programs_, bin_, conf_;
};

TEST_F(AdminCgi, LinksEveryPageOfTheProgramsToItself) {
    for (const char* program : {"serverconfig", "proxyconfig", "helppages"}) {
        // The same page names are expected under all three programs, even a help page such as
        // HLPBASIC under serverconfig.
        for (const char* page : {"BASIC", "ZAL_INTRO", "CACHE", "HLPBASIC", "HLTFRAME"}) {
            char target[4096] = {};
            // One byte is held back because readlink writes no terminating zero; the zeroed array
            // then ends the string.
            const ssize_t length = ::readlink((bin_ + "/" + program + "/" + page).c_str(), target, sizeof(target) - 1);
            ASSERT_GT(length, 0) << program << "/" << page;
            char self[4096] = {};
            // The links hold the launcher's resolved path, so the expected side must be resolved
            // too, or a symbolic link in the scratch path would make equal files look different.
            ASSERT_NE(::realpath(launcher_.program.c_str(), self), nullptr);
            EXPECT_EQ(std::string(target), std::string(self));
        }
    }
    // made again over old links, as a start after a move of the launcher does
    rez_test::ChildOptions options;
    options.extra_environment = launcher_.environment;
    // The links exist already at this point, and plain symlink calls would fail with EEXIST, so
    // the launcher has to cope with old ones.
    EXPECT_EQ(rez_test::RunChild({launcher_.program, "--links", bin_}, options).exit_status, 0);
}

TEST_F(AdminCgi, SetsTheEnvironmentOfTheRequest) {
    const struct {
        const char* name;
        const char* page;
        std::vector<std::string> words;
        std::string body;
        // Each entry is a piece of the stub's output. The posted body is 29 bytes long, hence
        // CONTENT_LENGTH=[29]; an empty body gives GET with no length at all. The query words are
        // joined again with a plus sign, and % and < are escaped as %25 and %3C while = and &
        // stay, so the program can decode the query once more. It gets no arguments itself, hence
        // args=0.
        std::vector<std::string> lines;
    } cases[] = {
        {"a plain page",
         "serverconfig/BASIC",
         {},
         "",
         {"REQUEST_METHOD=[GET]", "CONTENT_LENGTH=[unset]", "QUERY_STRING=[unset]", "PATH_INFO=[/BASIC]",
          "SCRIPT_NAME=[/cgi-bin/serverconfig]", "PACKAGE_TYPE=[4]", "SERVER_ROOT=[/srv/root]",
          "RULE_FILE=[" + conf_ + "]", "programs/serverconfig] args=0", "stdin=[]"}},
        {"a posted form",
         "proxyconfig/CACHE",
         {},
         "NumClients=4&PUSHBUTTON=Apply",
         {"REQUEST_METHOD=[POST]", "CONTENT_LENGTH=[29]", "PATH_INFO=[/CACHE]", "SCRIPT_NAME=[/cgi-bin/proxyconfig]",
          "stdin=[NumClients=4&PUSHBUTTON=Apply]"}},
        // the server decoded the query and split it at its blanks
        {"a query in words", "helppages/HLPFRAME", {"page=HLP", "BASIC&x=a%b<"}, "",
         {"REQUEST_METHOD=[GET]", "QUERY_STRING=[page=HLP+BASIC&x=a%25b%3C]", "PATH_INFO=[/HLPFRAME]", "args=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rez_test::ChildResult result = Request(c.page, c.words, c.body);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // Searching for pieces keeps the check independent of the order in which the stub prints
        // its variables.
        for (const std::string& line : c.lines) EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    // Without this setting the first case got 4, so 0 shows that a given value wins over the
    // default and is not mistaken for a missing one.
    Settings("PROGRAMS=" + programs_ + "\nRULE_FILE=" + conf_ + "\nSERVER_ROOT=/srv/root\nPACKAGE_TYPE=0\n");
    EXPECT_NE(Request("serverconfig/BASIC").out.find("PACKAGE_TYPE=[0]"), std::string::npos);
    // the chosen language's locale, over whatever locale the application has
    Settings("PROGRAMS=" + programs_ + "\nRULE_FILE=" + conf_ + "\nLOCALE=de_DE.UTF-8\n");
    // Both variables are checked because LC_ALL overrides LANG, and an inherited LC_ALL would
    // otherwise undo the chosen language.
    const std::string german = Request("proxyconfig/CACHE").out;
    EXPECT_NE(german.find("LC_ALL=[de_DE.UTF-8]"), std::string::npos) << german;
    EXPECT_NE(german.find("LANG=[de_DE.UTF-8]"), std::string::npos);
}

TEST_F(AdminCgi, AnswersItselfWhenTheConfigurationCannotBeUsed) {
    const std::string included = scratch_.File("caching.conf");
    const std::string locked = scratch_.File("locked");
    // A folder of its own separates the two refusals: here nobody may write the file, so only the
    // folder's 0755 mode is left to object to.
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    WriteWholeFile(locked + "/kovproxy.conf", "Port 80\n");
    ::chmod((locked + "/kovproxy.conf").c_str(), 0666);  // the file may be written, its folder not
    const struct {
        const char* name;
        std::string rule_file, conf, message;
        // Filled only for the permission cases, where nobody is needed because root would be let
        // through.
        std::vector<std::string> user;
    } cases[] = {
        {"missing", scratch_.File("none.conf"), "",
         "The configuration file " + scratch_.File("none.conf") + " cannot be used: No such file or directory.", {}},
        {"included file missing", conf_, "Port 80\nConfigFile " + included + "\n",
         "The configuration file " + included + " cannot be used: No such file or directory.", {}},
        {"a folder", scratch_.path(), "", "The configuration file " + scratch_.path() + " is not a regular file.", {}},
        {"not writable", conf_, "Port 80\n",
         "The configuration file " + conf_ + " cannot be written: Permission denied.",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}},
        {"its folder not writable", locked + "/kovproxy.conf", "",
         "The folder " + locked + " of the configuration file " + locked + "/kovproxy.conf cannot be written: Permission denied.",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty conf leaves the rule file as the case before left it. The \"not writable\" case
        // writes plain text again, or the missing include from the second case would be reported
        // in its place.
        if (!c.conf.empty()) WriteWholeFile(conf_, c.conf);
        Settings("PROGRAMS=" + programs_ + "\nRULE_FILE=" + c.rule_file + "\nSERVER_ROOT=/srv/root\n");
        // The count is taken anew for each case, as only its change matters.
        const int runs = Runs();
        const rez_test::ChildResult result = Request("serverconfig/BASIC", {}, "UserID=www", c.user);
        // The launcher still exits with 0, since the error page is a complete answer to the
        // request.
        ASSERT_EQ(result.exit_status, 0) << result.err;
        // Searching backwards from position 0 can only match at the very start, so nothing may be
        // printed ahead of the header.
        EXPECT_EQ(result.out.rfind("Content-type: text/html\n", 0), 0u) << result.out;
        EXPECT_NE(result.out.find("id='launch-error'"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.message << "\n" << result.out;
        EXPECT_EQ(Runs(), runs) << "the program ran";
    }
    EXPECT_NE(::access(scratch_.File("none.conf").c_str(), F_OK), 0) << "a missing file is not made";
    // help pages read no configuration
    EXPECT_NE(Request("helppages/HLPBASIC").out.find("PATH_INFO=[/HLPBASIC]"), std::string::npos);
    // a program that is not there
    Settings("PROGRAMS=" + scratch_.File("nowhere") + "\nRULE_FILE=" + conf_ + "\n");
    // The rule file is made usable again, so the only thing left to fail is the program's path.
    WriteWholeFile(conf_, "Port 80\n");
    const std::string missing = Request("serverconfig/BASIC").out;
    EXPECT_NE(missing.find("The configuration program " + scratch_.File("nowhere") + "/serverconfig cannot be started"),
              std::string::npos)
        << missing;
}

// The application serves the programs under a prefix of each administrator's
// login, so the programs' own absolute links must lead to the same prefix.
TEST_F(AdminCgi, MakesTheProgramsOwnLinksRelative) {
    // This stub prints two links in quoted attributes, one mention in running text and one
    // unquoted link.
    WriteWholeFile(programs_ + "/helppages",
                   "#!/bin/sh\nprintf 'Content-type: text/html\\n\\n'\n"
                   "printf \"<a href='/cgi-bin/helppages/HLPBASIC#top'>help</a>\\n\"\n"
                   "printf '<form action=\"/cgi-bin/serverconfig/BASIC\">\\n'\n"
                   "printf 'see /cgi-bin/ in the text, and <a href=/cgi-bin/x>\\n'\n");
    ASSERT_EQ(::chmod((programs_ + "/helppages").c_str(), 0755), 0);
    const rez_test::ChildResult result = Request("helppages/HLPBASIC");
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // Only the quoted attributes change. From a page at helppages/HLPBASIC, ../serverconfig/BASIC
    // leads to the sibling program under whatever prefix the page was served. Comparing the whole
    // output also shows that the header and the rest pass through unaltered.
    EXPECT_EQ(result.out, "Content-type: text/html\n\n<a href='../helppages/HLPBASIC#top'>help</a>\n"
                          "<form action=\"../serverconfig/BASIC\">\nsee /cgi-bin/ in the text, and <a href=/cgi-bin/x>\n");
}

TEST_F(AdminCgi, SaysSoWhenTheProgramCannotBeExecuted) {
    // The file exists and is executable, so the failure appears only when the system tries to
    // start it; the missing interpreter is what gives \"No such file or directory\".
    WriteWholeFile(programs_ + "/serverconfig", "#!/no/such/interpreter\n");
    ASSERT_EQ(::chmod((programs_ + "/serverconfig").c_str(), 0755), 0);
    const std::string page = Request("serverconfig/BASIC").out;
    EXPECT_NE(page.find("id='launch-error'"), std::string::npos) << page;
    EXPECT_NE(page.find("cannot be started: No such file or directory."), std::string::npos) << page;
}

TEST_F(AdminCgi, RefusesToRunUnderAnyOtherName) {
    // The launcher is started by its own path and not through a link, so there is no program and
    // page to take from its name.
    const rez_test::ChildResult result = rez_test::RunChild({ADMIN_CGI});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("usage"), std::string::npos);
}

}  // namespace
