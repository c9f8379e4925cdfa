#pragma once
// Whether a component file, or a directory scanned for components, may be loaded:
// code that another user could have written is never run.
#include <string>

struct TrustVerdict {
    bool trusted = false;
    std::string reason;  // why not, for the log
};

// Refuses what is writable by group or others, or owned by a user who is neither
// root nor the one running us, and what cannot be inspected.
[[nodiscard]] TrustVerdict CheckComponentFileTrust(const std::string& path);
