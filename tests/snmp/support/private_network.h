#pragma once

#include <string>

namespace snmp::testing {

// Moves the calling (single-threaded) test process into a network namespace
// of its own with loopback up, and a mount namespace in which /etc is an
// overlay, so that the fixed SMUX port 199 and /etc/snmpd.peers are private
// to this test. The SNMP tools it runs keep their state in the scratch folder
// too (SNMP_PERSISTENT_DIR). Returns an empty text, or why it failed.
std::string enter_private_network(const std::string& scratch_dir);

}  // namespace snmp::testing
