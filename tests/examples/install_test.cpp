// `cmake --install` of the whole build into a DESTDIR: every deliverable lands
// where its users look for it, --prefix moves what lies under the prefix and
// nothing else, and on a private host where the tree is laid over /usr, /opt
// and /etc/pam.d the installed rez-admin runs the installed administration
// application (its plug-ins found beside rez, without -p) with the installed
// daemon, which it starts with the daemon's files made beside it: a user logs
// in, a page of its own and a configuration page are fetched, and an
// administrator's Quit ends it with status 0; the installed Hello runs as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "install_tree/install_tree.h"
#include "netns/private_network.h"
#include "private_host.h"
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

// A page of the installed application over HTTPS, checked against its own certificate.
std::string Fetch(const std::string& url, const std::string& body = "") {
    rez_test::ChildOptions options;
    options.timeout_ms = 90000;
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "--cacert", "/tmp/work/https/certificate.pem"};
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back(url);
    return rez_test::RunChild(argv, options).out;
}

// The tree laid over a folder of this process's private host, writable: what
// the programs write there goes to a layer in the private /tmp.
std::string LayOver(const std::string& tree, const std::string& folder) {
    const std::string layer = "/tmp/layers" + folder;
    for (const std::string& made : {layer + "/upper", layer + "/work"})
        if (rez_test::RunChild({"mkdir", "-p", made}).exit_status != 0) return "mkdir " + made;
    const std::string options =
        "lowerdir=" + tree + folder + ":" + folder + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    if (::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0)
        return "mount overlay " + folder + ": " + std::strerror(errno);
    return {};
}

TEST(Install, EveryDeliverableLandsWhereItsUsersLook) {
    rez_test::TempDir tree;
    const rez_test::ChildResult installed = InstallAll(tree.path(), "/usr/local");
    ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    const std::string root = tree.path();
    for (const char* program : {
             "/usr/local/lib/rez/rez", "/usr/local/bin/rez", "/usr/local/bin/rez-admin",
             "/usr/local/lib/rez/examples/admin/admin-cgi", "/usr/local/lib/rez/examples/admin/admin-start",
             "/usr/local/lib/rez/examples/admin/daemon-call", "/usr/local/lib/rez/examples/admin/admin-as-user",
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
             "/opt/kov/quendil/lr/msg/config/de.res", "/etc/pam.d/drunamd"})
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

TEST(Install, TheInstalledApplicationRunsWithTheInstalledDaemon) {
    if (!drunamd_test::CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
    ASSERT_EQ(drunamd_test::EnterPrivateHost(), "");
    ASSERT_EQ(drunamd_test::AddAccount("keeper", "keeper-pw", {"-g", "0"}), "");
    const std::string tree = "/tmp/tree";
    const rez_test::ChildResult installed = InstallAll(tree, "/usr/local");
    ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    // the daemon's own PAM service, from the tree, stands in for the machine's
    ASSERT_NE(rez_test::ReadWholeFile(tree + "/etc/pam.d/drunamd").find("@include common-auth"), std::string::npos);
    for (const char* folder : {"/usr", "/opt", "/etc/pam.d"}) ASSERT_EQ(LayOver(tree, folder), "") << folder;
    const std::string address = rez_test::HostNameAddress();
    const int port = rez_test::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string log = "/tmp/admin.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t pid = rez_test::StartChild({"/usr/local/bin/rez-admin", "--port", std::to_string(port), "--work", "/tmp/work"}, fd);
    ::close(fd);
    ASSERT_GT(pid, 0);
    if (!rez_test::WaitForListener(address, port, 240000)) {
        ::kill(pid, SIGKILL);
        (void)rez_test::WaitChild(pid, std::chrono::seconds(30));
        FAIL() << rez_test::ReadWholeFile(log);
    }
    // the daemon's files beside the installed daemon, made on this first start
    for (const char* file : {"/usr/local/sbin/hosts.allow", "/usr/local/sbin/drunamd.d/ca.pem",
                             "/usr/local/sbin/drunamd.d/amd.kdb"})
        EXPECT_TRUE(Exists(file)) << file << "\n" << rez_test::ReadWholeFile(log);
    const std::string base = "https://" + address + ":" + std::to_string(port);
    std::smatch marker;
    const std::string first = Fetch(base + "/");
    EXPECT_NE(first.find("id=\"login\""), std::string::npos) << first;
    ASSERT_TRUE(std::regex_search(first, marker, std::regex("SESSION:[0-9]+"))) << first;
    const std::string session = marker.str();
    const std::string machine = Fetch(base + "/event%3A%2F%2Flogin?" + session, "user=~keeper&password=~keeper-pw");
    EXPECT_NE(machine.find("id=\"disks\""), std::string::npos) << machine << rez_test::ReadWholeFile(log);
    EXPECT_NE(machine.find("as the daemon lists them for keeper"), std::string::npos) << machine;
    // the configuration program, its catalogues and libaclcore all come from the tree
    const std::string proxy = Fetch(base + "/proxy.html?" + session);
    std::smatch grant;
    ASSERT_TRUE(std::regex_search(proxy, grant, std::regex("/admin-cgi/[0-9a-f]{32}/"))) << proxy;
    const std::string form = Fetch(base + grant.str() + "serverconfig/BASIC");
    EXPECT_NE(form.find("name='UserID' value='nobody'"), std::string::npos) << form;
    (void)Fetch(base + "/quit.html?" + session);
    EXPECT_NE(Fetch(base + "/event%3A%2F%2Fquit?" + session, "confirm=~yes").find("has ended"), std::string::npos);
    EXPECT_EQ(rez_test::WaitChild(pid, std::chrono::seconds(90)), 0) << rez_test::ReadWholeFile(log);
    // nothing listens on the daemon's port of this private network any more
    EXPECT_FALSE(rez_test::WaitForListener(address, 56033, 100)) << "the daemon outlived the application";

    // the other example, its script component found through a path relative to its package
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    const rez_test::ChildResult hello = rez_test::RunChild(
        {"/usr/local/bin/rez", "-p", "components", "/usr/local/lib/rez/examples/hello/Hello.radiz", "there"}, options);
    EXPECT_EQ(hello.exit_status, 3) << hello.out << hello.err;
    EXPECT_NE(hello.out.find("Hello, there!"), std::string::npos) << hello.out;
}

}  // namespace
