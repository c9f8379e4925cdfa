/*
 * Runs small shell commands through OverInstallTree against throwaway trees and checks what they
 * see. One test covers the merged, read-only view of a folder, the other a program found in the
 * tree while a folder the tree lacks stays as it is. Both really mount, so they need the right to
 * do so.
 */
#include "install_tree/install_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using rez_test::OverInstallTree;
using rez_test::RunChild;

TEST(InstallTree, ChildSeesTreeFilesOverTheRealFolderReadOnly) {
    rez_test::TempDir tree;
    // mkdir makes one level at a time, so the parent has to come first.
    ASSERT_EQ(mkdir(tree.File("usr").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.File("usr/lib").c_str(), 0755), 0);
    rez_test::WriteWholeFile(tree.File("usr/lib/install-tree-probe.txt"), "from the tree\n");

    // The three commands show in turn a tree file, a real directory still visible beneath it, and
    // a refused write. The real directory is a multiarch one, so the test expects a machine with
    // that layout. The echo after the failed touch also makes the shell exit with 0.
    auto seen = RunChild(OverInstallTree(tree.path(), {"sh", "-c",
                                                       "cat /usr/lib/install-tree-probe.txt; "
                                                       "test -d /usr/lib/x86_64-linux-gnu && echo real-files-too; "
                                                       "touch /usr/lib/install-tree-write 2>/dev/null || echo read-only"}));
    ASSERT_TRUE(seen.started);
    EXPECT_EQ(seen.exit_status, 0) << seen.err;
    EXPECT_EQ(seen.out, "from the tree\nreal-files-too\nread-only\n");

    // Outside the child nothing changed.
    struct stat info {};
    EXPECT_NE(stat("/usr/lib/install-tree-probe.txt", &info), 0);
}

TEST(InstallTree, ProgramsOfTheTreeRunWhileOtherFoldersStayReal) {
    rez_test::TempDir tree;
    ASSERT_EQ(mkdir(tree.File("usr").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tree.File("usr/bin").c_str(), 0755), 0);
    rez_test::WriteWholeFile(tree.File("usr/bin/install-tree-probe"), "#!/bin/sh\necho probe ran\n");
    // The shell looks the probe up by bare name on PATH and can only run it with the execute bit
    // set.
    ASSERT_EQ(chmod(tree.File("usr/bin/install-tree-probe").c_str(), 0755), 0);

    // The tree has only usr/bin, so /usr/lib is not overlaid and ls finds the machine's own file.
    auto seen = RunChild(OverInstallTree(tree.path(), {"sh", "-c", "install-tree-probe; ls /usr/lib/os-release"}));
    EXPECT_EQ(seen.exit_status, 0) << seen.err;
    EXPECT_EQ(seen.out, "probe ran\n/usr/lib/os-release\n");
}

}  // namespace
