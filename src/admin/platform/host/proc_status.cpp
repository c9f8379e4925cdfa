/*
 * Walks the text line by line, cutting each line off the front of a view, and copies two trimmed
 * fields into the result. It stops once both are found, so later lines are not scanned.
 */
#include "admin/platform/host/proc_status.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string_view FirstWord(std::string_view text) {
    std::size_t end = text.find_first_of(" \t");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

ProcStatus ParseProcStatus(std::string_view text) {
    ProcStatus status;
    bool have_name = false;
    bool have_state = false;
    while (!text.empty() && !(have_name && have_state)) {
        std::size_t end = text.find('\n');
        // Without a final newline end is npos and substr takes the whole rest; text then becomes
        // empty and ends the loop.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!have_name && line.starts_with("Name:")) {
            status.name = std::string(TrimBlanks(line.substr(5)));
            have_name = true;
        } else if (!have_state && line.starts_with("State:")) {
            // For a tab and "S (sleeping)" after the colon, trimming drops the tab and FirstWord
            // keeps "S".
            status.state = std::string(FirstWord(TrimBlanks(line.substr(6))));
            have_state = true;
        }
    }
    return status;
}
