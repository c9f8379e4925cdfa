/*
 * Formats numbered diagnostics and writes them to up to four log files chosen by level. pac_msg
 * drops a message whose level is above the debug level; otherwise it looks up the text by number,
 * formats it and passes it on under one mutex to the routine that picks the streams. pac_display
 * enters at that last step with finished text. Until pac_msg_init has opened the files, the
 * streams are null and writing to them does nothing.
 */
#include "acl/messages.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

#include "acl/message_texts.h"

namespace acl {
namespace {

struct LogState {
    std::mutex trace_log_mutex;  // TraceLogMutex: one message at a time
    int debug_level = 1;
    int verbose = 0;
    bool echo = false;
    FILE* streams[4] = {nullptr, nullptr, nullptr, nullptr};  // PacErr, PacLog, PacPac, PacTra
};

LogState& state() {
    static LogState* instance = new LogState;  // never destroyed: detached threads may still log
    return *instance;
}

// The values index streams and kStreamNames, and the wanted array in pac_msg_init follows the same
// order, so all of them must change together.
enum Stream { kPacErr = 0, kPacLog = 1, kPacPac = 2, kPacTra = 3 };
const char* const kStreamNames[4] = {"PacErr", "PacLog", "PacPac", "PacTra"};

const char* find_row(const MessageRow* rows, int number) {
    for (const MessageRow* row = rows; row->number != -1; ++row)
        if (row->number == number) return row->format;
    return nullptr;
}

// prefix_format has to take an unsigned thread id, an unsigned time and a string, in that order.
// No line end is added, and the flush gets the text out before a possible crash.
void write_line(FILE* stream, const char* prefix_format, const char* text) {
    if (stream == nullptr) return;
    std::fprintf(stream, prefix_format, pac_get_thread_id(), static_cast<unsigned>(std::time(nullptr)), text);
    std::fflush(stream);
}

// Opens a log file for writing without following a symlink planted in the log directory.
FILE* open_log_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) ::close(fd);
    return stream;
}

// The caller holds trace_log_mutex. Levels 1, 2 and 4 have a file of their own, and above debug
// level 5 the trace file gets a copy of every text: an error then lands in both PacErr and PacTra.
void display_locked(int level, const char* text) {
    LogState& s = state();
    if (level == 1) write_line(s.streams[kPacErr], "[0x%x/%u]\tPAC_ERROR: %s", text);
    if (level == 2) write_line(s.streams[kPacLog], "[0x%x/%u] %s", text);
    if (level == 4) write_line(s.streams[kPacPac], "[0x%x/%u] %s", pac_normalize_packet(text).c_str());
    if (s.debug_level > 5) write_line(s.streams[kPacTra], "[0x%x/%u] %s", text);
    if (s.echo && level != 64) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

}  // namespace

unsigned pac_get_thread_id() { return static_cast<unsigned>(syscall(SYS_gettid)); }

const char* pac_msg_get(int level, int number) {
    // Levels below 6 use the message table, the rest the trace table. A number found in neither
    // case falls back to row 1 of pac_msglist.
    const char* format = find_row(level < 6 ? pac_msglist : pac_tracelist, number);
    return format != nullptr ? format : find_row(pac_msglist, 1);
}

void pac_msg(int level, int number, ...) {
    LogState& s = state();
    if (s.debug_level < level) return;
    // Formatting happens before the lock, so threads wait only for the writing; text beyond 2047
    // characters is cut off.
    char text[2048];
    va_list arguments;
    va_start(arguments, number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, pac_msg_get(level, number), arguments);
#pragma GCC diagnostic pop
    va_end(arguments);
    std::lock_guard lock(s.trace_log_mutex);
    display_locked(level, text);
}

void pac_display(int level, const char* text) {
    std::lock_guard lock(state().trace_log_mutex);
    display_locked(level, text);
}

void pac_msg_init(const char* debug_level_text, const std::string& log_directory, const char* program_name,
                  int verbose) {
    LogState& s = state();
    std::lock_guard lock(s.trace_log_mutex);
    s.verbose = verbose;
    const char* level_text = debug_level_text != nullptr ? debug_level_text : std::getenv("PAC_DEBUG_LEVEL");
    s.debug_level = level_text != nullptr ? std::atoi(level_text) : 1;
    const std::string program = program_name != nullptr ? program_name : "Client";
    s.echo = program == "Client";
    // A repeated call first closes the earlier files. stdout may be standing in for one of them
    // and must stay open.
    for (FILE*& stream : s.streams) {
        if (stream != nullptr && stream != stdout) std::fclose(stream);
        stream = nullptr;
    }
    if (s.debug_level <= 0) return;
    const std::string date = pac_get_date();
    // Level 2 opens PacErr and PacLog, level 4 adds PacPac, and level 6 opens all four.
    const bool wanted[4] = {true, s.debug_level > 1, s.debug_level > 3, s.debug_level >= 6};
    for (int i = 0; i < 4; ++i) {
        if (!wanted[i]) continue;
        const std::string path = log_directory + "/" + kStreamNames[i] + "_" + program + "." + date;
        s.streams[i] = open_log_file(path);
        if (s.streams[i] == nullptr) {
            s.streams[i] = stdout;
            // Printed directly, because pac_msg would lock the mutex this function already holds
            // and hang.
            char text[2048];
            std::snprintf(text, sizeof text, pac_msg_get(1, 39), path.c_str());
            std::fputs(text, stdout);
        }
    }
}

void pac_log_files_close() {
    LogState& s = state();
    std::lock_guard lock(s.trace_log_mutex);
    for (FILE*& stream : s.streams) {
        if (stream != nullptr && stream != stdout) std::fclose(stream);
        stream = nullptr;
    }
}

int pac_get_debug_level() { return state().debug_level; }
void pac_set_debug_level(int level) { state().debug_level = level; }
int pac_get_verbose() { return state().verbose; }
void pac_set_verbose(int verbose) { state().verbose = verbose; }

std::string pac_get_date() {
    std::time_t now = std::time(nullptr);
    char text[64];
    ctime_r(&now, text);  // "Wed Dec 16 16:35:31 2026\n"
    // Splitting at white space also swallows the padding before a one-digit day, so the sixth of
    // December 2026 gives Dec62026.
    std::istringstream words(text);
    std::string weekday, month, day, clock, year;
    words >> weekday >> month >> day >> clock >> year;
    return month + day + year;
}

// [a|b|] comes out as [a b]; a bar at the very end of the text becomes a blank.
std::string pac_normalize_packet(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '|') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == ']') continue;
        out += ' ';
    }
    return out;
}

}  // namespace acl
