/*
 * Turns the result of HTTPDConfigWrite into an optional page message, empty when it returns 0.
 */
#include "config/chain_write.h"

#include "config/message_text.h"

namespace config {

std::optional<std::string> WriteChain(ConfigFile *config) {
    if (HTTPDConfigWrite(config) == 0) return std::nullopt;
    return std::string(ConfigMessage(2, 10, "Error writing to configuration file"));
}

}  // namespace config
