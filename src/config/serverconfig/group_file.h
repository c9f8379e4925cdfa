#pragma once
// The group files of the administration users: one line per group, the
// name, ":", a blank and the members separated by ", ". Files are read in
// lines of any length and replaced through a temporary file and rename.

#include <string>

namespace serverconfig {

// 0 done; 1 no group or the file cannot be written; 2 out of memory.
int CfgAddUserToGroup(const std::string &user, const std::string &group, const std::string &path);
// 0 done (also for an empty file); 1 the file cannot be read; 2 it cannot be
// rewritten; 3 out of memory.
int CfgDelUserFromGroup(const std::string &user, const std::string &path);

}  // namespace serverconfig
