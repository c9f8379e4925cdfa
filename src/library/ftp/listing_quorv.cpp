// Quorv listing lines: "     73098      A    04-06-95   17:05  AUTOEXEC.BAT",
// a size or a permission text first, then markers, the date and the name.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"

namespace {

using rez_library_ftp::IsDigit;
using rez_library_ftp::LineTokens;

constexpr size_t kDateLimit = 29;

bool has_date_separator(std::string_view token) { return token.find_first_of("-/") != std::string_view::npos; }

// The date token joined with the tokens that complete it; 0 when it cannot
// be read.
time_t date_of(std::string_view date, LineTokens &tokens, int last_modified, HTFTPDataConnection *data) {
    std::string text(date);
    const bool numeric = has_date_separator(date);
    std::string_view more;
    for (int i = 0; i < (numeric ? 1 : 2) && tokens.Next(&more); ++i) text += " " + std::string(more);
    if (date.size() > kDateLimit) return 0;
    if (!numeric) return HTStrpTime(text.c_str(), last_modified, data);
    return text.size() > kDateLimit ? 0 : HTQUORVStrpTime(text.c_str(), last_modified, data);
}

}  // namespace

extern "C" {

int parse_quorv_line(const char *line, DirFileInfo *entry, int last_modified, HTFTPDataConnection *data,
                     HTThdGlobals *thread) {
    if (line == nullptr || entry == nullptr) return 0;
    DirFileInfoClear(entry);
    LineTokens tokens(line);
    std::string_view first, second;
    if (!tokens.Next(&first)) return 0;
    entry->mode = S_IFREG;
    if (IsDigit(first[0])) entry->size = rez_library_ftp::SizeOf(first);
    else if (std::strchr("drxw-", first[0]) != nullptr) entry->mode = HTFTPFilePerm(std::string(first.substr(0, 10)).c_str());

    std::string_view date;
    bool have_date = false;
    if (tokens.Next(&second)) {
        if (second[0] == 'D') {
            entry->mode = (entry->mode & ~S_IFMT) | S_IFDIR;
        } else if (IsDigit(second[0])) {
            if (has_date_separator(second)) {
                date = second;
                have_date = true;
            } else {
                entry->size = rez_library_ftp::SizeOf(second);
            }
        }
    }
    if (!have_date) have_date = tokens.Next(&date);
    // A date that cannot be read leaves the entry undated.
    if (have_date) entry->date = date_of(date, tokens, last_modified, data);
    entry->name = rez_library_ftp::PoolCopy(tokens.Rest(), thread);
    return 1;
}

}  // extern "C"
