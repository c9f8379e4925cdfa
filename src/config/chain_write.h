#pragma once
// The one writer the configuration pages use: every file of the open chain
// back at once (HTTPDConfigWrite), and on failure the page message that says
// so, for the page's status.

#include <optional>
#include <string>

#include "config/config_file.h"

namespace config {

// Nothing when every file was written; else page message 10 ("Error writing
// to configuration file"), with every file as it was.
[[nodiscard]] std::optional<std::string> WriteChain(ConfigFile *config);

}  // namespace config
