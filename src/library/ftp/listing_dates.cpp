// The date readers of listing lines: "Jan  5 12:34" and "Jan  5  2001" of
// UNIX lines, "5-JAN-2001 10:30" of VMS lines and "01-05-01 10:30PM" of
// Quorv and DOS-style lines.

#include <ctype.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/ftp/listing_dates.h"
#include "library/time/clock.h"

namespace {

// The slack for a listing time that lies ahead of the local clock before strp_time moves it to the
// previous year.
constexpr time_t kOneDay = 86400;
// Dates carry no number longer than a year.
constexpr size_t kNumberLimit = 4;

// Upper case and in calendar order, so that the index is the tm_mon value.
const char *const kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// A run of 1 to max_digits digits at text, into value; the position after it,
// or null when there is none.
const char *read_number(const char *text, size_t max_digits, int *value) {
    size_t count = 0;
    int number = 0;
    while (isdigit(static_cast<unsigned char>(text[count]))) {
        // A longer run is refused, not cut: "12345" with a limit of 4 gives null. The limit also
        // keeps number from overflowing.
        if (++count > max_digits) return nullptr;
        number = number * 10 + (text[count - 1] - '0');
    }
    if (count == 0) return nullptr;
    *value = number;
    return text + count;
}

bool all_digits(const std::string &text, size_t max_digits) {
    // The length limit also keeps the later std::stoi calls within the range of an int.
    if (text.empty() || text.size() > max_digits) return false;
    for (const char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Runs of blanks and tabs count as one separator, so "Jan  5 12:34" gives three tokens.
std::vector<std::string> blank_tokens(const char *text) {
    std::vector<std::string> tokens;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') return tokens;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        tokens.emplace_back(start, static_cast<size_t>(p - start));
    }
}

// "hh:mm" (the rest ignored) into hour and minute.
bool read_clock(const char *text, int *hour, int *minute, const char **after) {
    const char *p = read_number(text, 2, hour);
    if (p == nullptr || *p != ':') return false;
    p = read_number(p + 1, 2, minute);
    if (p == nullptr || *hour > 23 || *minute > 59) return false;
    // Points at whatever follows the minutes, which lets one caller demand the end of the token
    // and another look for AM or PM.
    if (after != nullptr) *after = p;
    return true;
}

time_t as_local(struct tm *broken_down) {
    // With -1, mktime works out for itself whether daylight saving time applies on that date.
    broken_down->tm_isdst = -1;
    return mktime(broken_down);
}

time_t from_utc(struct tm *broken_down) {
    // A standard-time reading: mktime then takes the fields as they stand.
    broken_down->tm_isdst = 0;
    return HTgmt_to_local(broken_down);
}

int year_of(time_t now, bool local) {
    struct tm broken_down = {};
    if ((local ? localtime_r(&now, &broken_down) : gmtime_r(&now, &broken_down)) == nullptr) return 1970;
    return broken_down.tm_year + 1900;
}

// A nonzero value replaces the clock for the current thread; 0 brings the real time back.
thread_local time_t fixed_now = 0;

}  // namespace

namespace rez_library_ftp {

int ServerTypeOf(const HTFTPDataConnection *data) {
    // Without a record or session the type is unknown, and the readers then use their general
    // rules.
    return data != nullptr && data->session != nullptr ? data->session->server_type : HT_FTP_SERVER_UNKNOWN;
}

void SetListingNow(time_t fixed) { fixed_now = fixed; }
time_t ListingNow() { return fixed_now != 0 ? fixed_now : HTtime(); }

}  // namespace rez_library_ftp

namespace {

time_t strp_time(const char *text, bool last_modified, int server_type, time_t now) {
    if (text == nullptr) return 0;
    const std::vector<std::string> tokens = blank_tokens(text);
    if (tokens.size() < 3) return 0;
    // Accepts both orders, "Jan 5" and "5 Jan": one or two digits in the first token make it the
    // day.
    const bool day_first = all_digits(tokens[0], 2);
    const std::string &day_text = day_first ? tokens[0] : tokens[1];
    std::string month_text = day_first ? tokens[1] : tokens[0];
    // The length check also guards the loop below, which writes to the first three characters.
    if (!all_digits(day_text, 2) || all_digits(month_text, 2) || month_text.size() < 3) return 0;
    for (size_t i = 0; i < 3; ++i) month_text[i] = static_cast<char>(toupper(static_cast<unsigned char>(month_text[i])));
    const int month = HTStrpMonth(month_text.c_str());
    const int day = std::stoi(day_text);
    if (month < 0 || day < 1 || day > 31) return 0;

    const bool nt_unix = server_type == HT_FTP_SERVER_WINDOWS_NT_UNIX;
    struct tm when = {};
    when.tm_mon = month;
    when.tm_mday = day;
    const std::string &last = tokens[2];
    int hour = 0, minute = 0;
    const char *after = nullptr;
    // The clock must fill the whole token; "12:34x" is no time, and fails the year test further
    // down too.
    const bool with_time = read_clock(last.c_str(), &hour, &minute, &after) && *after == '\0';
    if (with_time) {
        when.tm_year = year_of(now, nt_unix) - 1900;
        when.tm_hour = hour;
        when.tm_min = minute;
        const bool utc = last_modified && nt_unix;
        // The conversion may alter the fields it is given, so it works on a copy and the second
        // attempt starts from the original values.
        struct tm copy = when;
        time_t result = utc ? from_utc(&copy) : as_local(&copy);
        // If now is 10 January 2002, "Dec 30 12:34" is first read as December 2002, lies more than
        // a day ahead and becomes December 2001.
        if (result != -1 && result > now + kOneDay) {
            // A time without a year is never far in the future: it is last year's.
            copy = when;
            --copy.tm_year;
            result = utc ? from_utc(&copy) : as_local(&copy);
        }
        return result == -1 ? 0 : result;
    }
    if (!all_digits(last, kNumberLimit)) return 0;
    when.tm_year = std::stoi(last) - 1900;
    // The line gives just the day, so the last moment of it is taken. A copy fetched at noon on
    // that day is then not mistaken for current.
    if (last_modified) {
        when.tm_hour = 23;
        when.tm_min = 59;
        when.tm_sec = 59;
    }
    const time_t result = as_local(&when);
    return result == -1 ? 0 : result;
}

// Reads month, day and year, then a clock with an optional AM or PM. Returns 0 for text that does
// not fit.
time_t quorv_strp_time(const char *text, bool last_modified, int server_type, time_t now) {
    if (text == nullptr) return 0;
    // Month, day and year with "-" (or "/") between them.
    int fields[3] = {};
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        p = read_number(p, kNumberLimit, &fields[i]);
        if (p == nullptr) return 0;
        if (i < 2) {
            if (*p != '-' && *p != '/') return 0;
            ++p;
        }
    }
    if (*p != ' ') return 0;
    while (*p == ' ') ++p;
    int hour = 0, minute = 0;
    // p can be both input and output here, because read_clock stores the new position after it has
    // finished reading.
    if (!read_clock(p, &hour, &minute, &p)) return 0;
    if (std::strncmp(p, "PM", 2) == 0 || std::strncmp(p, "pm", 2) == 0) {
        // "10:30PM" becomes 22:30 and "12:30PM" stays, while "12:30AM" becomes 0:30. Without a
        // marker the hour is taken as a 24-hour one.
        if (hour != 12) hour += 12;
    } else if (std::strncmp(p, "AM", 2) == 0 || std::strncmp(p, "am", 2) == 0) {
        if (hour == 12) hour = 0;
    }
    const int month = fields[0], day = fields[1];
    // The hour is tested again because adding 12 can push it out of range: "13:00PM" gives 25.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23) return 0;
    int year = fields[2];
    if (year < 100) {
        // The latest year ending in these digits no more than ten years ahead.
        const int latest = year_of(now, false) + 10;
        // In 2001 latest is 2011 and the century 2000: 05 gives 2005, while 99 gives 2099, which
        // is too late and becomes 1999.
        year += latest - latest % 100;
        if (year > latest) year -= 100;
    }
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    const time_t result =
        last_modified && server_type == HT_FTP_SERVER_WINDOWS_NT ? from_utc(&when) : as_local(&when);
    return result == -1 ? 0 : result;
}

}  // namespace

extern "C" {

// Compares three upper-case letters and ignores what follows, so callers with mixed-case text must
// convert it first. Returns 0 to 11, or -1 for no match.
int HTStrpMonth(const char *text) {
    if (text == nullptr) return -1;
    for (int month = 0; month < 12; ++month)
        if (std::strncmp(text, kMonthNames[month], 3) == 0) return month;
    return -1;
}

time_t HTStrpTime(const char *text, int last_modified, HTFTPDataConnection *data) {
    return strp_time(text, last_modified != 0, rez_library_ftp::ServerTypeOf(data), rez_library_ftp::ListingNow());
}

time_t HTQUORVStrpTime(const char *text, int last_modified, HTFTPDataConnection *data) {
    return quorv_strp_time(text, last_modified != 0, rez_library_ftp::ServerTypeOf(data),
                           rez_library_ftp::ListingNow());
}

time_t HTVMSStrpTime(const char *text, HTFTPDataConnection *) {
    if (text == nullptr) return 0;
    int day = 0, year = 0, hour = 0, minute = 0;
    const char *p = read_number(text, 2, &day);
    if (p == nullptr || *p != '-') return 0;
    const int month = HTStrpMonth(p + 1);
    // In "5-JAN-2001 10:30" p stands at the first "-", the month at p + 1 and the second "-" at
    // p[4]. The matched month proves that p[4] is still inside the string.
    if (month < 0 || p[4] != '-') return 0;
    p = read_number(p + 5, kNumberLimit, &year);
    // The lower bound demands a four-digit year, so no century has to be worked out.
    if (p == nullptr || year < 1000 || *p != ' ' || day < 1 || day > 31) return 0;
    // Seconds or other text after the minutes are ignored.
    if (!read_clock(p + 1, &hour, &minute, nullptr)) return 0;
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    const time_t result = as_local(&when);
    // Times before 1970 come out negative and are reported as 0, the same as an unreadable date.
    return result < 0 ? 0 : result;
}

}  // extern "C"
