// OSUnix scripts run by the real rez: machine facts against uname and the
// environment, the superuser test as nobody (setpriv), and sizes on a private
// 10 GiB tmpfs (unshare -m) against df.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "package_run.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// Each script gets the class and an object o of it, so a member can be read both ways and the two
// compared.
const char* const kPrint =
    "var Console = include('Console'); var OSUnix = include('OSUnix'); var o = new OSUnix();\n";

// Cuts newlines and spaces from the end only, so "6.1.0\n" becomes "6.1.0". The empty() test has
// to come first, since back() on an empty string is undefined.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

TEST(OSUnixScript, MachineFacts) {
    PackageRun run{{BASICS_PLUGIN, OSUNIX_PLUGIN}};
    const rez_test::ChildResult uname = rez_test::RunChild({"uname", "-r"});
    ASSERT_EQ(uname.exit_status, 0);
    const std::string out = CleanOutput(run.Run(
        std::string(kPrint) +
        "Console.print(OSUnix.version, '|', o.version === OSUnix.version, '|', typeof OSUnix.isRedHat, '|',\n"
        "  typeof o.isSuSE, '|', OSUnix.distribution.length > 0, '|', OSUnix.isCurrentUserAdmin, '|',\n"
        "  (OSUnix.version = 'x', OSUnix.version !== 'x'), '\\n');\n"));
    // uname's line break must go, as the version stands first on a longer line. The administrator
    // field follows the user running the tests. The last field is true when the assigned 'x' did
    // not stick.
    EXPECT_EQ(out, Trimmed(uname.out) + "|true|boolean|boolean|true|" + (getuid() == 0 ? "true" : "false") + "|true\n");
}

TEST(OSUnixScript, TempPathFollowsTmpdirThenTmpThenSlashTmp) {
    const struct {
        std::vector<std::string> environment;
        const char* expected;
    } cases[] = {
        {{"TMPDIR=/srv/one", "TMP=/srv/two"}, "/srv/one"},
        {{"TMP=/srv/two"}, "/srv/two"},
        {{}, "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        PackageRun run{{BASICS_PLUGIN, OSUNIX_PLUGIN}};
        rez_test::ChildOptions options;
        // The base is PATH alone, so a TMPDIR or TMP set for the test run itself cannot decide the
        // third case, which must fall back to /tmp.
        options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
        options.extra_environment = c.environment;
        EXPECT_EQ(CleanOutput(run.Run(std::string(kPrint) + "Console.print(OSUnix.tempPath, '|', o.tempPath);\n", {},
                                      options)),
                  std::string(c.expected) + "|" + c.expected);
    }
}

TEST(OSUnixScript, NobodyIsNoAdministrator) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the script as nobody";
    PackageRun run{{BASICS_PLUGIN, OSUNIX_PLUGIN}};
    // nobody has to pass through this directory to reach the package and the plug-ins. 0755 allows
    // that and still leaves writing to the owner, as rez demands for plug-ins.
    ASSERT_EQ(chmod(run.path().c_str(), 0755), 0);
    const std::string package = run.Write("App", std::string(kPrint) + "Console.print(OSUnix.isCurrentUserAdmin);\n");
    ASSERT_EQ(chmod(package.c_str(), 0644), 0);
    // Changing the user needs root, hence the skip above. setpriv wants to be told what to do with
    // supplementary groups when the group changes, and root's are dropped here.
    std::vector<std::string> argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const std::string& word : run.RezCommand(package)) argv.push_back(word);
    rez_test::ChildOptions options;
    // RunChild is called directly, so the longer limit that PackageRun::Run sets does not apply
    // and is given here.
    options.timeout_ms = 120000;
    EXPECT_EQ(CleanOutput(rez_test::RunChild(argv, options)), "false");
}

TEST(OSUnixScript, SizesOnATenGibibyteTmpfsAgreeWithDf) {
    if (getuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with its own tmpfs";
    PackageRun run{{BASICS_PLUGIN, OSUNIX_PLUGIN}};
    const std::string mount_point = run.File("mounted");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    const std::string package = run.Write(
        "App", std::string(kPrint) +
                   "var at = " + "'" + mount_point + "';\n"
                   "Console.print([OSUnix.getDiskTotal(at), o.getDiskFree(at), OSUnix.getFileSize(at + '/sparse'),\n"
                   "  o.getFileSize(at + '/missing'), OSUnix.getDiskTotal(at + '/missing'), OSUnix.getFileSize()].join(' '),\n"
                   "  '\\n');\n");
    // The mount exists only in the namespace made by unshare and goes away with the shell, so
    // nothing is unmounted. truncate makes a file with a length of 5 GiB but no data.
    std::string command = "mount -t tmpfs -o size=10G rez-test " + mount_point + " && truncate -s 5G " + mount_point +
                          "/sparse && ";
    for (const std::string& word : run.RezCommand(package)) command += "'" + word + "' ";
    // df runs in the same shell, as another process would not see the mount. The && skips it when
    // rez fails, which keeps rez's exit status; tail drops the heading.
    command += "&& df -B1 --output=size,avail " + mount_point + " | tail -n 1";
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    const rez_test::ChildResult result = rez_test::RunChild({"unshare", "-m", "sh", "-c", command}, options);
    // Where mounting is refused, the chain stops before rez prints, so the output is empty. A
    // failure after some output is a real one and falls to the assertion below.
    if (result.exit_status != 0 && result.out.empty()) GTEST_SKIP() << "no private tmpfs here: " << result.err;
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::istringstream lines(result.out);
    std::string rez_line, df_line;
    std::getline(lines, rez_line);
    std::getline(lines, df_line);
    std::istringstream df(df_line);
    std::string df_size, df_avail;
    df >> df_size >> df_avail;
    EXPECT_EQ(df_size, "10737418240");
    // 5 * 2^30 is 5368709120, a size that does not fit in 32 bits. The three -1 are the missing
    // file's size, the total for a missing path and getFileSize without an argument.
    EXPECT_EQ(rez_line, df_size + " " + df_avail + " 5368709120 -1 -1 -1");
}
