#pragma once
// Programs that expect their files under fixed system folders (/usr/lib,
// /usr/bin, ...) run against an install tree (a DESTDIR) without touching
// the machine: the child gets a private mount namespace in which each folder
// shows the tree's files over the real ones, read-only. Needs root.
//
//   rez_test::TempDir root;
//   rez_test::InstallComponent(REZ_BUILD_DIR, "trokit", root.path());
//   auto result = rez_test::RunChild(rez_test::OverInstallTree(root.path(), {"/usr/bin/trokdb", "list", db}));

#include <string>
#include <vector>

#include "process/child_run.h"

namespace rez_test {

// `cmake --install build_dir --component component` with DESTDIR=destdir.
ChildResult InstallComponent(const std::string& build_dir, const std::string& component, const std::string& destdir);

// argv wrapped to run in its own mount namespace with destdir + folder laid
// over each folder (only those the tree has; default /usr/lib, /usr/bin,
// /usr/sbin, /etc). For RunChild and StartChild alike; exit status 125 when
// a folder cannot be laid over. Nothing outlives the child.
std::vector<std::string> OverInstallTree(const std::string& destdir, const std::vector<std::string>& argv,
                                         const std::vector<std::string>& folders = {"/usr/lib", "/usr/bin",
                                                                                    "/usr/sbin", "/etc"});

}  // namespace rez_test
