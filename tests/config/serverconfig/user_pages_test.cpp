// The user pages against a fake of the proxy's user tool laid over
// /usr/sbin in lighttpd's namespace: the tool's argument vectors, its
// password file, the group files, and that the configuration stays as it is.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cgi_site.h"
#include "page_text.h"
#include "process/whole_file.h"

namespace serverconfig_test {
namespace {

// Gives each test a running server, a protect folder and a configuration that names one password
// file outside the server root. The tests compare the configuration with conf_ afterwards to show
// that the user pages leave it alone.
class UserPages : public CgiSite {
protected:
    // The protect folder is made here because some tests write the password and group files into
    // it themselves before any post. The configuration is in place before the server starts.
    void SetUp() override {
        CgiSite::SetUp();
        ::mkdir((ServerRoot() + "/protect").c_str(), 0755);
        passwd_ = ServerRoot() + "/protect/webadmin.passwd";
        group_ = ServerRoot() + "/protect/webadmin.group";
        WriteConf(conf_);
        Start();
    }
    // The leading & lets this follow any form body. The paths are not encoded, so the server root
    // may not hold characters with a meaning in a form, such as & or +.
    std::string Files() const { return "&PASSWDFILE=" + passwd_ + "&GROUPFILE=" + group_; }

    // Named by the Protection block, this password file may be used although it lies outside the
    // server root. NamesAndFilesOutsideTheirPlaceAreRefused relies on it.
    const std::string conf_ = "Port 80\nProtection Admins {\n  PasswdFile /elsewhere/named.passwd\n}\n";
    std::string passwd_, group_;
};

// No password file exists at first, so the tool is called twice: once to create it and once to add
// the user. The last argument, webuser, does not come from the form. The group file is not touched
// by these tool calls and is checked by its content.
TEST_F(UserPages, AddUserCreatesThePasswordFileThenAddsToTheGroup) {
    const Reply added = Post("/ADDUSER", "USERNAME=alice&CURPASS=s3cret&VERPASS=s3cret&GROUP=admins" + Files());
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(StatusItem(added.body, "message"), "New user alice has been successfully added");
    EXPECT_EQ(StatusItem(added.body, "type"), "1");
    EXPECT_EQ(added.body.find("s3cret"), std::string::npos) << "a password is never shown";
    EXPECT_EQ(FakeLog(), (std::vector<std::string>{"vostrel Q-create " + passwd_,
                                                   "vostrel Q-adduser " + passwd_ + " alice s3cret webuser"}));
    EXPECT_EQ(rez_test::ReadWholeFile(group_), "admins: alice\n");
    EXPECT_EQ(Conf(), conf_);

    // a second user of the same group joins its line, a new group gets its own
    Post("/ADDUSER", "USERNAME=bob&CURPASS=x&VERPASS=x&GROUP=admins&DESC=Bob" + Files());
    Post("/ADDUSER", "USERNAME=bobby&CURPASS=x&VERPASS=x&GROUP=ops" + Files());
    EXPECT_EQ(rez_test::ReadWholeFile(group_), "admins: alice, bob\nops: bobby\n");
    EXPECT_EQ(FakeLog().back(), "vostrel Q-adduser " + passwd_ + " bobby x webuser");

    // The name is looked up in the password file first. Since bob is there, the post is refused
    // and the ops line does not gain him.
    const Reply again = Post("/ADDUSER", "USERNAME=bob&CURPASS=y&VERPASS=y&GROUP=ops" + Files());
    EXPECT_EQ(StatusItem(again.body, "message"), "User bob already exists in password file " + passwd_);
    EXPECT_EQ(rez_test::ReadWholeFile(group_), "admins: alice, bob\nops: bobby\n");

    // Without a GROUP field the answer is the group file error, even though the user name is new.
    const Reply no_group = Post("/ADDUSER", "USERNAME=carol&CURPASS=y&VERPASS=y" + Files());
    EXPECT_EQ(StatusItem(no_group.body, "message"), "Error updating group file " + group_);
    EXPECT_EQ(Conf(), conf_);
}

// Each body breaks one rule: a missing name, password or verification, or two passwords that
// differ. All are reported with type 3.
TEST_F(UserPages, ChecksComeBeforeTheTool) {
    const struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"CURPASS=a&VERPASS=a", "User name was not entered"},
        {"USERNAME=u&VERPASS=a", "Password was not entered"},
        {"USERNAME=u&CURPASS=a", "Verification password was not entered"},
        {"USERNAME=u&CURPASS=a&VERPASS=b", "Password and Verification did NOT match"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const Reply reply = Post("/ADDUSER", c.body + Files());
        EXPECT_EQ(StatusItem(reply.body, "message"), c.message);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    }
    // No case may have reached the tool, or its call would be in the log.
    EXPECT_TRUE(FakeLog().empty());
}

// The two links lie inside the server root but lead out of it: one to an existing folder, the
// other to a target that does not exist. A comparison of path prefixes alone would accept both.
TEST_F(UserPages, NamesAndFilesOutsideTheirPlaceAreRefused) {
    ::symlink("/etc", (ServerRoot() + "/protect/etc").c_str());
    ::symlink("/etc/no-such-folder", (ServerRoot() + "/protect/nowhere").c_str());
    // The first three bodies hold characters that would break the files: a colon parts name and
    // password in the password file, and a comma parts the members in the group file. The others
    // name files that end up outside the server root through .. or through a link.
    const std::vector<std::string> bodies = {
        "USERNAME=a%3Ab&CURPASS=x&VERPASS=x&GROUP=g" + Files(),
        "USERNAME=a+b&CURPASS=x&VERPASS=x&GROUP=g" + Files(),
        "USERNAME=a&CURPASS=x&VERPASS=x&GROUP=g%2Ch" + Files(),
        "USERNAME=a&CURPASS=x&VERPASS=x&GROUP=g&PASSWDFILE=" + ServerRoot() + "/../outside.passwd&GROUPFILE=" + group_,
        "USERNAME=a&CURPASS=x&VERPASS=x&GROUP=g&PASSWDFILE=" + passwd_ + "&GROUPFILE=" + ServerRoot() + "/protect/etc/group",
        // folders still to be made may not lead out again, nor may a link that points nowhere yet
        "USERNAME=a&CURPASS=x&VERPASS=x&GROUP=g&PASSWDFILE=" + ServerRoot() + "/new/../../outside.passwd&GROUPFILE=" + group_,
        "USERNAME=a&CURPASS=x&VERPASS=x&GROUP=g&PASSWDFILE=" + ServerRoot() + "/protect/nowhere/x.passwd&GROUPFILE=" + group_,
    };
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        const Reply reply = Post("/ADDUSER", body);
        EXPECT_EQ(StatusItem(reply.body, "type"), "3");
    }
    // Checked after all seven bodies, so none of them started the tool.
    EXPECT_TRUE(FakeLog().empty());
    // a file that the configuration names is allowed wherever it is
    const Reply named = Post("/CHKUSER", "USERNAME=a&CURPASS=x&PASSWDFILE=%22/elsewhere/named.passwd%22");
    // The form sent the path in quotes (%22), and the tool gets it without them. This is the only
    // entry in the log, as the refused posts left none.
    EXPECT_EQ(FakeLog(), (std::vector<std::string>{"vostrel Q-check /elsewhere/named.passwd a x"}));
    EXPECT_EQ(StatusItem(named.body, "message"), "User/password a does not exist in password file /elsewhere/named.passwd");
}

// The name bob is also the beginning of bobby, so members have to be compared as whole names. The
// groups have bob as first, last and only member and not at all: he leaves the first two lines,
// the solo line goes entirely and the rest line stays.
TEST_F(UserPages, DeleteLeavesOtherMembersAndDropsEmptyGroups) {
    // The files are written directly, without the tool, so that the log holds only the calls made
    // by the posts below.
    rez_test::WriteWholeFile(passwd_, "bob:x\nbobby:y\nalice:z\n");
    rez_test::WriteWholeFile(group_, "admins: bob, bobby\nops: bobby, bob\nsolo: bob\nrest: alice\n");
    const Reply deleted = Post("/DELUSER", "USERNAME=bob" + Files());
    EXPECT_EQ(StatusItem(deleted.body, "message"), "User bob has been successfully deleted from group " + group_ +
                                                       " and password " + passwd_ + " files");
    EXPECT_EQ(rez_test::ReadWholeFile(group_), "admins: bobby\nops: bobby\nrest: alice\n");
    EXPECT_EQ(rez_test::ReadWholeFile(passwd_), "bobby:y\nalice:z\n");
    // Looked at before the next posts, which may add calls of their own.
    EXPECT_EQ(FakeLog(), (std::vector<std::string>{"vostrel Q-deluser " + passwd_ + " bob"}));

    const Reply unknown = Post("/DELUSER", "USERNAME=nobody" + Files());
    EXPECT_EQ(StatusItem(unknown.body, "message"), "Unable to delete user nobody");

    const Reply changed = Post("/CHPASSWD", "USERNAME=alice&NEWPASS=n&VERPASS=n&PASSWDFILE=" + passwd_);
    EXPECT_EQ(StatusItem(changed.body, "type"), "1");
    // Checking with the new password n shows that the change reached the file, where alice had z
    // before.
    const Reply checked = Post("/CHKUSER", "USERNAME=alice&CURPASS=n&PASSWDFILE=" + passwd_);
    EXPECT_EQ(StatusItem(checked.body, "message"), "User alice exists in password file");
    EXPECT_EQ(Conf(), conf_);
}

// A page opened without a form body proposes the files under protect and reports Ready. The paths
// are the ones the fixture builds, so both sides have to agree on them.
TEST_F(UserPages, PagesShowTheDefaultFiles) {
    const Reply add = Get("/ADDUSER");
    EXPECT_EQ(InputValue(add.body, "PASSWDFILE"), passwd_);
    EXPECT_EQ(InputValue(add.body, "GROUPFILE"), group_);
    EXPECT_EQ(StatusItem(add.body, "message"), "Ready");
    const Reply check = Get("/CHKUSER");
    EXPECT_EQ(InputValue(check.body, "PASSWDFILE"), passwd_);
    EXPECT_EQ(StatusItem(check.body, "message"), "Ready");
}

// A fresh server root: no protect folder yet. The tool makes the folders of
// a password file it creates.
class UsersOfAFreshServerRoot : public CgiSite {
protected:
    // Unlike UserPages, this makes no protect folder and writes no configuration. The fake tool is
    // put in place before the server starts.
    void SetUp() override {
        CgiSite::SetUp();
        const std::string log = Scratch() + "/fake.log";
        // The script logs its name and each argument after a blank, ending the line once. Then it
        // acts on the first argument: Q-create makes the folder and an empty file, and Q-adduser
        // appends name:password from the third and fourth arguments. Any other action is only
        // logged. The log path stands in single quotes in the script, so it may not contain one.
        WriteFake("vostrel", "#!/bin/sh\nprintf 'vostrel' >> '" + log + "'; for a in \"$@\"; do printf ' %s' \"$a\" >> '" + log +
                                 "'; done; echo >> '" + log + "'\n"
                                 "case \"$1\" in\n"
                                 "  Q-create) mkdir -p \"$(dirname \"$2\")\" && : > \"$2\" ;;\n"
                                 "  Q-adduser) echo \"$3:$4\" >> \"$2\" ;;\n"
                                 "esac\n");
        Start();
    }
};

// The paths are taken from the page and posted back, as a browser would do. Creating the password
// file also makes the protect folder, which the group file needs as well.
TEST_F(UsersOfAFreshServerRoot, TheDefaultFilesOfThePageAreMadeOnTheFirstUser) {
    const Reply page = Get("/ADDUSER");
    const std::string passwd = InputValue(page.body, "PASSWDFILE");
    const std::string group = InputValue(page.body, "GROUPFILE");
    ASSERT_EQ(passwd, ServerRoot() + "/protect/webadmin.passwd");
    const Reply added =
        Post("/ADDUSER", "USERNAME=alice&CURPASS=s3cret&VERPASS=s3cret&GROUP=admins&PASSWDFILE=" + passwd + "&GROUPFILE=" + group);
    EXPECT_EQ(StatusItem(added.body, "message"), "New user alice has been successfully added");
    EXPECT_EQ(FakeLog(), (std::vector<std::string>{"vostrel Q-create " + passwd,
                                                   "vostrel Q-adduser " + passwd + " alice s3cret webuser"}));
    EXPECT_EQ(rez_test::ReadWholeFile(passwd), "alice:s3cret\n");
    EXPECT_EQ(rez_test::ReadWholeFile(group), "admins: alice\n");
}

TEST_F(UsersOfAFreshServerRoot, AToolThatCannotStartIsNamedOnStandardError) {
    // run directly, without the fakes: there is no user tool on this machine
    ASSERT_NE(::access("/usr/sbin/vostrel", F_OK), 0);
    const std::string body = "USERNAME=alice&CURPASS=s3cret&VERPASS=s3cret&GROUP=admins&PASSWDFILE=" + ServerRoot() +
                             "/protect/webadmin.passwd&GROUPFILE=" + ServerRoot() + "/protect/webadmin.group";
    // The program gets its request as a CGI program does: details in the environment and the form
    // on standard input. CONTENT_LENGTH has to match the body, as it tells how much to read.
    const rez_test::ChildResult run = RunDirect({{"SERVER_ROOT", ServerRoot()},
                                                 {"RULE_FILE", ConfPath()},
                                                 {"PACKAGE_TYPE", "0"},
                                                 {"PATH_INFO", "/ADDUSER"},
                                                 {"REQUEST_METHOD", "POST"},
                                                 {"CONTENT_LENGTH", std::to_string(body.size())}},
                                                body);
    EXPECT_EQ(StatusItem(run.out, "message"), "Create password file failed (RC -1)");
    EXPECT_NE(run.err.find("\"/usr/sbin/vostrel\""), std::string::npos) << run.err;
    // Exactly one line is expected, so the failed start is reported once and nothing else is
    // written there.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << "no password in the log";
}

}  // namespace
}  // namespace serverconfig_test
