#pragma once
// The content filter's outside list generator, started for one regeneration
// with its progress relayed into the response.

#include <string>

namespace proxyconfig {

inline constexpr const char *kListGenerator = "/usr/sbin/Brontal";

// Starts the generator with (its path, the configuration path, the pipe's
// write descriptor) and prints its progress in chunks, each followed by
// "<p>" (and the failure line after a chunk with "Error"), until it reports
// success or failure or closes the pipe. The generator is never waited for.
void RegenerateLists(const std::string &rule_file);

}  // namespace proxyconfig
