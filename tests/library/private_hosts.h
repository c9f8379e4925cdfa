#pragma once
// A private /etc/hosts (and a files-only name service) for the calling test
// process: a new mount and host-name namespace with the given hosts text bound
// over /etc/hosts. Call before the process resolves any name.

#include <string>

namespace weblib_test {

// Empty on success, else what failed. With a host name, the namespace's host
// name is set to it.
std::string EnterPrivateHosts(const std::string &hosts_text, const std::string &host_name = "");

}  // namespace weblib_test
