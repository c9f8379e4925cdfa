// DOS-style listing lines of Windows NT servers:
// "01-05-01  10:30AM       <DIR>          pub" and
// "01-05-01  10:30PM                 1234 notes.txt".

#include <sys/stat.h>

#include <string>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"

namespace {

constexpr size_t kDateLimit = 29;

}  // namespace

extern "C" {

int parse_nt_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                  HTThdGlobals *thread) {
    if (line == nullptr || entry == nullptr) return 0;
    DirFileInfoClear(entry);
    rez_library_ftp::LineTokens tokens(line);
    std::string_view day, time, marker;
    // A first token without "-" or "/" is no date, which turns away lines of other forms; the
    // entry has already been cleared by then.
    if (!tokens.Next(&day) || day.find_first_of("-/") == std::string_view::npos || day.size() > kDateLimit)
        return 0;
    if (!tokens.Next(&time)) return 0;
    const std::string date = std::string(day) + " " + std::string(time);
    if (date.size() > kDateLimit) return 0;
    if (!tokens.Next(&marker)) return 0;
    // A token starting with 'A' between the time and the size or "<DIR>" is stepped over once, and
    // the line fails if nothing follows it.
    if (marker[0] == 'A' && !tokens.Next(&marker)) return 0;
    if (marker[0] == '<') {
        entry->mode = S_IFDIR;
    } else if (rez_library_ftp::IsDigit(marker[0])) {
        entry->mode = S_IFREG;
        entry->size = rez_library_ftp::SizeOf(marker);
    } else {
        return 0;
    }
    entry->date = HTQUORVStrpTime(date.c_str(), last_modified, data);
    // The name is the whole rest of the line, not one more token, so "my notes.txt" keeps its
    // inner blank.
    entry->name = rez_library_ftp::PoolCopy(tokens.Rest(), thread);
    return 1;
}

}  // extern "C"
