/*
 * Looks up configuration messages and fills their placeholders by hand.
 */
#include "config/message_text.h"

#include "library/nls/catalog.h"

namespace config {

namespace {
constexpr int kConfigCatalog = 1;
}

// "%s" and "%d" draw from one argument sequence and print whichever type comes next: "%s: %d" with
// "a" and 3 gives "a: 3". A placeholder beyond the last argument prints nothing, and a null text
// gives an empty result.
std::string FillMessage(const char *text, const std::vector<MessageArgument> &arguments) {
    std::string out;
    if (text == nullptr) return out;
    size_t next = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char kind = p[1];
        if (kind == '%') {
            out += '%';
            ++p;
        } else if (kind == 's' || kind == 'd') {
            if (next < arguments.size()) {
                const MessageArgument &argument = arguments[next];
                if (const auto *value = std::get_if<std::string>(&argument)) out += *value;
                else out += std::to_string(std::get<long long>(argument));
            }
            ++next;
            ++p;
        } else {
            // Only the "%" is consumed; the character after it is copied on the next turn.
            out += '%';
        }
    }
    return out;
}

const char *ConfigMessage(int set, int number, const char *built_in) {
    return nlsGetString(kConfigCatalog, set, number, built_in);
}

}  // namespace config
