#pragma once
// Whether a component file, or a directory scanned for components, may be loaded:
// code that a stranger could have planted is never run.
#include <string>

struct TrustVerdict {
    bool trusted = false;
    std::string reason;  // why not, for the user
};

// Refuses what others (beyond the owner's group) may write, what is owned by a
// user who is neither root nor the one running us, and what cannot be inspected.
// Group-writable files and directories are loaded: a shared group is the common
// set-up (umask 002).
[[nodiscard]] TrustVerdict CheckComponentFileTrust(const std::string& path);

// Logs under Loader, each time, that what is at path is refused: what was not
// done, the path and the reason. The same line goes to standard error, whatever
// the log settings, once per path and reason (directories without components
// are scanned again on every use).
void ReportDistrust(const std::string& what, const std::string& path, const TrustVerdict& verdict);
