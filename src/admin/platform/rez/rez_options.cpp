/*
 * Turns the argument list into settings, or into the reason why the program should not start. A
 * single pass looks at each argument in turn: options come first, the first argument without a
 * dash names the application, and everything after that belongs to the application untouched. For
 * example, "-t a.rez x -s" sets timing, runs a.rez and passes it "x" and "-s", without starting
 * the shell.
 */
#include "admin/platform/rez/rez_options.h"

namespace {

// The settings read so far are not handed back, only the outcome and message; what the log sink
// has been given stays in effect.
RezParseResult Stop(RezParseOutcome outcome, std::string message = {}) {
    RezParseResult result;
    result.outcome = outcome;
    result.usage_message = std::move(message);
    return result;
}

bool StartsWithDash(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

}  // namespace

RezParseResult ParseRezCommandLine(const std::vector<std::string>& arguments, RezLogOptionSink& log) {
    RezParseResult result;
    RezSettings& settings = result.settings;
    const std::size_t count = arguments.size();
    bool reading_application_arguments = false;

    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        if (reading_application_arguments) {
            settings.application_arguments.emplace_back(argument.c_str());
            continue;
        }
        if (!StartsWithDash(argument)) {
            settings.application = argument.c_str();
            reading_application_arguments = true;
            continue;
        }
        const bool has_next = i + 1 < count;
        // v, s, p and t are recognised by this letter alone, so "-shell" works like "-s". The log
        // options must match in full.
        const char second = argument.size() > 1 ? argument[1] : '\0';
        if (second == 'v') return Stop(RezParseOutcome::ShowVersion);
        if (second == 's') {
            settings.shell = true;
            continue;
        }
        // A bare -l, last or followed by another option, enables the two default types. The next
        // argument is not consumed: in "-l -s" the -s is read in the next round.
        if (argument == "-l" && (!has_next || StartsWithDash(arguments[i + 1]))) {
            (void)log.AddLogType("gen");
            (void)log.AddLogType("err");
            continue;
        }
        if (argument == "-l") {
            const std::string& keyword = arguments[++i];
            if (keyword == "?") return Stop(RezParseOutcome::ShowLogHelp);
            if (!log.AddLogType(keyword.c_str()))
                return Stop(RezParseOutcome::UsageError, "Invalid log option: " + keyword);
            continue;
        }
        if (argument == "-lo" || argument == "-lc" || second == 'p') {
            if (!has_next) return Stop(RezParseOutcome::UsageError);
            // The value is taken as it is, even if it begins with a dash. Advancing i keeps it
            // from being read again as an option.
            const std::string& value = arguments[++i];
            if (argument == "-lo")
                settings.log_output = value.c_str();
            else if (argument == "-lc")
                log.AddLogComp(value.c_str());
            else
                settings.search_paths.emplace_back(value.c_str());
            continue;
        }
        if (second == 't') {
            settings.timing = true;
            continue;
        }
        return Stop(RezParseOutcome::UsageError, "Invalid option: " + argument);
    }
    return result;
}
