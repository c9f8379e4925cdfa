#pragma once
// The security toolkit where the release daemon looks for it: the toolkit's
// install tree laid over /usr/lib of the private host (an overlay whose upper
// layer is in the private /tmp, so files put there or removed change nothing
// of the machine), and the installation's CA made by the daemon's own script.
#include <string>

namespace drunamd_test {

// Call on a private host. Empty, or why it failed.
std::string OverlayToolkitLibraries();

// Runs the daemon's make-install-ca for the misc directory. Empty, or the complaint.
std::string MakeInstallationCa(const std::string& misc_directory);

}  // namespace drunamd_test
