#pragma once
// Numbered diagnostics of the access-control programs and their four log files
// (errors, progress, protocol frames, traces).
#include <string>

namespace acl {

// Levels: 1 errors, 2 progress, 4 protocol frames, 6..8 traces, 61..64 deep traces.
void pac_msg(int level, int number, ...);
void pac_display(int level, const char* text);
const char* pac_msg_get(int level, int number);

// debug_level_text may be null (then PAC_DEBUG_LEVEL, else 1); program_name null means "Client".
void pac_msg_init(const char* debug_level_text, const std::string& log_directory, const char* program_name,
                  int verbose);
void pac_log_files_close();

int pac_get_debug_level();
void pac_set_debug_level(int level);
int pac_get_verbose();
void pac_set_verbose(int verbose);

// Month abbreviation, day and year of the local time run together ("Dec162026").
std::string pac_get_date();
// Log form of a frame: "|" becomes a blank, "|]" becomes "]".
std::string pac_normalize_packet(const std::string& text);
unsigned pac_get_thread_id();

}  // namespace acl
