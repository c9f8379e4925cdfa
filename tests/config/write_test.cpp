// Writing a chain back: all files or none, mode and owner kept, symlinks kept,
// files in unwritable directories rewritten in place, no descriptor inherited.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>

#include "config/config_file.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "config_fixture.h"
#include "process/program_copy.h"
#include "process/whole_file.h"

namespace {

using config_test::ConfigTest;

// Each test lays out a main file, mostly with one include, runs a scripted edit and compares the
// replies, the bytes on disk and the names left in the directory. Edits that depend on permissions
// go through RunNobody, since root would pass over the mode bits. The last test calls the library
// in this process instead, because it inspects its own descriptor table. The mounts, chown calls
// and setpriv need root's rights. kNobody must stay equal to the ids RunNobody hands to setpriv,
// or the files would belong to someone other than the writer.
constexpr uid_t kNobody = 65534;

// Listing the directory opens a descriptor of its own, which shows up in the result; it is erased
// while the directory is still open, so two calls with nothing opened between them compare equal.
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
    fds.erase(::dirfd(dir));
    ::closedir(dir);
    return fds;
}

// Dot files are skipped, which hides ".", ".." and RunNobody's own ".nobody-" files, but names
// starting with ".kov" or ".inc" are let through, so a leftover hidden file named after
// kovproxy.conf or inc.conf breaks the exact comparisons.
std::set<std::string> Entries(const std::string &directory) {
    std::set<std::string> names;
    DIR *dir = ::opendir(directory.c_str());
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.' || std::strncmp(entry->d_name, ".kov", 4) == 0 ||
            std::strncmp(entry->d_name, ".inc", 4) == 0)
            names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

class ChainWrite : public ConfigTest {
protected:
    // conftool as the unprivileged user nobody
    std::vector<std::string> RunNobody(const std::vector<std::string> &commands, rez_test::ChildOptions options) {
        // The commands become one newline-ended script fed to the tool as standard input. The
        // result is the tool's output split into lines, and a nonzero exit fails the test without
        // stopping it.
        std::string text;
        for (const std::string &command : commands) text += command + "\n";
        const std::string script = dir_.File(".nobody-script");
        rez_test::WriteWholeFile(script, text);
        ::chmod(script.c_str(), 0644);
        options.input_path = script;
        options.working_directory = dir_.path();
        options.timeout_ms = 90000;
        // nobody may not be able to enter the checkout (a home folder only its owner opens)
        const rez_test::ProgramCopy tool = rez_test::CopyForAnyUser(CONFTOOL, dir_.File(".nobody-tool"));
        // The copied program needs its own environment to run, so this is added to the caller's
        // settings, not put in their place.
        options.extra_environment.insert(options.extra_environment.end(), tool.environment.begin(),
                                         tool.environment.end());
        // The user, group and supplementary groups are all dropped; a group kept from root could
        // still grant access that the tests expect to be refused.
        const auto result = rez_test::RunChild(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool.program}, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return config_test::SplitLines(result.out);
    }
    void OpenForNobody() { ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0); }
};

// The edit touches one rule in each file of a two-file chain, so a half-finished write shows. Only
// open and write appear in the expected replies. The \\n reaches the tool as a backslash and an n,
// its escaped line feed.
const std::vector<std::string> kEditBoth = {
    "open\tkovproxy.conf", "replace\tport\t1\tPort 8080\\n", "replace\thostname\t1\tHostName new.example\\n",
    "write", "close"};

TEST_F(ChainWrite, AFullDiskLeavesEveryFileAsItWas) {
    // The mount namespace is split off first and its mounts made private next; without both steps
    // the tmpfs below could spread to the host's mount table.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mkdir(Path("small").c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // The main file lies on the roomy disk and its include on the full one, so the main file could
    // be written alone. The test demands that it is not.
    const std::string main_file = "Port 80\nConfigFile small/inc.conf\n";
    const std::string include = "HostName old.example\n" + std::string(100, '#') + "\n";
    Write("kovproxy.conf", main_file);
    Write("small/inc.conf", include);
    {
        // fill the small disk to its last block
        const int fd = ::open(Path("small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        // Whole blocks go first for speed, then single bytes use up what a 4096-byte write could
        // no longer fit.
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "f", 1) > 0) {
        }
        ::close(fd);
    }
    EXPECT_EQ(Tool(kEditBoth), (std::vector<std::string>{"open ok", "write -1"}));
    EXPECT_EQ(Read("kovproxy.conf"), main_file);
    EXPECT_EQ(Read("small/inc.conf"), include);
    EXPECT_EQ(Entries(Path("small")), (std::set<std::string>{"filler", "inc.conf"}));
    EXPECT_EQ(Entries(dir_.path()).count("kovproxy.conf"), 1u);
    // The two names are kovproxy.conf and the mount point small.
    EXPECT_EQ(Entries(dir_.path()).size(), 2u) << "no temporary file of the main file is left";
    ASSERT_EQ(::umount2(Path("small").c_str(), MNT_DETACH), 0);
}

TEST_F(ChainWrite, AnUnwritableFileFailsTheWholeWrite) {
    // With the directory open to nobody, creating and renaming files there would succeed, so the
    // refusal can only come from the 0444 mode of inc.conf.
    OpenForNobody();
    const std::string main_file = "Port 80\nConfigFile inc.conf\n";
    const std::string include = "HostName old.example\n";
    Write("kovproxy.conf", main_file);
    Write("inc.conf", include);
    ASSERT_EQ(::chown(Path("kovproxy.conf").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(Path("inc.conf").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(Path("inc.conf").c_str(), 0444), 0);
    EXPECT_EQ(RunNobody(kEditBoth, {}), (std::vector<std::string>{"open ok", "write -1"}));
    EXPECT_EQ(Read("kovproxy.conf"), main_file);
    EXPECT_EQ(Read("inc.conf"), include);
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"kovproxy.conf", "inc.conf"}));
}

TEST_F(ChainWrite, ModeOwnerAndSymbolicLinksAreKept) {
    ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
    // The include is named relatively but lies beside the symbolic link, not beside the link's
    // target, so looking it up in real/ would not find it.
    Write("real/target.conf", "# proxy\nPort 80\nConfigFile inc.conf\n");
    Write("inc.conf", "HostName old.example\n");
    ASSERT_EQ(::symlink("real/target.conf", Path("kovproxy.conf").c_str()), 0);
    // Odd ids and the modes 0640 and 0604 are chosen because a newly created file would not get
    // them by default.
    ASSERT_EQ(::chown(Path("real/target.conf").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(Path("real/target.conf").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(Path("inc.conf").c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(Path("real/target.conf").c_str(), &before), 0);
    EXPECT_EQ(Tool(kEditBoth), (std::vector<std::string>{"open ok", "write 0"}));
    struct stat link {};
    ASSERT_EQ(::lstat(Path("kovproxy.conf").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the main file is still a symbolic link";
    EXPECT_EQ(Read("real/target.conf"), "# proxy\nPort 8080\nConfigFile inc.conf\n");
    EXPECT_EQ(Read("inc.conf"), "HostName new.example\n");
    struct stat after {};
    ASSERT_EQ(::stat(Path("real/target.conf").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename";
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    struct stat include {};
    ASSERT_EQ(::stat(Path("inc.conf").c_str(), &include), 0);
    EXPECT_EQ(include.st_mode & 07777, 0604u);
    EXPECT_EQ(Entries(Path("real")), (std::set<std::string>{"target.conf"}));
}

TEST_F(ChainWrite, AWritableFileInAnUnwritableDirectoryIsRewrittenInPlace) {
    // Nobody owns the file but cannot create or rename anything in a 0755 directory of another
    // owner, which leaves writing into the existing file as the only way.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    Write("kovproxy.conf", "# proxy\nPort 80\nHostName old.example\n");
    ASSERT_EQ(::chown(Path("kovproxy.conf").c_str(), kNobody, kNobody), 0);
    struct stat before {};
    ASSERT_EQ(::stat(Path("kovproxy.conf").c_str(), &before), 0);
    EXPECT_EQ(RunNobody(kEditBoth, {}), (std::vector<std::string>{"open ok", "write 0"}));
    EXPECT_EQ(Read("kovproxy.conf"), "# proxy\nPort 8080\nHostName new.example\n");
    struct stat after {};
    ASSERT_EQ(::stat(Path("kovproxy.conf").c_str(), &after), 0);
    // The same inode proves that the file was not replaced, the reverse of the rename test above.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kNobody);
    // shorter content leaves no stale tail
    EXPECT_EQ(RunNobody({"open\tkovproxy.conf", "replace\thostname\t1", "write"}, {}),
              (std::vector<std::string>{"open ok", "write 0"}));
    // A replace without text removes the rule, so the file shrinks from 39 bytes to 18; without
    // truncation the old HostName line would remain after them.
    EXPECT_EQ(Read("kovproxy.conf"), "# proxy\nPort 8080\n");
}

TEST_F(ChainWrite, EveryDescriptorIsCloseOnExec) {
    Write("kovproxy.conf", "Port 80\nConfigFile inc.conf\n");
    Write("inc.conf", "HostName a\n");
    const std::set<int> before = OpenDescriptors();
    ConfigFile *config = HTTPDConfigOpen(Path("kovproxy.conf").c_str());
    ASSERT_NE(config, nullptr);
    // Descriptors the test program had before are left out, as their flags are not the library's
    // doing.
    const auto check = [&before](const char *when) {
        for (int fd : OpenDescriptors())
            if (before.count(fd) == 0) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << when << " fd " << fd;
    };
    check("after open");
    EXPECT_EQ(OpenDescriptors().size(), before.size() + 1) << "only the lock stays open";
    ConfigLine *line = LinesNew(1);
    LineSetText(line, "Port 81\n");
    HTTPDReplaceRules(config, HTTPDRuleToID("port"), line, 1);
    ASSERT_EQ(HTTPDConfigWrite(config), 0);
    check("after write");
    EXPECT_EQ(OpenDescriptors().size(), before.size() + 1);
    EXPECT_EQ(HTTPDConfigClose(config, 0), 0);
    // Comparing the whole set, not its size, also catches a close that hits a descriptor of the
    // caller's.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(HTTPDConfigClose(nullptr, 1), -1);
}

}  // namespace
