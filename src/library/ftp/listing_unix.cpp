// UNIX listing lines: "drwxr-xr-x  2 ftp ftp 4096 Jan 05 12:34 pub", the
// group column optional, symbolic links as "name -> target".

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"

namespace {

using rez_library_ftp::AllDigits;
using rez_library_ftp::IsBlank;
using rez_library_ftp::IsDigit;
using rez_library_ftp::LineTokens;
using rez_library_ftp::PoolCopy;

// Width of a date such as "Jan 05 12:34": 3 + 1 + 2 + 1 + 5 = 12 characters.
constexpr size_t kDateLength = 12;

}  // namespace

extern "C" {

int parse_unix_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                    HTThdGlobals *thread) {
    if (line == nullptr || entry == nullptr) return 0;
    DirFileInfoClear(entry);
    LineTokens tokens(line);
    std::string_view permission, links, owner, group, size;
    if (!tokens.Next(&permission) || !tokens.Next(&links) || !tokens.Next(&owner) || !tokens.Next(&group))
        return 0;
    // Without a group column the fourth token is the size, followed by a
    // month name rather than another number.
    if (AllDigits(group) && !IsDigit(tokens.Peek())) {
        // In "-rw-r--r-- 1 ftp 4096 Jan 05 12:34 a" the fourth token is 4096 and a letter follows,
        // so it is the size. A numeric group such as "100 4096 Jan" is followed by a digit and
        // stays the group.
        size = group;
        group = std::string_view();
    } else if (!tokens.Next(&size)) {
        return 0;
    }
    if (!AllDigits(size)) return 0;
    const char *date = tokens.Rest();
    if (std::strlen(date) < kDateLength) return 0;
    const std::string date_text(date, kDateLength);
    const time_t when = HTStrpTime(date_text.c_str(), last_modified, data);
    // The entry is filled in after this last check, so a rejected line leaves it cleared.
    if (when == 0) return 0;

    const char *name = date + kDateLength;
    // The test keeps the pointer on the terminator when the line ends with the date; such a line
    // is accepted with an empty name.
    if (*name != '\0') ++name;
    while (IsBlank(*name)) ++name;
    std::string_view name_text(name);

    entry->mode = HTFTPFilePerm(std::string(permission.substr(0, 10)).c_str());
    // At most nine digits reach stoi, which would throw on a value beyond int; a longer count
    // leaves the field cleared.
    if (AllDigits(links) && links.size() < 10) entry->link_count = std::stoi(std::string(links));
    entry->owner = PoolCopy(owner, thread);
    entry->group = PoolCopy(group, thread);
    entry->size = rez_library_ftp::SizeOf(size);
    entry->date = when;
    if (S_ISLNK(entry->mode)) {
        // "pub -> /data/pub" is stored as "pub", cut at the first arrow.
        const size_t arrow = name_text.find(" -> ");
        if (arrow != std::string_view::npos) name_text = name_text.substr(0, arrow);
        entry->size = 0;
    }
    entry->name = PoolCopy(name_text, thread);
    return 1;
}

}  // extern "C"
