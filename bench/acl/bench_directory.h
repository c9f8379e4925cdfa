#pragma once
// The benchmarks' directory: a private slapd with 1,000 users "userNNNN", password
// "pw-userNNNN", made once per program.
#include <string>

#include "slapd_server.h"

namespace acl_bench {

inline constexpr int kUsers = 1000;
std::string user_name(int i);
std::string user_password(int i);
acl_test::SlapdServer& directory();

}  // namespace acl_bench
