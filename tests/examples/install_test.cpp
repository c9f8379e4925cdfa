// `cmake --install` of the whole build into a DESTDIR: every deliverable lands
// where its users look for it, --prefix moves what lies under the prefix and
// nothing else, and the installed rez runs the installed administration
// application (its plug-ins found beside rez, without -p) in a mount namespace
// where the tree is laid over /usr and /opt: a page of its own and a
// configuration page are fetched, and the quit link ends it with status 0;
// the installed Hello runs as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "install_tree/install_tree.h"
#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

rez_test::ChildResult InstallAll(const std::string& destdir, const std::string& prefix) {
    rez_test::ChildOptions options;
    options.extra_environment = {"DESTDIR=" + destdir};
    options.timeout_ms = 300000;
    return rez_test::RunChild({"cmake", "--install", REZ_BUILD_DIR, "--prefix", prefix}, options);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string Fetch(const std::string& url) {
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    return rez_test::RunChild({"curl", "-sS", "--max-time", "30", url}, options).out;
}

TEST(Install, EveryDeliverableLandsWhereItsUsersLook) {
    rez_test::TempDir tree;
    const rez_test::ChildResult installed = InstallAll(tree.path(), "/usr/local");
    ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    const std::string root = tree.path();
    for (const char* program : {
             "/usr/local/lib/rez/rez", "/usr/local/bin/rez", "/usr/local/bin/rez-admin",
             "/usr/local/lib/rez/examples/admin/admin-cgi", "/usr/local/lib/rez/examples/admin/admin-start",
             "/usr/local/sbin/drunamd", "/usr/local/sbin/make-install-ca", "/usr/local/sbin/dorrik2",
             "/usr/local/bin/acladmin", "/usr/sbin/acld", "/usr/bin/trokdb", "/opt/kov/quendil/bin/prewarm",
             "/opt/kov/quendil/cgi-bin/serverconfig", "/opt/kov/quendil/cgi-bin/proxyconfig",
             "/opt/kov/quendil/cgi-bin/helppages"})
        EXPECT_TRUE(IsExecutableFile(root + program)) << program;
    for (const char* file : {
             "/usr/local/lib/rez/basics.so", "/usr/local/lib/rez/gui.so", "/usr/local/lib/rez/localize.so",
             "/usr/local/lib/rez/math.so", "/usr/local/lib/rez/messages.so", "/usr/local/lib/rez/osunix.so",
             "/usr/local/lib/rez/registry.so", "/usr/local/lib/rez/sockets.so", "/usr/local/lib/rez/text.so",
             "/usr/local/lib/rez/timer.so", "/usr/local/lib/rez/webserver.so",
             "/usr/local/lib/rez/examples/hello/Hello.radiz",
             "/usr/local/lib/rez/examples/hello/components/Greeter.radiz",
             "/usr/local/lib/rez/examples/admin/Admin.radiz", "/opt/kov/quendil/lib/libvorvane.so",
             "/opt/kov/quendil/lib/approuter.so", "/opt/kov/quendil/lib/aclplugin.so",
             "/opt/kov/quendil/lib/libaclcore.so", "/usr/lib/libtro5km.so", "/usr/lib/libtro5ssl.so",
             "/usr/lib/libtro4km.so", "/usr/lib/libtro4ssl.so",
             "/opt/kov/quendil/lr/msg/HTMLForm/root.res", "/opt/kov/quendil/lr/msg/htmlprox/root.res",
             "/opt/kov/quendil/lr/msg/config/root.res", "/opt/kov/quendil/lr/msg/kovapprouter/root.res",
             "/opt/kov/quendil/lr/msg/HTMLForm/de.res", "/opt/kov/quendil/lr/msg/htmlprox/de.res",
             "/opt/kov/quendil/lr/msg/config/de.res"})
        EXPECT_TRUE(Exists(root + file)) << file;
    // rez trusts only plug-in folders that nobody but their owner may change
    struct stat home {};
    ASSERT_EQ(::stat((root + "/usr/local/lib/rez").c_str(), &home), 0);
    EXPECT_EQ(home.st_mode & (S_IWGRP | S_IWOTH), 0u);

    // another prefix moves what lies under it, and only that
    rez_test::TempDir moved;
    const rez_test::ChildResult again = InstallAll(moved.path(), "/opt/rezsuite");
    ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
    EXPECT_TRUE(IsExecutableFile(moved.path() + "/opt/rezsuite/lib/rez/rez"));
    EXPECT_TRUE(IsExecutableFile(moved.path() + "/opt/rezsuite/bin/rez"));
    EXPECT_TRUE(IsExecutableFile(moved.path() + "/opt/rezsuite/sbin/drunamd"));
    EXPECT_FALSE(Exists(moved.path() + "/usr/local"));
    EXPECT_TRUE(IsExecutableFile(moved.path() + "/usr/sbin/acld"));
    EXPECT_TRUE(Exists(moved.path() + "/opt/kov/quendil/lr/msg/config/root.res"));
}

TEST(Install, TheInstalledRezRunsTheInstalledApplication) {
    rez_test::TempDir tree, scratch;
    const rez_test::ChildResult installed = InstallAll(tree.path(), "/usr/local");
    ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    const std::string address = rez_test::HostNameAddress();
    const int port = rez_test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string admin = "/usr/local/lib/rez/examples/admin";
    const std::string log = scratch.File("admin.log");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t pid = rez_test::StartChild(
        rez_test::OverInstallTree(tree.path(),
                                  {"/usr/local/lib/rez/rez", admin + "/Admin.radiz", "--port", std::to_string(port),
                                   "--work", scratch.File("work"), "--launcher", admin + "/admin-cgi", "--programs",
                                   "/opt/kov/quendil/cgi-bin"},
                                  {"/usr", "/opt"}),
        fd);
    ::close(fd);
    ASSERT_GT(pid, 0);
    if (!rez_test::WaitForListener(address, port)) {
        ::kill(pid, SIGKILL);
        (void)rez_test::WaitChild(pid, std::chrono::seconds(30));
        FAIL() << rez_test::ReadWholeFile(log);
    }
    const std::string base = "http://" + address + ":" + std::to_string(port);
    const std::string machine = Fetch(base + "/");
    EXPECT_NE(machine.find("id=\"disks\""), std::string::npos) << machine << rez_test::ReadWholeFile(log);
    // the configuration program, its catalogues and libaclcore all come from the tree
    const std::string form = Fetch(base + "/cgi-bin/serverconfig/BASIC");
    EXPECT_NE(form.find("name='UserID' value='nobody'"), std::string::npos) << form;
    EXPECT_NE(Fetch(base + "/event://quit").find("has ended"), std::string::npos);
    EXPECT_EQ(rez_test::WaitChild(pid, std::chrono::seconds(60)), 0) << rez_test::ReadWholeFile(log);

    // the other example, its script component found through a path relative to its package
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    const rez_test::ChildResult hello = rez_test::RunChild(
        rez_test::OverInstallTree(tree.path(),
                                  {"/usr/local/bin/rez", "-p", "components",
                                   "/usr/local/lib/rez/examples/hello/Hello.radiz", "there"},
                                  {"/usr", "/opt"}),
        options);
    EXPECT_EQ(hello.exit_status, 3) << hello.out << hello.err;
    EXPECT_NE(hello.out.find("Hello, there!"), std::string::npos) << hello.out;
}

}  // namespace
