#pragma once
// The command line of acladmin.
#include <optional>
#include <string>
#include <vector>

namespace acl {

struct AcladminOptions {
    std::string debug_level = "5";
    bool reconfigure = false;
    int cache = 0;  // 1 credential cache, 2 policy cache, 0 none asked
    bool version = false;
    bool usage = false;  // the usage text and status 1
};

AcladminOptions acladmin_parse_options(const std::vector<std::string>& arguments);
std::string acladmin_version_line();
std::string acladmin_usage_text(const std::string& program);

}  // namespace acl
