/*
 * Turns the tool's command line into an options record and builds its version and usage texts.
 * Parsing prints nothing: a bad argument or a missing action only sets the usage flag, and the
 * caller decides what to show.
 */
#include "acl/client/acladmin_options.h"

#include <cctype>

#include "acl/frame.h"

namespace acl {

AcladminOptions acladmin_parse_options(const std::vector<std::string>& arguments) {
    AcladminOptions options;
    if (arguments.empty()) options.usage = true;
    for (std::size_t i = 0; i < arguments.size() && !options.usage; ++i) {
        const std::string& option = arguments[i];
        if (option.size() != 2 || (option[0] != '-' && option[0] != '/')) {
            options.usage = true;
            break;
        }
        // The letter may be in either case, but the values c and p below must be lower case. The
        // cast to unsigned char keeps tolower defined for bytes above 127.
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(option[1])));
        if (letter == 'r') {
            options.reconfigure = true;
        } else if (letter == 'v') {
            options.version = true;
        } else if ((letter == 'd' || letter == 's') && i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like; with none left, the
            // option falls through to usage.
            const std::string& value = arguments[++i];
            if (letter == 'd') options.debug_level = value;
            else if (value == "c") options.cache = 1;
            else if (value == "p") options.cache = 2;
            else options.usage = true;
        } else {
            options.usage = true;
        }
    }
    // Needs -r or a cache to report: -v alone sets both version and usage.
    if (!options.reconfigure && options.cache == 0) options.usage = true;
    return options;
}

std::string acladmin_version_line() {
    char text[128];
    std::snprintf(text, sizeof text, "\n%s  Version: %02d.%02d%c\n\n", kPacBanner, kPacMajorVersion, kPacMinorVersion,
                  kPacVersionLetter);
    return text;
}

std::string acladmin_usage_text(const std::string& program) {
    return "\nUsage:\n\n\t" + program +
           "  -r | -s [c p]\n\n"
           "\tWhere: \n\n"
           "\t\t-r \t\t- reconfig acld server\n"
           "\t\t-s [args] \t- gather stats  args:  c=cred cache  p=policy cache\n";
}

}  // namespace acl
